/*
 * Checks the OCR upload encoding. percentencode must keep ASCII letters and digits and turn every
 * other UTF-16 unit into "%" plus its uppercase hex value, with at least two digits.
 * appendPercentEncoded must give the same bytes for Latin-1 input. uploadBody must give "image="
 * followed by the percent-encoded Base64 of a quality-90 JPEG of the picture's RGB888 copy. An
 * empty picture is refused with image::PictureError.
 */
#include "ocr/upload.h"

#include "image/jpegcodec.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

using ocr::percentencode;

TEST(PercentEncode, KeepsAlphanumericsAndEncodesEveryOtherUnit)
{
    // Each case pairs a UTF-16 text with its expected ASCII escape string; an empty text must give
    // an empty result.
    const struct {
        const char16_t *text;
        const char *encoded;
    } cases[] = {
        {u"ab+/=9Z", "ab%2B%2F%3D9Z"},
        {u"", ""},
        {u"AZaz09", "AZaz09"},
        {u"é", "%E9"},
        {u"中", "%4E2D"},
        {u"\u0100", "%100"},   // three digits when the value needs them
        {u"\u0001 ", "%01%20"}, // never fewer than two
        {u"-_.~", "%2D%5F%2E%7E"},
        {u"\U0001F600", "%D83D%DE00"}, // one escape per UTF-16 unit
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(percentencode(text), QLatin1String(c.encoded)) << c.encoded;
    }
}

TEST(PercentEncode, TheBytePathMatchesTheTextPath)
{
    // Every byte value, alone and inside Base64 text of every fill length.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QByteArray inputs[] = {{}, all, QByteArray("a").toBase64(), QByteArray("ab").toBase64(),
                                 QByteArray("abc").toBase64(), all.toBase64()};
    for (const QByteArray &input : inputs) {
        QByteArray out("image=");
        ocr::appendPercentEncoded(out, input);
        // Latin-1 decoding maps each byte to the UTF-16 unit of the same value, so both paths must
        // escape the same values; byte 0xE9, for example, gives "%E9" either way.
        EXPECT_EQ(out, "image=" + percentencode(QString::fromLatin1(input)).toLatin1()) << input.size() << " bytes";
    }
}

TEST(UploadBody, DecodesBackToTheSamePicture)
{
    QImage picture(123, 45, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 5, (x * y) % 256));
    const QImage before = picture;

    const QByteArray body = ocr::uploadBody(picture);
    ASSERT_TRUE(body.startsWith("image="));
    // mid(6) skips the six characters of "image=", leaving only the escaped Base64.
    const QByteArray encoded = body.mid(6);
    for (const char c : encoded)
        ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '%') << "byte " << int(c);

    const QByteArray base64 = QByteArray::fromPercentEncoding(encoded);
    // Escaping the decoded Base64 again must reproduce the body byte for byte, so the body uses
    // exactly percentencode's form and no other spelling of an escape.
    EXPECT_EQ(encoded, percentencode(QString::fromLatin1(base64)).toLatin1());
    const auto jpeg = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(base64, jpeg.decoded.toBase64());
    // The JPEG must equal a fresh quality-90 encode of the RGB888 copy, so the ARGB32 alpha
    // channel plays no part in the upload.
    EXPECT_EQ(*jpeg, image::encodeJpeg(picture.convertToFormat(QImage::Format_RGB888), 90));

    const QImage decoded = image::decodeJpeg(*jpeg);
    EXPECT_EQ(decoded.size(), picture.size());
    // The caller's picture keeps its pixels and its ARGB32 format, so uploadBody encodes a
    // converted copy.
    EXPECT_EQ(picture, before);
    EXPECT_EQ(picture.format(), QImage::Format_ARGB32);
}

TEST(UploadBody, EmptyPictureIsRefused)
{
    EXPECT_THROW(ocr::uploadBody(QImage()), image::PictureError);
}

} // namespace
