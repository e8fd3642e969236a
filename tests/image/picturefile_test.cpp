/*
 * Tests the picture intake: pictureKind, which names a file's kind from its extension or content;
 * loadPicture, which reads and decodes it; readPictureFile, which reads raw bytes under a size
 * cap; and exifOrientation. Fixtures are built in memory and written into the temporary folder
 * that PictureFileTest owns, often with single header bytes rewritten so that a file claims a
 * size, layout or orientation its data does not bear. Failures are checked by catching
 * PictureError and searching its text for a fragment. Successes are checked by size and by the
 * named colour found in each corner of a four-quadrant picture. Some cases run ImageMagick's
 * convert and exiftool as outside programs.
 */
#include "image/picturefile.h"

#include "image/exif.h"
#include "image/jpegcodec.h"
#include "tests/support/stdinpipe.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using image::loadPicture;
using image::pictureKind;
using image::PictureError;
using image::PictureKind;

QImage sample()
{
    // Channel values stay inside 0..255 at every pixel: red reaches 36 * 6 = 216, green 22 * 10 =
    // 220, and blue falls to 200 - 36 * 5 = 20, so no colour is clamped.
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
    // The first baseline frame marker FF C0 locates the header to rewrite.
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
    // Offsets 18 and 22 are the width and height in the 40-byte info header that follows the
    // 14-byte file header; each is written low byte first, so a negative value keeps its
    // two's-complement bytes, -5 becoming FB FF FF FF.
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
    // A 14-byte file header, a 40-byte info header, then two 4-byte palette entries come before
    // the pixel data.
    const quint32 offset = 14 + 40 + 8;
    QByteArray bmp = "BM" + le32(offset + quint32(pixels.size())) + le32(0) + le32(offset);
    // Info header fields in order: its size, width, height, one plane, 8 bits a pixel, compression
    // 1 (8-bit run-length), the pixel data's size, two zero resolutions, two colours used and none
    // marked important.
    bmp += le32(40) + le32(quint32(width)) + le32(quint32(height)) + le16(1) + le16(8) + le32(1)
           + le32(quint32(pixels.size())) + le32(0) + le32(0) + le32(2) + le32(0);
    // Each palette entry is stored as blue, green, red, then a reserved byte.
    bmp += QByteArray("\0\0\0\0\0\0\xFF\0", 8);
    return bmp + pixels;
}

class PictureFileTest : public ::testing::Test {
protected:
    // Files go into the fixture's temporary folder, which is removed with the fixture; a failed
    // open is recorded as a test failure, but the path is still returned.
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

TEST(PictureKindTest, MissingFilesGoByTheirLowerCasedExtension)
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
        {"photo.jpeg", PictureKind::Jpeg},
        {"photo.PNG", PictureKind::Png},
        {"photo.jpg.webp", PictureKind::WebP},
        {"scan.tif", PictureKind::Tiff},
        {"scan.TIFF", PictureKind::Tiff},
        {"anim.gif", PictureKind::Gif},
        {"photo.heic", PictureKind::Refused},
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
    // The upper-case JPG name still selects the JPEG decoder, which gives RGB888 here as well.
    const QImage fromJpeg = loadPicture(write("photo.JPG", image::encodeJpeg(source)));
    EXPECT_EQ(fromJpeg.size(), source.size());
    EXPECT_EQ(fromJpeg.format(), QImage::Format_RGB888);

    // A bitmap comes back pixel for pixel.
    const QImage fromBmp = loadPicture(write("scan.bmp", bmpBytes(source)));
    ASSERT_EQ(fromBmp.size(), source.size());
    // Compared after conversion because Qt may read a 24-bit bitmap into another format.
    EXPECT_EQ(fromBmp.convertToFormat(QImage::Format_RGB888), source);
}

