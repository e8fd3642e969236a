#include "image/picturefile.h"

#include "image/exif.h"
#include "image/jpegcodec.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image {

namespace {

std::string quoted(const QString &path)
{
    return "\"" + path.toStdString() + "\"";
}

// Run-length BMP data cannot plausibly stand for more pixels than this per byte.
constexpr qint64 maxPixelsPerRunLengthByte = 255;

qint64 heldBytes(qint64 width, qint64 height, int bytesPerPixel = 4)
{
    return width * height * bytesPerPixel;
}

// Qt's reader refuses pictures over its own allocation limit (128 MiB by default, too small
// for a long scroll capture). Once the header has passed our check, the limit is raised for
// this one load; everything runs on the GUI thread, so no other reader sees the change.
class AllocationLimitRaise {
public:
    explicit AllocationLimitRaise(qint64 bytes) : saved(QImageReader::allocationLimit())
    {
        const int needed = int((bytes >> 20) + 1);
        if (saved > 0 && saved < needed)
            QImageReader::setAllocationLimit(needed);
    }
    ~AllocationLimitRaise() { QImageReader::setAllocationLimit(saved); }
    AllocationLimitRaise(const AllocationLimitRaise &) = delete;
    AllocationLimitRaise &operator=(const AllocationLimitRaise &) = delete;

private:
    const int saved;
};

// Qt's BMP reader trusts the header for the pixel buffer and for the bytes it reads, so the
// header is checked here first: a sane structure, a size within our limits, and enough file
// for the pixel rows it claims. Returns the bytes Qt will allocate for the pixels.
qint64 checkBitmapHeader(const QByteArray &data, const QString &path)
{
    const auto bad = [&](const std::string &why) {
        return PictureError("Damaged BMP file " + quoted(path) + ": " + why);
    };
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(data.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(data.constData() + at); };
    const auto s32 = [&](qsizetype at) { return qFromLittleEndian<qint32>(data.constData() + at); };

    constexpr qsizetype fileHeader = 14;
    if (data.size() < fileHeader + 4 || !data.startsWith("BM"))
        throw bad("not a BMP header");
    const quint32 infoSize = u32(fileHeader);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64
        && infoSize != 108 && infoSize != 124)
        throw bad("unknown header size " + std::to_string(infoSize));
    if (data.size() < fileHeader + qsizetype(infoSize))
        throw bad("the header is cut short");

    qint64 width, height;
    int bits;
    quint32 compression = 0;
    if (infoSize == 12) {
        width = u16(fileHeader + 4);
        height = u16(fileHeader + 6);
        bits = u16(fileHeader + 10);
    } else {
        width = s32(fileHeader + 4);
        height = s32(fileHeader + 8);
        bits = u16(fileHeader + 14);
        compression = u32(fileHeader + 16);
    }
    height = std::abs(height); // negative: rows stored top-down
    if (width <= 0 || height <= 0)
        throw bad("no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        throw bad("unsupported " + std::to_string(bits) + " bits per pixel");

    // Qt holds deep BMPs as 32-bit pixels.
    if (width > maxPictureSide || height > maxPictureSide || heldBytes(width, height) > maxPictureBytes)
        throw PictureError("BMP picture too large: " + quoted(path) + " claims "
                           + std::to_string(width) + " x " + std::to_string(height) + " pixels");

    const qint64 offset = u32(10);
    const qint64 pixelBytes = data.size() - offset;
    const bool runLength = compression == 1 || compression == 2;
    if (!runLength) {
        const qint64 rowBytes = (width * bits + 31) / 32 * 4;
        if (pixelBytes < rowBytes * height)
            throw bad("the pixel data is cut short");
    } else if (pixelBytes < 2 || width * height > pixelBytes * maxPixelsPerRunLengthByte) {
        // A run of two bytes stands for at most 255 pixels; twice that leaves room for escapes
        // that skip pixels. A few bytes claiming a huge picture would only cost memory and time.
        throw bad("the run-length data is too short for " + std::to_string(width) + " x "
                  + std::to_string(height) + " pixels");
    }
    return heldBytes(width, height);
}

// A file opened for reading without blocking (a FIFO opens at once), closed on leaving.
class OpenedFile {
public:
    explicit OpenedFile(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
    {
        if (fd >= 0 && ::fstat(fd, &status) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OpenedFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    bool isOpen() const { return fd >= 0; }
    // A regular file, or whatever standard input is (a pipe, a terminal): what may be read. A
    // FIFO, a device or a folder reached by its name could feed or block without end.
    bool readable() const { return S_ISREG(status.st_mode) || isStandardInput(); }
    bool isStandardInput() const
    {
        struct stat input;
        return ::fstat(STDIN_FILENO, &input) == 0 && input.st_dev == status.st_dev && input.st_ino == status.st_ino;
    }

    int fd;
    struct stat status {};
};

QByteArray readWholeFile(const QString &path, qint64 limit)
{
    OpenedFile file(path);
    if (!file.isOpen())
        throw PictureError("Cannot open file " + quoted(path) + ": " + std::strerror(errno));
    if (!file.readable())
        throw PictureError("Not a regular file: " + quoted(path));
    const bool regular = S_ISREG(file.status.st_mode);
    if (regular && file.status.st_size > limit)
        throw PictureError("Picture file too large: " + quoted(path));
    // Standard input is read as it comes: a pipe waits for its writer.
    ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    // A pipe, or a file that grows while it is read, is counted as it is read.
    QByteArray data;
    if (regular)
        data.reserve(file.status.st_size);
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PictureError("Cannot read file " + quoted(path) + ": " + std::strerror(errno));
        if (got == 0)
            return data;
        if (data.size() + got > limit)
            throw PictureError("Picture file too large: " + quoted(path));
        data.append(chunk, got);
    }
}

struct KnownExtension {
    const char *extension;
    PictureKind kind;
};

// Every kind that is read, by the extensions its files usually carry.
constexpr KnownExtension knownExtensions[] = {
    {".jpg", PictureKind::Jpeg}, {".jpeg", PictureKind::Jpeg}, {".bmp", PictureKind::Bitmap},
    {".png", PictureKind::Png},  {".webp", PictureKind::WebP}, {".tif", PictureKind::Tiff},
    {".tiff", PictureKind::Tiff}, {".gif", PictureKind::Gif},
};

// From the last "." after the last "/", lower-cased (A-Z only); empty when there is none.
QString lowerExtension(const QString &fileName)
{
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return {};
    QString ext = fileName.mid(dot);
    for (QChar &c : ext) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return ext;
}

PictureKind kindFromContent(const QByteArray &head)
{
    if (head.startsWith("\xFF\xD8\xFF"))
        return PictureKind::Jpeg;
    if (head.startsWith("BM"))
        return PictureKind::Bitmap;
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return PictureKind::Png;
    if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP")
        return PictureKind::WebP;
    if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)))
        return PictureKind::Tiff;
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return PictureKind::Gif;
    return PictureKind::Refused;
}

