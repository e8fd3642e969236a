#pragma once

#include "image/pictureerror.h"

#include <QImage>
#include <QString>

namespace image {

enum class PictureKind { Jpeg, Bitmap, Refused };

// By extension only, whatever the content: ".jpg" is JPEG, ".bmp" a bitmap (compared after
// lower-casing A-Z); ".jpeg", ".png" and names without an extension are refused.
PictureKind pictureKind(const QString &fileName);

// Reads a picture file of kind Jpeg or Bitmap: JPEG through decodeJpeg (RGB888), BMP through
// Qt in the file's own pixel format. Throws PictureError naming the file when it cannot be
// read, is damaged or claims a size beyond the limits of jpegcodec.h; throws for kind Refused.
QImage loadPicture(const QString &path);

} // namespace image