TEST_F(PictureFileTest, LoadsRunLengthBitmaps)
{
    // 600 x 100 in red: per row three runs of 200 and the end of the line, then the end of the picture.
    QByteArray row = QByteArray("\xC8\x01\xC8\x01\xC8\x01\x00\x00", 8);
    QByteArray pixels = row.repeated(100);
    // The last row's end of line is replaced by 00 01, the end-of-picture code.
    pixels.chop(2);
    pixels += QByteArray("\x00\x01", 2);
    const QImage loaded = loadPicture(write("runs.bmp", rle8Bmp(600, 100, pixels)));
    ASSERT_EQ(loaded.size(), QSize(600, 100));
    // Bitmaps are stored bottom row first, so the two corners cover both the first and the last
    // decoded rows.
    EXPECT_EQ(loaded.pixelColor(599, 99), QColor(Qt::red));
    EXPECT_EQ(loaded.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(PictureFileTest, BitmapAboveQtsReaderLimitLoads)
{
    // Qt's default limit (128 MiB) would refuse a long scroll capture; a 1 MiB limit
    // stands in for it here so the picture can stay small.
    const int saved = QImageReader::allocationLimit();
    // Qt counts this limit in megabytes; the 600 x 1000 RGB32 picture needs 2,400,000 bytes, which
    // is over it.
    QImageReader::setAllocationLimit(1);
    QImage tall(600, 1000, QImage::Format_RGB32);
    tall.fill(Qt::darkCyan);
    const QImage loaded = loadPicture(write("tall.bmp", bmpBytes(tall)));
    EXPECT_EQ(loaded.size(), tall.size());
    // loadPicture must leave the process-wide limit as it found it.
    EXPECT_EQ(QImageReader::allocationLimit(), 1);
    // Restored so later tests see the limit they started with.
    QImageReader::setAllocationLimit(saved);
}

TEST_F(PictureFileTest, JpgAndBmpNamesDecideOtherFilesTheirContent)
{
    // A bitmap named .jpg goes to the JPEG decoder, which refuses it.
    EXPECT_THROW(loadPicture(write("scan.jpg", bmpBytes(sample()))), PictureError);
    // Likewise, JPEG data named .bmp goes to the bitmap reader and is refused.
    EXPECT_THROW(loadPicture(write("photo.bmp", image::encodeJpeg(sample()))), PictureError);
    // Any other name: the content decides, whatever the extension says.
    EXPECT_EQ(loadPicture(write("photo.jpeg", image::encodeJpeg(sample()))).size(), sample().size());
    EXPECT_EQ(loadPicture(write("scan.png", bmpBytes(sample()))).size(), sample().size());
    // With no extension at all, the content is sniffed and decoded as JPEG.
    EXPECT_EQ(loadPicture(write("download", image::encodeJpeg(sample()))).format(), QImage::Format_RGB888);
    for (const char *name : {"notes.png", "notes.txt", "notes"}) {
        // Text with no picture signature is refused both by kind and by loading, whatever its
        // name.
        const QString path = write(name, "no picture in here");
        EXPECT_EQ(pictureKind(path), PictureKind::Refused) << name;
        EXPECT_THROW(loadPicture(path), PictureError) << name;
    }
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
             // 14 + 40 + 8 bytes of headers and palette plus the two-byte end-of-picture code make
             // 64 bytes, against 256,000,000 pixels claimed.
             const QByteArray tiny = rle8Bmp(16000, 16000, QByteArray("\x00\x01", 2)); // end of picture
             EXPECT_EQ(tiny.size(), 64);
             return write("tiny.bmp", tiny);
         },
         "too short for 16000 x 16000"},
        {"BMP claiming a negative width",
         [&] { return write("neg.bmp", bmpClaiming(-5, 23)); }, "no pixels"},
        {"missing file", [&] { return dir.filePath("missing.jpg"); }, "missing.jpg"},
        {"a folder", [&] {
             // A folder with a bitmap name must be refused, and its name must appear in the
             // message.
             QDir(dir.path()).mkdir("folder.bmp");
             return dir.filePath("folder.bmp");
         }, "folder.bmp"},
    };
    // Each fixture is made only when its case runs, so the trace names the case whose file failed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.make();
        try {
            loadPicture(path);
            ADD_FAILURE() << "no PictureError";
        } catch (const PictureError &e) {
            // Passes when the fragment appears anywhere in the message.
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
}

