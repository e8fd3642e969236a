#include "ocr/upload.h"

#include "image/jpegcodec.h"

namespace ocr {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

bool keptAsIs(char16_t unit)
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

void appendPercentEncoded(QByteArray &out, QByteArrayView bytes)
{
    qsizetype extra = 0;
    for (const char b : bytes)
        extra += keptAsIs(static_cast<unsigned char>(b)) ? 0 : 2;

    const qsizetype start = out.size();
    out.resize(start + bytes.size() + extra);
    char *dst = out.data() + start;
    for (const char b : bytes) {
        const auto unit = static_cast<unsigned char>(b);
        if (keptAsIs(unit)) {
            *dst++ = b;
        } else {
            *dst++ = '%';
            *dst++ = hexDigits[unit >> 4];
            *dst++ = hexDigits[unit & 0xF];
        }
    }
}

QByteArray uploadBody(const QImage &picture)
{
    // encodeJpeg works on its own 24-bit copy, so the caller's picture stays as it is.
    const QByteArray base64 = image::encodeJpeg(picture, 90).toBase64();
    QByteArray body("image=");
    appendPercentEncoded(body, base64);
    return body;
}

} // namespace ocr
