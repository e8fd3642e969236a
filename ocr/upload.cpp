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

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each Base64 digit's percent-encoded form, padded to four bytes, and its length: one table
// look-up per digit and no unpredictable branch, which matters for megabytes of them.
struct DigitCode {
    char text[4];
    int length;
};

constexpr DigitCode encodeDigit(char c)
{
    if (keptAsIs(char16_t(c)))
        return {{c, 0, 0, 0}, 1};
    return {{'%', hexDigits[(c >> 4) & 0xF], hexDigits[c & 0xF], 0}, 3};
}

constexpr std::array<DigitCode, 64> makeDigitCodes()
{
    std::array<DigitCode, 64> codes{};
    for (int i = 0; i < 64; ++i)
        codes[i] = encodeDigit(base64Alphabet[i]);
    return codes;
}

constexpr std::array<DigitCode, 64> digitCodes = makeDigitCodes();
constexpr DigitCode fill = encodeDigit('=');

// Calls `digit` with each Base64 digit index of `bytes` (-1 for each "=" of the fill).
template<typename Digit>
void forEachBase64Digit(QByteArrayView bytes, Digit &&digit)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype whole = bytes.size() / 3 * 3;
    for (qsizetype i = 0; i < whole; i += 3, p += 3) {
        const unsigned group = (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
        digit(int(group >> 18));
        digit(int((group >> 12) & 63));
        digit(int((group >> 6) & 63));
        digit(int(group & 63));
    }
    const qsizetype rest = bytes.size() - whole;
    if (rest > 0) {
        const unsigned group = (unsigned(p[0]) << 16) | (rest == 2 ? unsigned(p[1]) << 8 : 0u);
        digit(int(group >> 18));
        digit(int((group >> 12) & 63));
        digit(rest == 2 ? int((group >> 6) & 63) : -1);
        digit(-1);
    }
}

} // namespace

void appendBase64PercentEncoded(QByteArray &out, QByteArrayView bytes)
{
    qsizetype length = 0;
    forEachBase64Digit(bytes, [&](int d) { length += d < 0 ? fill.length : digitCodes[d].length; });

    // Every digit writes all four bytes of its code; the slack keeps the last one in bounds.
    const qsizetype start = out.size();
    out.resize(start + length + 3);
    char *dst = out.data() + start;
    forEachBase64Digit(bytes, [&](int d) {
        const DigitCode &code = d < 0 ? fill : digitCodes[d];
        std::memcpy(dst, code.text, 4);
        dst += code.length;
    });
    out.resize(start + length);
}

QByteArray uploadBody(const QImage &picture)
{
    // encodeJpeg never writes to the picture, so no copy of it is made here.
    const QByteArray jpeg = image::encodeJpeg(picture, 90);
    QByteArray body("image=");
    appendBase64PercentEncoded(body, jpeg);
    return body;
}

} // namespace ocr