// Four flat quadrants: red, green on the top row, blue, white below; big enough that JPEG keeps them.
QImage quadrants(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The halves split at width / 2 and height / 2; in 48 x 32 the split falls at x 24 and
            // y 16.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            picture.setPixelColor(x, y, bottom ? (right ? Qt::white : Qt::blue) : (right ? Qt::green : Qt::red));
        }
    return picture;
}

// The quadrant colour nearest to a pixel.
const char *colourName(QColor colour)
{
    const std::pair<const char *, QColor> named[] = {
        {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"white", Qt::white}};
    const char *best = "?";
    // Starts at 192, so a pixel more than 192 levels away from all four colours, summed over
    // channels, stays "?".
    int distance = 3 * 64;
    for (const auto &[name, c] : named) {
        const int d = std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                      + std::abs(c.blue() - colour.blue());
        // Strictly less, so on a tie the earlier colour in the list wins; (250, 10, 5) is 20 from
        // red and is named red.
        if (d < distance) {
            distance = d;
            best = name;
        }
    }
    return best;
}

TEST_F(PictureFileTest, ReadsPngWebpTiffAndTheFirstFrameOfAGif)
{
    const QImage source = quadrants(48, 32);
    const auto saved = [&](const char *name, const char *format) {
        const QString path = dir.filePath(name);
        QImageWriter writer(path, format);
        writer.setQuality(100); // WebP: lossless
        EXPECT_TRUE(writer.write(source)) << format << writer.errorString().toStdString();
        return path;
    };
    const auto converted = [&](const char *name, const QStringList &arguments) {
        const QString path = dir.filePath(name);
        // Runs ImageMagick's convert with the output path appended last; a non-zero exit fails the
        // case, but the path is still returned.
        EXPECT_EQ(QProcess::execute(QStringLiteral("/usr/bin/convert"), arguments + QStringList{path}), 0) << name;
        return path;
    };
    const QString png = saved("a.png", "png");
    const struct {
        const char *name;
        QString path;
        PictureKind kind;
    } cases[] = {
        {"PNG", png, PictureKind::Png},
        {"WebP", saved("a.webp", "webp"), PictureKind::WebP},
        {"TIFF", saved("a.TIF", "tiff"), PictureKind::Tiff},
        {"GIF", converted("a.gif", {png}), PictureKind::Gif},
        // Two frames: the first is the picture, the blue second one is never seen.
        {"animated GIF", converted("anim.gif", {png, QStringLiteral("-size"), QStringLiteral("48x32"),
                                                QStringLiteral("xc:blue")}),
         PictureKind::Gif},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The kind comes from the extension; the upper-case .TIF still names TIFF.
        EXPECT_EQ(pictureKind(c.path), c.kind);
        const QImage loaded = loadPicture(c.path);
        ASSERT_EQ(loaded.size(), source.size());
        // Sample points sit two or three pixels inside each outer corner, away from the split
        // where lossy formats blur.
        EXPECT_STREQ(colourName(loaded.pixelColor(2, 2)), "red");
        EXPECT_STREQ(colourName(loaded.pixelColor(45, 2)), "green");
        EXPECT_STREQ(colourName(loaded.pixelColor(2, 29)), "blue");
        EXPECT_STREQ(colourName(loaded.pixelColor(45, 29)), "white");
    }

    // A TIFF that says it was taken sideways (orientation 6) is turned upright as well.
    const QString sideways = converted("sideways.tif", {png});
    // -n makes exiftool take the orientation as the number 6 rather than as text.
    ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                           QStringLiteral("-n"), QStringLiteral("-Orientation=6"), sideways}),
              0);
    const QImage turned = loadPicture(sideways);
    // A quarter turn clockwise makes 48 x 32 into 32 x 48, brings the stored bottom-left blue to
    // the top left and the stored top-left red to the top right.
    ASSERT_EQ(turned.size(), QSize(32, 48));
    EXPECT_STREQ(colourName(turned.pixelColor(2, 2)), "blue");
    EXPECT_STREQ(colourName(turned.pixelColor(29, 2)), "red");
}

