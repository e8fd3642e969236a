// Picture files: JPEG through the decoder, BMP (input starting with "BM") through the file loader.

#include "fuzz/scratch.h"
#include "image/jpegcodec.h"
#include "image/picturefile.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (bytes.startsWith("BM")) {
            static const QString path = fuzz::scratchPath(QStringLiteral("picture.bmp"));
            fuzz::writeScratch(path, bytes);
            const QImage picture = image::loadPicture(path);
            fuzz::require(!picture.isNull());
        } else {
            const QImage picture = image::decodeJpeg(bytes);
            fuzz::require(!picture.isNull() && picture.format() == QImage::Format_RGB888);
            fuzz::require(picture.width() <= image::maxPictureSide && picture.height() <= image::maxPictureSide);
        }
    } catch (const image::PictureError &error) {
        fuzz::require(error.what()[0] != '\0');
    }
    return 0;
}
