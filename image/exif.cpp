#include "image/exif.h"

#include <QTransform>

#include <algorithm>
#include <utility>

namespace image {

namespace {

constexpr int asStored = 1;
constexpr quint16 orientationTag = 0x0112;
constexpr quint16 shortType = 3;

// The TIFF structure inside the segment: every read is checked against its end.
class TiffBlock {
public:
    TiffBlock(const uchar *data, qsizetype size) : data(data), size(size) {}

    bool readHeader()
    {
        if (size < 8)
            return false;
        if (data[0] == 'I' && data[1] == 'I')
            little = true;
        else if (data[0] == 'M' && data[1] == 'M')
            little = false;
        else
            return false;
        return u16(2) == 42;
    }
    bool fits(qint64 at, qint64 bytes) const { return at >= 0 && at + bytes <= size; }
    quint16 u16(qint64 at) const
    {
        return little ? quint16(data[at] | data[at + 1] << 8) : quint16(data[at] << 8 | data[at + 1]);
    }
    quint32 u32(qint64 at) const
    {
        return little ? quint32(u16(at)) | quint32(u16(at + 2)) << 16 : quint32(u16(at)) << 16 | u16(at + 2);
    }

private:
    const uchar *data;
    qsizetype size;
    bool little = true;
};

int orientationInTiff(const uchar *data, qsizetype size)
{
    TiffBlock tiff(data, size);
    if (!tiff.readHeader())
        return asStored;
    const qint64 directory = tiff.u32(4);
    if (directory < 8 || !tiff.fits(directory, 2))
        return asStored;
    const int entries = tiff.u16(directory);
    for (int i = 0; i < entries; ++i) {
        const qint64 entry = directory + 2 + qint64(i) * 12;
        if (!tiff.fits(entry, 12))
            return asStored;
        if (tiff.u16(entry) != orientationTag)
            continue;
        // A SHORT with at least one value sits in the entry itself.
        if (tiff.u16(entry + 2) != shortType || tiff.u32(entry + 4) < 1)
            return asStored;
        const int value = tiff.u16(entry + 8);
        return value >= 1 && value <= 8 ? value : asStored;
    }
    return asStored;
}

} // namespace

int exifOrientation(const QByteArray &jpeg)
{
    const auto *bytes = reinterpret_cast<const uchar *>(jpeg.constData());
    const qsizetype size = jpeg.size();
    if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return asStored;
    // The marker segments before the first scan; each step moves forward, so the walk ends.
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (bytes[at] != 0xFF)
            return asStored;
        const uchar marker = bytes[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) { // markers without a length
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // the compressed data starts: no EXIF after it
            return asStored;
        const qsizetype length = bytes[at + 2] << 8 | bytes[at + 3];
        if (length < 2)
            return asStored;
        const qsizetype body = at + 4;
        const qsizetype bodySize = length - 2;
        if (body + bodySize > size) // a segment that runs past the end of the file
            return asStored;
        static const char exifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
        if (marker == 0xE1 && bodySize >= 6 && std::equal(exifHeader, exifHeader + 6, jpeg.constData() + body))
            return orientationInTiff(bytes + body + 6, bodySize - 6);
        at += 2 + length;
    }
    return asStored;
}

QImage orientedPicture(QImage stored, int orientation)
{
    // A quarter turn clockwise: the stored top row becomes the right-hand column.
    const auto quarterTurn = [](const QImage &picture, int degrees) {
        return picture.transformed(QTransform().rotate(degrees));
    };
    switch (orientation) {
    case 2: return std::move(stored).mirrored(true, false);
    case 3: return std::move(stored).mirrored(true, true);
    case 4: return std::move(stored).mirrored(false, true);
    case 5: return quarterTurn(stored, 90).mirrored(true, false); // transposed
    case 6: return quarterTurn(stored, 90);
    case 7: return quarterTurn(stored, 90).mirrored(false, true); // transversed
    case 8: return quarterTurn(stored, 270);
    default: return stored;
    }
}

} // namespace image