// The CRC-32 that closes every PNG chunk.
quint32 pngCrc(const QByteArray &bytes)
{
    // Reflected CRC-32: start at all ones, shift out one bit at a time, xor in the reversed
    // polynomial whenever the dropped bit was 1, and invert at the end.
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST_F(PictureFileTest, QtReadFormatsAreHeldToTheSizeLimitsFromTheirHeader)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(quadrants(8, 8).save(&buffer, "PNG"));
    // IHDR's width and height (big-endian) after the signature and the chunk's length and type,
    // then its CRC made anew, so that only our check can refuse it.
    const auto claiming = [&](quint32 width, quint32 height) {
        // Copies the saved 8 x 8 PNG, so each call starts from the original header.
        QByteArray bytes = png;
        for (int i = 0; i < 4; ++i) {
            // Big-endian, most significant byte first: width at bytes 16..19, height at 20..23.
            bytes[16 + i] = char(width >> (24 - 8 * i));
            bytes[20 + i] = char(height >> (24 - 8 * i));
        }
        // The CRC covers the chunk type at 12 and the 13 data bytes, 17 bytes in all, and is
        // written at 29, right after them.
        const quint32 crc = pngCrc(bytes.mid(12, 17));
        for (int i = 0; i < 4; ++i)
            bytes[29 + i] = char(crc >> (24 - 8 * i));
        return bytes;
    };
    // An unchanged claim must load, which shows the rewrite itself is well formed.
    EXPECT_EQ(loadPicture(write("same.png", claiming(8, 8))).size(), QSize(8, 8));
    // Both must be refused: one by a single side of 70000, the other by 20000 x 20000 =
    // 400,000,000 pixels.
    for (const auto &[width, height] : {std::pair{70000u, 10u}, std::pair{20000u, 20000u}}) {
        try {
            loadPicture(write("huge.png", claiming(width, height)));
            ADD_FAILURE() << "no PictureError for " << width << " x " << height;
        } catch (const PictureError &e) {
            EXPECT_NE(std::string(e.what()).find("PNG picture too large"), std::string::npos) << e.what();
        }
    }
    // Only the eight-byte signature remains.
    EXPECT_THROW(loadPicture(write("cut.png", png.left(8))), PictureError);
}

