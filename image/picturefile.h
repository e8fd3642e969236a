#pragma once

#include "image/pictureerror.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace image {

enum class PictureKind { Jpeg, Bitmap, Png, WebP, Tiff, Gif, Refused };

// A name ending in ".jpg" is JPEG and one ending in ".bmp" a bitmap, whatever the content
// (compared after lower-casing A-Z). Any other file is known by its first bytes: JPEG, BMP,
// PNG, WebP, TIFF or GIF. A file that cannot be opened takes the kind its extension names
// (".jpeg", ".png", ".webp", ".tif", ".tiff", ".gif"), so that loading it says why; anything
// else is Refused.
PictureKind pictureKind(const QString &path);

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

} // namespace image
