// EXIF orientation: the JPEG's marker segments and the TIFF block of its "Exif" APP1, then the
// turn it asks for on a small picture.

#include "fuzz/scratch.h"
#include "image/exif.h"

#include <QImage>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const int orientation = image::exifOrientation(bytes);
    fuzz::require(orientation >= 1 && orientation <= 8);
    static const QImage stored = [] {
        QImage picture(3, 2, QImage::Format_RGB888);
        picture.fill(Qt::red);
        picture.setPixelColor(0, 0, Qt::blue);
        return picture;
    }();
    const QImage upright = image::orientedPicture(stored, orientation);
    fuzz::require(upright.width() * upright.height() == 6);
    fuzz::require(orientation >= 5 ? upright.width() == 2 : upright.width() == 3);
    return 0;
}