// PNG, WebP, TIFF and GIF through Qt's readers: the size from the header is checked against our
// limits before the reader allocates anything, then its allocation limit is raised to just that.
QImage readThroughQt(const QByteArray &data, PictureKind kind, const QString &path)
{
    const char *format = kind == PictureKind::Png ? "png" : kind == PictureKind::WebP ? "webp"
                       : kind == PictureKind::Tiff ? "tiff" : "gif";
    const std::string name = QByteArray(format).toUpper().toStdString();
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true); // a TIFF's Orientation tag turns it upright, as EXIF does a JPEG
    if (!reader.canRead())
        throw PictureError("Cannot read " + name + " file " + quoted(path) + ": "
                           + (QImageReader::supportedImageFormats().contains(format)
                                  ? reader.errorString().toStdString()
                                  : std::string("no image reader for this format is installed")));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw PictureError("Damaged " + name + " file " + quoted(path) + ": no picture size in its header");
    const qint64 width = size.width(), height = size.height();
    // Qt holds a picture in the depth its header names: 16-bit channels take 8 bytes a pixel.
    const int depth = QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel();
    const int bytesPerPixel = std::max(4, (depth + 7) / 8);
    if (width > maxPictureSide || height > maxPictureSide || heldBytes(width, height, bytesPerPixel) > maxPictureBytes)
        throw PictureError(name + " picture too large: " + quoted(path) + " claims " + std::to_string(width)
                           + " x " + std::to_string(height) + " pixels");
    const AllocationLimitRaise raise(heldBytes(width, height, bytesPerPixel));
    QImage picture = reader.read();
    if (picture.isNull())
        throw PictureError("Cannot load " + name + " file " + quoted(path) + ": " + reader.errorString().toStdString());
    return picture;
}

// ".jpg" and ".bmp" decide whatever the content; nothing for other names.
std::optional<PictureKind> kindByName(const QString &ext)
{
    if (ext == QLatin1String(".jpg"))
        return PictureKind::Jpeg;
    if (ext == QLatin1String(".bmp"))
        return PictureKind::Bitmap;
    return std::nullopt;
}

} // namespace

PictureKind pictureKind(const QString &path)
{
    const QString ext = lowerExtension(path);
    if (const std::optional<PictureKind> named = kindByName(ext))
        return *named;
    const OpenedFile file(path);
    if (!file.isOpen() || !S_ISREG(file.status.st_mode)) {
        for (const KnownExtension &known : knownExtensions) {
            if (ext == QLatin1String(known.extension))
                return known.kind;
        }
        return PictureKind::Refused;
    }
    char head[12];
    const ssize_t got = ::read(file.fd, head, sizeof head);
    return kindFromContent(QByteArray(head, std::max<ssize_t>(got, 0)));
}

PictureKind pictureKind(const QString &path, const QByteArray &data)
{
    if (const std::optional<PictureKind> named = kindByName(lowerExtension(path)))
        return *named;
    return kindFromContent(data.left(12));
}

QString refusedPictureMessage()
{
    return QStringLiteral("识别的文件格式为jpg与bmp格式，其它格式请另存为以上两种格式后，再操作");
}

QStringList picturePatterns()
{
    QStringList patterns;
    for (const KnownExtension &known : knownExtensions)
        patterns << QStringLiteral("*") + QLatin1String(known.extension);
    return patterns;
}

QByteArray readPictureFile(const QString &path, qint64 limit)
{
    return readWholeFile(path, limit);
}

QImage loadPicture(const QString &path)
{
    return decodePicture(readWholeFile(path, maxPictureFileBytes), path);
}

QImage decodePicture(const QByteArray &data, const QString &path)
{
    const PictureKind kind = pictureKind(path, data);
    if (kind == PictureKind::Refused)
        throw PictureError("Not a picture file this program reads: " + quoted(path));
    if (kind == PictureKind::Jpeg) {
        try {
            return orientedPicture(decodeJpeg(data), exifOrientation(data));
        } catch (const PictureError &e) {
            throw PictureError(std::string(e.what()) + " in " + quoted(path));
        }
    }
    if (kind != PictureKind::Bitmap)
        return readThroughQt(data, kind, path);

    const AllocationLimitRaise raise(checkBitmapHeader(data, path));
    QImage picture;
    if (!picture.loadFromData(data, "BMP"))
        throw PictureError("Cannot load BMP file " + quoted(path));
    return picture;
}

} // namespace image
