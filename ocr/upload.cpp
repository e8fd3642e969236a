#include "ocr/upload.h"

#include "image/jpegcodec.h"

#include <array>
#include <cstring>

namespace ocr {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

constexpr bool keptAsIs(char16_t unit)
{
    return (unit >= u'0' && unit <= u'9') || (unit >= u'A' && unit <= u'Z')
        || (unit >= u'a' && unit <= u'z');
}

} // namespace

QString percentencode(const QString &text)
{
    QString out;
    out.reserve(text.size() * 3);
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (keptAsIs(unit)) {
            out.append(c);
            continue;
        }
        out.append(QLatin1Char('%'));
        // Leading zero digits are dropped, but never below two.
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int digit = (unit >> shift) & 0xF;
            started = started || digit != 0 || shift <= 4;
            if (started)
                out.append(QLatin1Char(hexDigits[digit]));
        }
    }
    return out;
}

namespace {

// Each byte's encoded form, padded to four bytes, and its length: one table look-up and one
// fixed-size copy per byte and no unpredictable branch, which matters for megabytes of them.
struct ByteCode {
    char text[4];
    int length;
};

constexpr std::array<ByteCode, 256> byteCodes = [] {
    std::array<ByteCode, 256> codes{};
    for (int b = 0; b < 256; ++b)
        codes[b] = keptAsIs(char16_t(b)) ? ByteCode{{char(b), 0, 0, 0}, 1}
                                         : ByteCode{{'%', hexDigits[b >> 4], hexDigits[b & 0xF], 0}, 3};
    return codes;
}();

} // namespace

void appendPercentEncoded(QByteArray &out, QByteArrayView bytes)
{
    const qsizetype start = out.size();
    out.resize(start + bytes.size() * 3 + 1); // the worst case, and room for the last 4-byte copy
    char *dst = out.data() + start;
    for (const char c : bytes) {
        const ByteCode &code = byteCodes[uchar(c)];
        std::memcpy(dst, code.text, 4);
        dst += code.length;
    }
    out.resize(dst - out.constData());
}

QByteArray uploadBody(const QImage &picture)
{
    // encodeJpeg never writes to the picture, so no copy of it is made here.
    const QByteArray jpeg = image::encodeJpeg(picture, 90);
    QByteArray body("image=");
    appendPercentEncoded(body, jpeg.toBase64());
    return body;
}

void appendLanguage(QByteArray &body, const QString &language)
{
    if (language.isEmpty() || language == QLatin1String("CHN_ENG"))
        return;
    body += "&language_type=";
    body += percentencode(language).toLatin1();
}

} // namespace ocr
