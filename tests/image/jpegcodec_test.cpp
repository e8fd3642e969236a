/*
 * Tests the JPEG codec's encodeJpeg and decodeJpeg from the outside. Pictures are built in memory,
 * encoded, decoded again and compared channel by channel, and the encoder's output is also checked
 * byte by byte through its marker segments. Helpers make a coloured gradient, measure the worst
 * per-channel difference, split a JPEG's header into marker segments and write a CMYK file
 * straight through libjpeg. Other cases give the decoder files saved by Qt, truncated data,
 * fuzzing regressions and a frame header rewritten past libjpeg's side limit, and expect
 * PictureError texts where decoding is refused.
 */
#include "image/jpegcodec.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace {

using image::decodeJpeg;
using image::encodeJpeg;
using image::PictureError;

// A smooth picture whose colours differ along both axes, so swapped channels or rows show.
QImage gradient(int width, int height, QImage::Format format = QImage::Format_RGB888)
{
    // The picture is always drawn in RGB888 and converted only at the end, so every requested
    // format starts from the same colours; with width 97, x = 96 gives red 96 * 255 / 97 = 252.
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 128));
    return picture.convertToFormat(format);
}

// Walks only a's size, so b must be at least as large; identical pictures give 0, and the result
// is at most 255.
int maxChannelDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                              std::abs(p.blue() - q.blue())});
        }
    return worst;
}

struct Segment {
    int marker;
    QByteArray payload;
};

// The marker segments before the compressed data.
std::vector<Segment> headerSegments(const QByteArray &jpeg)
{
    std::vector<Segment> segments;
    // Returns no segments unless the data opens with the start-of-image marker FF D8.
    if (jpeg.size() < 2 || uchar(jpeg[0]) != 0xFF || uchar(jpeg[1]) != 0xD8)
        return segments;
    qsizetype at = 2;
    // Stops when the next byte is not a marker, or when fewer than the four bytes of marker and
    // length remain.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        const int marker = uchar(jpeg[at + 1]);
        // The big-endian length counts its own two bytes but not the marker, hence a payload of
        // length - 2 bytes and a step of 2 + length; an APP0 of length 16 at offset 2 puts the
        // next marker at 20.
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        segments.push_back({marker, jpeg.mid(at + 4, length - 2)});
        // Start of scan (DA) ends the header: entropy-coded data follows and is not split into
        // segments.
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return segments;
}

// A CMYK JPEG written the way Adobe applications write it: inverted ink values.
QByteArray cmykJpeg(int width, int height, const uchar ink[4])
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    // On a fatal error libjpeg's standard error manager ends the process rather than throwing.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer and sets size as it compresses; the bytes are copied out below
    // before the buffer is freed.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 4;
    // The input colour space must be set before jpeg_set_defaults, which picks its defaults from
    // it.
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(size_t(width) * 4);
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            row[size_t(x) * 4 + c] = JSAMPLE(255 - ink[c]);
    // next_scanline advances by one with each written row, so the loop ends after image_height
    // rows.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Copied into a QByteArray so the libjpeg buffer can be released with free right after.
    QByteArray bytes(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    return bytes;
}

TEST(JpegCodec, RoundTripKeepsSizeAndPixels)
{
    const QImage source = gradient(97, 61); // odd sizes cross block and subsampling edges
    const QImage decoded = decodeJpeg(encodeJpeg(source));
    ASSERT_EQ(decoded.size(), source.size());
    EXPECT_EQ(decoded.format(), QImage::Format_RGB888);
    // Twelve levels per channel is the lossy drift allowed.
    EXPECT_LE(maxChannelDifference(source, decoded), 12);
}

