#pragma once
// The EXIF Orientation of a JPEG file, and the picture turned the way it is meant to be seen.

#include <QByteArray>
#include <QImage>

namespace image {

// The Orientation tag (1-8) of IFD0 in the file's first "Exif" APP1 segment, read only within
// the segment's bounds. 1 (as stored) when there is none, when it holds another value, and when
// the segment or the file is damaged: a bad EXIF block never stops a picture from loading.
int exifOrientation(const QByteArray &jpeg);

// The stored picture turned and mirrored as `orientation` (1-8, as above) says; other values
// leave it as it is. Mirroring works in place; a quarter turn makes one new picture.
QImage orientedPicture(QImage stored, int orientation);

} // namespace image
