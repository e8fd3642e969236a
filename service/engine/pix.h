#pragma once
// Leptonica's pictures owned, and the decoding of what clients upload.
#include <leptonica/allheaders.h>

#include <memory>
#include <stdexcept>
#include <string_view>

namespace localocr {

struct PixDeleter {
    void operator()(PIX *pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// The picture in `bytes` (JPEG, PNG, BMP, ...); throws std::invalid_argument when
// it cannot be decoded.
inline PixPtr decodePicture(std::string_view bytes)
{
    PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8 *>(bytes.data()), bytes.size()));
    if (!pix) throw std::invalid_argument("the picture cannot be decoded");
    return pix;
}

} // namespace localocr