TEST(JpegCodec, EncodesAnyFormatAsColour)
{
    // Layouts read in place must give the very bytes of their 24-bit copy.
    for (const auto format : {QImage::Format_RGB32, QImage::Format_RGBX8888, QImage::Format_BGR888,
                              QImage::Format_ARGB32, QImage::Format_Grayscale8, QImage::Format_RGB16}) {
        // Tags failures with the format's enum value, since one loop covers six layouts.
        SCOPED_TRACE(int(format));
        const QImage source = gradient(40, 30, format);
        const QByteArray jpeg = encodeJpeg(source);
        // Encoding must not depend on the input layout: the bytes must equal those encoded from
        // the RGB888 copy.
        EXPECT_EQ(jpeg, encodeJpeg(source.convertToFormat(QImage::Format_RGB888)));
        bool sawFrame = false;
        for (const Segment &s : headerSegments(jpeg))
            if (s.marker == 0xC0) {
                sawFrame = true;
                // In the frame header the component count follows precision (1 byte), height (2)
                // and width (2), so it sits at payload index 5; 3 means colour, even for the grey
                // source.
                EXPECT_EQ(uchar(s.payload[5]), 3) << "component count";
            }
        EXPECT_TRUE(sawFrame);
        const QImage decoded = decodeJpeg(jpeg);
        ASSERT_EQ(decoded.size(), source.size());
        EXPECT_LE(maxChannelDifference(source.convertToFormat(QImage::Format_RGB888), decoded), 12);
    }
}