// Qt holds 16-bit channels at 8 bytes a pixel; the reader's allocation limit must be sized from
// that, or a 4200 x 4200 scan is refused at Qt's default 128 MiB.
TEST_F(PictureFileTest, SixteenBitScansPastQtsDefaultLimitRead)
{
    // 4200 * 4200 * 8 = 141,120,000 bytes, about 134.6 MiB, which is above the 128 MiB default.
    QImage deep(4200, 4200, QImage::Format_RGBX64);
    deep.fill(QColor(250, 250, 250));
    const struct {
        const char *name, *format;
    } cases[] = {{"deep.png", "PNG"}, {"deep.tif", "TIFF"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QImageWriter writer(path, c.format);
        if (!writer.write(deep)) {
            ADD_FAILURE() << "cannot write the fixture: " << writer.errorString().toStdString();
            continue;
        }
        // Without this, a writer that saved 8-bit data would give a fixture that fits the default
        // and proves nothing.
        ASSERT_EQ(QImageReader(path).imageFormat(), QImage::Format_RGBX64) << "the fixture is not 16-bit";
        const QImage loaded = loadPicture(path);
        EXPECT_EQ(loaded.size(), QSize(4200, 4200));
        // The far corner shows the whole picture was decoded.
        EXPECT_EQ(loaded.pixelColor(4199, 4199), QColor(250, 250, 250));
    }
}

TEST_F(PictureFileTest, OnlyRegularFilesAndStandardInputAreRead)
{
    // A name for something that is not a regular file is refused without reading it: a link to a
    // device that never ends, a FIFO no one writes (which would block the open), a folder.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath(QStringLiteral("zero.jpg"))));
    // A FIFO with no writer would block an open for reading, so it must be refused before any
    // open.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(QStringLiteral("fifo.png"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.png")));
    for (const char *name : {"zero.jpg", "fifo.png", "folder.png"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        try {
            // readPictureFile must refuse each one by its type, quoting the path in the message.
            image::readPictureFile(path);
            ADD_FAILURE() << "read";
        } catch (const PictureError &e) {
            EXPECT_EQ(std::string(e.what()), "Not a regular file: \"" + path.toStdString() + "\"");
        }
        // pictureKind still answers from the name for these, .jpg or .png.
        EXPECT_EQ(pictureKind(path), name == std::string("zero.jpg") ? PictureKind::Jpeg : PictureKind::Png);
    }

    // Standard input is read whatever it is, counted against the cap as it comes.
    const QByteArray png = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        sample().save(&buffer, "PNG");
        return bytes;
    }();
    {
        testsupport::PipeOnStandardInput input(png);
        // Exactly the cap is accepted and returned byte for byte.
        EXPECT_EQ(image::readPictureFile(QStringLiteral("/dev/stdin"), png.size()), png);
    }
    {
        testsupport::PipeOnStandardInput input(png + 'x');
        // One byte past the cap must throw, although a pipe's size is known only as it is read.
        EXPECT_THROW(image::readPictureFile(QStringLiteral("/dev/stdin"), png.size()), PictureError);
    }
    // A regular file past the cap is refused from its size.
    EXPECT_THROW(image::readPictureFile(write("big.png", png + 'x'), png.size()), PictureError);
}

// A JPEG with an "Exif" APP1 segment right after its start marker.
QByteArray withApp1(const QByteArray &jpeg, const QByteArray &payload)
{
    // The segment length counts its own two bytes, so a 32-byte payload gives 34, written
    // big-endian after the APP1 marker.
    const int length = int(payload.size()) + 2;
    // Inserted right after the start-of-image marker, so it becomes the first segment.
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + payload + jpeg.mid(2);
}

// "Exif", then a TIFF block whose first directory holds the one entry given (tag, type, count, value).
QByteArray exifBlock(bool bigEndian, quint16 tag, quint16 type, quint32 count, quint16 value)
{
    // Writes in the block's own byte order: big-endian for MM, little-endian for II.
    const auto u16 = [&](quint16 v) {
        const char bytes[2] = {char(bigEndian ? v >> 8 : v & 0xFF), char(bigEndian ? v & 0xFF : v >> 8)};
        return QByteArray(bytes, 2);
    };
    const auto u32 = [&](quint32 v) { return bigEndian ? u16(v >> 16) + u16(v & 0xFFFF) : u16(v & 0xFFFF) + u16(v >> 16); };
    // Layout: "Exif" and two zero bytes, the byte order, 42, a directory offset of 8 counted from
    // the byte-order mark, one entry of tag, type, count and a 16-bit value padded to four bytes,
    // then a zero next-directory offset; 32 bytes in all.
    return QByteArray("Exif\0\0", 6) + (bigEndian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(tag) + u16(type)
           + u32(count) + u16(value) + u16(0) + u32(0);
}

TEST_F(PictureFileTest, JpegsAreTurnedAsTheirExifOrientationSays)
{
    // Wider than tall, so the orientations that swap sides can be told apart by size.
    const QByteArray jpeg = image::encodeJpeg(quadrants(64, 32));
    // Where the stored quadrants show up: the top-left and top-right corners of the upright picture.
    const struct {
        quint16 orientation;
        QSize size;
        const char *topLeft;
        const char *topRight;
    } cases[] = {
        {1, {64, 32}, "red", "green"},  {2, {64, 32}, "green", "red"},  {3, {64, 32}, "white", "blue"},
        {4, {64, 32}, "blue", "white"}, {5, {32, 64}, "red", "blue"},   {6, {32, 64}, "blue", "red"},
        {7, {32, 64}, "white", "green"}, {8, {32, 64}, "green", "white"},
    };
    for (const auto &c : cases) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << (bigEndian ? " MM" : " II"));
            // Tag 0x0112 with type 3 (SHORT) and one value is the orientation entry; each case is
            // tried in both byte orders.
            const QByteArray file = withApp1(jpeg, exifBlock(bigEndian, 0x0112, 3, 1, c.orientation));
            EXPECT_EQ(image::exifOrientation(file), c.orientation);
            const QImage loaded = loadPicture(write("photo.jpg", file));
            ASSERT_EQ(loaded.size(), c.size);
            EXPECT_STREQ(colourName(loaded.pixelColor(3, 3)), c.topLeft);
            // width - 4 mirrors the 3-pixel inset of the left sample.
            EXPECT_STREQ(colourName(loaded.pixelColor(loaded.width() - 4, 3)), c.topRight);
        }
    }
}

