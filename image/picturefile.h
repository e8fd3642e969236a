#pragma once

#include "image/pictureerror.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace image {

enum class PictureKind { Jpeg, Bitmap, Png, WebP, Tiff, Gif, Refused };

// A name ending in ".jpg" is JPEG and one ending in ".bmp" a bitmap, whatever the content
// (compared after lower-casing A-Z). Any other file is known by its first bytes: JPEG, BMP,
// PNG, WebP, TIFF or GIF. A file that cannot be opened, or is not a regular file (its first
// bytes are not read), takes the kind its extension names (".jpeg", ".png", ".webp", ".tif",
// ".tiff", ".gif"), so that loading it says why; anything else is Refused.
PictureKind pictureKind(const QString &path);
// The same for a file already read into `data`: by the name for ".jpg" and ".bmp", else by content.
PictureKind pictureKind(const QString &path, const QByteArray &data);

// What the user is told about a file of kind Refused.
QString refusedPictureMessage();

// The file name patterns of every kind that is read ("*.jpg", "*.jpeg", "*.bmp", ...).
QStringList picturePatterns();

// Reads a picture file of any kind but Refused: JPEG through decodeJpeg (RGB888), turned as its
// EXIF orientation says; BMP through Qt in the file's own pixel format; PNG, WebP, TIFF (turned as
// its Orientation tag says) and GIF (its first frame) through Qt's image readers. Throws
// PictureError naming the file when it cannot be read, is damaged or claims a size beyond the
// limits of jpegcodec.h (checked from the header, before the pixels are allocated), and for a
// file of kind Refused.
QImage loadPicture(const QString &path);

// The whole file, read once: a file is opened first and then judged by what was opened. A regular
// file up to `limit` bytes (2 GiB) is read; so is standard input, whatever it is (a pipe, a
// terminal, a file), counted as it is read against the same cap. Anything else (a FIFO, a device, a folder, also
// through a link) is refused unread. Throws PictureError naming the file.
constexpr qint64 maxPictureFileBytes = qint64(2) << 30;
QByteArray readPictureFile(const QString &path, qint64 limit = maxPictureFileBytes);
// loadPicture's decoding of data read from `path` (whose name may decide the kind).
QImage decodePicture(const QByteArray &data, const QString &path);

} // namespace image
