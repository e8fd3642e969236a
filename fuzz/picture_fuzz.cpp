// Picture files: JPEG through the decoder, BMP (input starting with "BM") through the file loader.

#include "fuzz/scratch.h"
#include "image/jpegcodec.h"
#include "image/picturefile.h"

#include <cstdint>

namespace {

// Pictures the decoder accepts may take up to 1 GiB and seconds to decode; a few bytes can claim
// that much when the compressed data is arithmetic-coded, because that coding stands for the
// blocks a file leaves out. Inputs claiming more than a megapixel are not run: they would slow
// the fuzzer down a hundredfold and trip its memory limit without reaching any other code.
// Every frame header found anywhere in the input counts.
constexpr qint64 maxFuzzedPixels = 1024 * 1024;

bool claimsHugeFrame(const QByteArray &bytes)
{
    for (qsizetype i = 0; i + 9 <= bytes.size(); ++i) {
        const uchar marker = uchar(bytes[i + 1]);
        if (uchar(bytes[i]) != 0xFF || marker < 0xC0 || marker > 0xCF || marker == 0xC4 || marker == 0xC8
            || marker == 0xCC)
            continue;
        const qint64 height = (uchar(bytes[i + 5]) << 8) | uchar(bytes[i + 6]);
        const qint64 width = (uchar(bytes[i + 7]) << 8) | uchar(bytes[i + 8]);
        if (width * height > maxFuzzedPixels)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        if (bytes.startsWith("BM")) {
            static const QString path = fuzz::scratchPath(QStringLiteral("picture.bmp"));
            fuzz::writeScratch(path, bytes);
            const QImage picture = image::loadPicture(path);
            fuzz::require(!picture.isNull());
        } else if (!claimsHugeFrame(bytes)) {
            const QImage picture = image::decodeJpeg(bytes);
            fuzz::require(!picture.isNull() && picture.format() == QImage::Format_RGB888);
            fuzz::require(picture.width() <= image::maxPictureSide && picture.height() <= image::maxPictureSide);
        }
    } catch (const image::PictureError &error) {
        fuzz::require(error.what()[0] != '\0');
    }
    return 0;
}