TEST_F(PictureFileTest, ADamagedOrHostileExifBlockIsIgnored)
{
    const QByteArray jpeg = image::encodeJpeg(quadrants(64, 32));
    // A valid orientation-6 block from which the damaged variants below are made.
    const QByteArray good = exifBlock(false, 0x0112, 3, 1, 6);
    QByteArray farDirectory = good;
    // Offset 10 is the low byte of the little-endian directory offset, now 240 in a 32-byte block.
    farDirectory[10] = char(0xF0); // the first directory far beyond the block
    QByteArray manyEntries = exifBlock(false, 0x010F, 3, 1, 6);
    manyEntries[14] = char(0xFF); // 65535 entries in a block that holds one
    manyEntries[15] = char(0xFF);
    QByteArray notTiff = good;
    // Offset 6 is the first byte-order letter; "XI" is neither II nor MM.
    notTiff[6] = 'X';
    const struct {
        const char *name;
        QByteArray file;
    } cases[] = {
        {"orientation 9", withApp1(jpeg, exifBlock(false, 0x0112, 3, 1, 9))},
        {"orientation 0", withApp1(jpeg, exifBlock(true, 0x0112, 3, 1, 0))},
        {"orientation as a LONG", withApp1(jpeg, exifBlock(false, 0x0112, 4, 1, 6))},
        {"orientation with no values", withApp1(jpeg, exifBlock(false, 0x0112, 3, 0, 6))},
        {"another tag only", withApp1(jpeg, exifBlock(false, 0x010F, 3, 1, 6))},
        {"directory beyond the block", withApp1(jpeg, farDirectory)},
        {"more entries than the block holds", withApp1(jpeg, manyEntries)},
        {"no TIFF byte order", withApp1(jpeg, notTiff)},
        {"block cut after its header", withApp1(jpeg, good.left(12))},
        {"segment claiming more than the file", jpeg.left(2) + QByteArray("\xFF\xE1\xFF\xF0", 4) + good},
        {"segment length below 2", jpeg.left(2) + QByteArray("\xFF\xE1\x00\x01", 4) + good + jpeg.mid(2)},
        {"an XMP segment only", withApp1(jpeg, "http://ns.adobe.com/xap/1.0/\0" + good)},
        {"EXIF after the start of scan", jpeg.left(jpeg.size() - 2) + withApp1(QByteArray("\xFF\xD8", 2), good).mid(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every damaged or foreign block must fall back to orientation 1, upright.
        EXPECT_EQ(image::exifOrientation(c.file), 1);
    }
    // The ones that are still whole JPEGs load as stored.
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(loadPicture(write("photo.jpg", cases[i].file)).size(), QSize(64, 32));
    }
    // An XMP segment before the EXIF one does not hide it.
    EXPECT_EQ(image::exifOrientation(withApp1(withApp1(jpeg, good), QByteArray("http://ns.adobe.com/xap/1.0/\0", 29))), 6);
}

} // namespace
