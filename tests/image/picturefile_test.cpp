#include "image/picturefile.h"

#include "image/jpegcodec.h"
#include "image/workbitmap.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>

#include <functional>

namespace {

using image::loadPicture;
using image::pictureKind;
using image::PictureError;
using image::PictureKind;

QImage sample()
{
    QImage picture(37, 23, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x * 6, y * 10, 200 - x * 5));
    return picture;
}

QByteArray bmpBytes(const QImage &picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "BMP");
    return bytes;
}

// A valid JPEG whose frame header is rewritten to claim another size.
QByteArray jpegClaiming(int width, int height)
{
    QByteArray jpeg = image::encodeJpeg(sample());
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    // Length (2), precision (1), then height and width, big-endian.
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

QByteArray bmpClaiming(qint32 width, qint32 height)
{
    QByteArray bmp = bmpBytes(sample());
    for (int i = 0; i < 4; ++i) {
        bmp[18 + i] = char((width >> (8 * i)) & 0xFF);
        bmp[22 + i] = char((height >> (8 * i)) & 0xFF);
    }
    return bmp;
}

// An 8-bit run-length BMP of two palette colours (black, then red) with the given pixel data.
QByteArray rle8Bmp(qint32 width, qint32 height, const QByteArray &pixels)
{
    const auto le32 = [](quint32 v) {
        const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        return QByteArray(bytes, 4);
    };
    const auto le16 = [](quint16 v) {
        const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    const quint32 offset = 14 + 40 + 8;
    QByteArray bmp = "BM" + le32(offset + quint32(pixels.size())) + le32(0) + le32(offset);
    bmp += le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(8) + le32(1)
           + le32(quint32(pixels.size())) + le32(0) + le32(0) + le32(2) + le32(0);
    bmp += QByteArray("\0\0\0\0\0\0\xFF\0", 8);
    return bmp + pixels;
}

class PictureFileTest : public ::testing::Test {
protected:
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    QTemporaryDir dir;
};

TEST(PictureKindTest, ByLowerCasedExtensionOnly)
{
    const struct {
        const char *name;
        PictureKind kind;
    } cases[] = {
        {"photo.JPG", PictureKind::Jpeg},
        {"/home/u/photo.jpg", PictureKind::Jpeg},
        {"scan.BMP", PictureKind::Bitmap},
        {"scan.bMp", PictureKind::Bitmap},
        {"archive.tar.jpg", PictureKind::Jpeg},
        {".jpg", PictureKind::Jpeg}, // a hidden file still ends in .jpg
        {"photo.jpeg", PictureKind::Refused},
        {"photo.png", PictureKind::Refused},
        {"photo.jpg.png", PictureKind::Refused},
        {"photo", PictureKind::Refused},
        {"photo.", PictureKind::Refused},
        {"dir.jpg/file", PictureKind::Refused},
        {"photo.jpg ", PictureKind::Refused},
        {"", PictureKind::Refused},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pictureKind(QString::fromUtf8(c.name)), c.kind) << c.name;
}

TEST_F(PictureFileTest, LoadsJpegAndBitmapFiles)
{
    const QImage source = sample();
    const QImage fromJpeg = loadPicture(write("photo.JPG", image::encodeJpeg(source)));
    EXPECT_EQ(fromJpeg.size(), source.size());
    EXPECT_EQ(fromJpeg.format(), QImage::Format_RGB888);

    // A bitmap comes back pixel for pixel.
    const QImage fromBmp = loadPicture(write("scan.bmp", bmpBytes(source)));
    ASSERT_EQ(fromBmp.size(), source.size());
    EXPECT_EQ(fromBmp.convertToFormat(QImage::Format_RGB888), source);
}

TEST_F(PictureFileTest, LoadsRunLengthBitmaps)
{
    // 600 x 100 in red: per row three runs of 200 and the end of the line, then the end of the picture.
    QByteArray row = QByteArray("\xC8\x01\xC8\x01\xC8\x01\x00\x00", 8);
    QByteArray pixels = row.repeated(100);
    pixels.chop(2);
    pixels += QByteArray("\x00\x01", 2);
    const QImage loaded = loadPicture(write("runs.bmp", rle8Bmp(600, 100, pixels)));
    ASSERT_EQ(loaded.size(), QSize(600, 100));
    EXPECT_EQ(loaded.pixelColor(599, 99), QColor(Qt::red));
    EXPECT_EQ(loaded.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(PictureFileTest, BitmapAboveQtsReaderLimitLoads)
{
    // Qt's default limit (128 MiB) would refuse a long scroll capture; a 1 MiB limit
    // stands in for it here so the picture can stay small.
    const int saved = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    QImage tall(600, 1000, QImage::Format_RGB32);
    tall.fill(Qt::darkCyan);
    const QImage loaded = loadPicture(write("tall.bmp", bmpBytes(tall)));
    EXPECT_EQ(loaded.size(), tall.size());
    EXPECT_EQ(QImageReader::allocationLimit(), 1);
    QImageReader::setAllocationLimit(saved);
}

TEST_F(PictureFileTest, ContentFollowsTheExtension)
{
    // A bitmap named .jpg goes to the JPEG decoder, which refuses it.
    EXPECT_THROW(loadPicture(write("scan.jpg", bmpBytes(sample()))), PictureError);
    EXPECT_THROW(loadPicture(write("photo.bmp", image::encodeJpeg(sample()))), PictureError);
    EXPECT_THROW(loadPicture(write("photo.jpeg", image::encodeJpeg(sample()))), PictureError);
}

TEST_F(PictureFileTest, BadFilesThrowWithAClearText)
{
    const QByteArray jpeg = image::encodeJpeg(sample());
    const QByteArray bmp = bmpBytes(sample());
    QByteArray corruptJpeg = jpeg;
    corruptJpeg[jpeg.indexOf(QByteArray("\xFF\xC4", 2)) + 4] = char(0x7F); // bad Huffman table class/id
    QByteArray brokenBmp = bmp;
    brokenBmp[14] = char(99); // unknown info header size

    const struct {
        const char *name;
        std::function<QString()> make;
        const char *fragment;
    } cases[] = {
        {"JPEG cut before its compressed data", [&] { return write("cut.jpg", jpeg.left(jpeg.indexOf("\xFF\xC0"))); },
         "JPEG error"},
        {"JPEG claiming 16000x16000 in a few hundred bytes",
         [&] { return write("short.jpg", jpegClaiming(16000, 16000)); }, "too short for the picture it claims"},
        {"corrupt JPEG", [&] { return write("bad.jpg", corruptJpeg); },
         "JPEG error"},
        {"not a JPEG", [&] { return write("text.jpg", "hello"); },
         "Not a JPEG file"},
        {"empty JPEG", [&] { return write("empty.jpg", {}); }, "JPEG error"},
        {"JPEG claiming 65000x65000",
         [&] { return write("huge.jpg", jpegClaiming(65000, 65000)); },
         "too large"},
        {"BMP with a broken header", [&] { return write("broken.bmp", brokenBmp); },
         "header size"},
        {"BMP that is not one", [&] { return write("text.bmp", "hello world, no bitmap"); },
         "not a BMP"},
        {"truncated BMP",
         [&] { return write("cut.bmp", bmp.left(bmp.size() - 40)); },
         "cut short"},
        {"BMP claiming 60000x60000",
         [&] { return write("huge.bmp", bmpClaiming(60000, 60000)); },
         "too large"},
        {"64-byte run-length BMP claiming 16000x16000",
         [&] {
             const QByteArray tiny = rle8Bmp(16000, 16000, QByteArray("\x00\x01", 2)); // end of picture
             EXPECT_EQ(tiny.size(), 64);
             return write("tiny.bmp", tiny);
         },
         "too short for 16000 x 16000"},
        {"BMP claiming a negative width",
         [&] { return write("neg.bmp", bmpClaiming(-5, 23)); }, "no pixels"},
        {"missing file", [&] { return dir.filePath("missing.jpg"); }, "missing.jpg"},
        {"a folder", [&] {
             QDir(dir.path()).mkdir("folder.bmp");
             return dir.filePath("folder.bmp");
         }, "folder.bmp"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        try {
            loadPicture(path);
            ADD_FAILURE() << "no PictureError";
        } catch (const PictureError &e) {
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

TEST(WorkBitmap, StartsEmptyAndIsOneImage)
{
    EXPECT_EQ(image::workbitmap().width(), 0);
    image::workbitmap() = sample();
    EXPECT_EQ(image::workbitmap().size(), sample().size());
    image::workbitmap() = QImage();
}

} // namespace
