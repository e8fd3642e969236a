/*
 * Judges a picture from its leading signature and header dimensions without decoding pixels. An
 * unknown signature or an unreadable header gives Format, and a side outside [kMinSide, kMaxSide]
 * gives Size.
 */
#include "service/http/picturecheck.h"

#include <leptonica/allheaders.h>

namespace localocr {

PictureCheck checkPicture(std::string_view bytes)
{
    const auto startsWith = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
    const bool known = startsWith("\xFF\xD8\xFF") || startsWith("\x89PNG\r\n\x1A\n") || startsWith("BM");
    if (!known) return PictureCheck::Format;
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(reinterpret_cast<const l_uint8 *>(bytes.data()), bytes.size(), &format,
                         &w, &h, &bps, &spp, &cmap)
        != 0)
        return PictureCheck::Format;
    // Bounds are inclusive: a 15 by 4096 picture passes, while one 14 wide does not.
    if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide) return PictureCheck::Size;
    return PictureCheck::Ok;
}

} // namespace localocr
