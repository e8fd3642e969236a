#pragma once
// What a recognition request's picture must be before an engine sees it,
// judged from its header alone.
#include <string_view>

namespace localocr {

enum class PictureCheck { Ok, Format, Size };

inline constexpr int kMinSide = 15;
inline constexpr int kMaxSide = 4096;

// Looks at the header only: a JPEG, PNG or BMP whose sides lie within
// [kMinSide, kMaxSide]. Nothing is decoded, so a huge picture costs nothing.
PictureCheck checkPicture(std::string_view bytes);

} // namespace localocr