TEST(JpegCodec, EncodesBaselineJfifWithQuality90Tables)
{
    // The standard luminance table (natural order) and the zig-zag order a DQT stores it in.
    static const int luminance[64] = {
        16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
        14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
        18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
        49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    static const int zigzag[64] = {
        0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

    const QByteArray jpeg = encodeJpeg(gradient(32, 32));
    const std::vector<Segment> segments = headerSegments(jpeg);
    ASSERT_FALSE(segments.empty());

    // The first segment after start of image must be the JFIF APP0 segment.
    EXPECT_EQ(segments.front().marker, 0xE0);
    EXPECT_TRUE(segments.front().payload.startsWith(QByteArray("JFIF\0", 5)));

    bool sawLuminance = false, sawBaseline = false;
    for (const Segment &s : segments) {
        // C2 marks a progressive frame; the baseline frame is C0.
        EXPECT_NE(s.marker, 0xC2) << "progressive frame";
        if (s.marker == 0xC0)
            sawBaseline = true;
        // Each table: one byte of precision and id, then 64 entries.
        for (qsizetype at = 0; s.marker == 0xDB && at + 65 <= s.payload.size(); at += 65) {
            if (uchar(s.payload[at]) != 0x00) // 8-bit table 0: luminance
                continue;
            sawLuminance = true;
            for (int i = 0; i < 64; ++i) {
                // libjpeg's quality 90 scales the standard table to 200 - 2 * 90 = 20 percent,
                // rounding and clamping to 1..255: entry 16 becomes (16 * 20 + 50) / 100 = 3, and
                // 99 becomes (99 * 20 + 50) / 100 = 20.
                const int expected = std::clamp((luminance[zigzag[i]] * 20 + 50) / 100, 1, 255);
                EXPECT_EQ(uchar(s.payload[at + 1 + i]), expected) << "entry " << i;
            }
        }
    }
    EXPECT_TRUE(sawBaseline);
    EXPECT_TRUE(sawLuminance);
    // The data must end with the end-of-image marker FF D9.
    EXPECT_EQ(uchar(jpeg[jpeg.size() - 2]), 0xFF);
    EXPECT_EQ(uchar(jpeg[jpeg.size() - 1]), 0xD9);
}

TEST(JpegCodec, DecodesGreyAndCmykAsRgb)
{
    QImage grey(24, 16, QImage::Format_Grayscale8);
    grey.fill(QColor(90, 90, 90));
    QByteArray greyJpeg;
    QBuffer buffer(&greyJpeg);
    buffer.open(QIODevice::WriteOnly);
    // Saved through Qt's own JPEG writer, so the decoder reads a file it did not write.
    ASSERT_TRUE(grey.save(&buffer, "JPG", 95));
    const QImage fromGrey = decodeJpeg(greyJpeg);
    EXPECT_EQ(fromGrey.format(), QImage::Format_RGB888);
    // A tolerance of 2 absorbs JPEG rounding of the flat grey.
    EXPECT_NEAR(fromGrey.pixelColor(5, 5).red(), 90, 2);
    EXPECT_NEAR(fromGrey.pixelColor(5, 5).blue(), 90, 2);

    const uchar red[4] = {0, 255, 255, 0}; // no cyan, full magenta and yellow, no black
    // cmykJpeg stores these as 255 minus each ink, the inverted form the decoder must undo to give
    // red.
    const QImage fromCmyk = decodeJpeg(cmykJpeg(16, 16, red));
    ASSERT_EQ(fromCmyk.size(), QSize(16, 16));
    const QColor c = fromCmyk.pixelColor(8, 8);
    EXPECT_GE(c.red(), 245);
    EXPECT_LE(c.green(), 10);
    EXPECT_LE(c.blue(), 10);
}

TEST(JpegCodec, KeepsTheResolutionTheFileStates)
{
    QImage scan = gradient(40, 30);
    scan.setDotsPerMeterX(11811); // 300 dpi
    scan.setDotsPerMeterY(11811);
    QByteArray stated;
    QBuffer buffer(&stated);
    buffer.open(QIODevice::WriteOnly);
    // Saved through Qt so the file states its resolution per inch; one dot per inch either way
    // moves the value by about 39 dots per metre, inside the tolerance of 40.
    ASSERT_TRUE(scan.save(&buffer, "JPG", 90));
    EXPECT_NEAR(decodeJpeg(stated).dotsPerMeterX(), 11811, 40);
    EXPECT_NEAR(decodeJpeg(stated).dotsPerMeterY(), 11811, 40);

    // No unit in the file (an aspect ratio only): the picture keeps Qt's default.
    const QImage plain = decodeJpeg(encodeJpeg(gradient(40, 30)));
    // Compared with a fresh QImage so the test does not hard-code Qt's default.
    EXPECT_EQ(plain.dotsPerMeterX(), QImage(1, 1, QImage::Format_RGB888).dotsPerMeterX());
}

TEST(JpegCodec, DecodesALongStrip)
{
    // 53000 rows stay below libjpeg's 65500-pixel side while the width is a single 8-pixel block.
    const QImage strip = gradient(8, 53000);
    const QImage decoded = decodeJpeg(encodeJpeg(strip));
    EXPECT_EQ(decoded.size(), QSize(8, 53000));
}

TEST(JpegCodec, TruncatedPhotoDecodesWithGreyRows)
{
    const QImage source = gradient(160, 120);
    const QByteArray jpeg = encodeJpeg(source);
    // Only the first 60 percent of the bytes reach the decoder, which must still return the full
    // size.
    const QImage decoded = decodeJpeg(jpeg.left(jpeg.size() * 6 / 10));
    ASSERT_EQ(decoded.size(), source.size());
    // The top 16 rows lie inside the kept data and must still match the source closely.
    EXPECT_LE(maxChannelDifference(source.copy(0, 0, 160, 16), decoded.copy(0, 0, 160, 16)), 12);
    // The bottom row lies past the kept data and is expected at mid-grey in every channel.
    const QColor missing = decoded.pixelColor(80, 119);
    EXPECT_NEAR(missing.red(), 128, 2);
    EXPECT_NEAR(missing.green(), 128, 2);
    EXPECT_NEAR(missing.blue(), 128, 2);
}

TEST(JpegCodec, RefusesDataFarTooShortForTheSizeItClaims)
{
    // Fuzzing found these: a few hundred bytes claiming a megapixel, baseline and progressive.
    for (const char *name : {"regression-short-data-base.jpg", "regression-short-data-prog.jpg"}) {
        QFile file(QStringLiteral(MOLAN_SOURCE_DIR "/fuzz/corpus/picture/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        try {
            decodeJpeg(file.readAll());
            ADD_FAILURE() << name << " decoded";
        } catch (const PictureError &e) {
            // Both files must be refused with a message stating the claimed 1000 x 1000 size.
            EXPECT_NE(std::string(e.what()).find("too short for the picture it claims: 1000 x 1000 pixels"),
                      std::string::npos) << e.what();
        }
    }
    // libjpeg's own limit on a side.
    QByteArray wide = encodeJpeg(gradient(16, 16));
    // The width sits 7 and 8 bytes after FF C0: marker (2), length (2), precision (1), height (2);
    // 65501 is one past the limit.
    const qsizetype sof = wide.indexOf(QByteArray("\xFF\xC0", 2));
    wide[sof + 7] = char(65501 >> 8);
    wide[sof + 8] = char(65501 & 0xFF);
    try {
        decodeJpeg(wide);
        ADD_FAILURE() << "65501 pixels wide decoded";
    } catch (const PictureError &e) {
        // The message must mention the 65500 limit.
        EXPECT_NE(std::string(e.what()).find("65500"), std::string::npos) << e.what();
    }
}

TEST(JpegCodec, NullPictureIsNotEncoded)
{
    // A null QImage has no pixels to encode and must throw rather than give a file.
    EXPECT_THROW(encodeJpeg(QImage()), PictureError);
}

} // namespace
