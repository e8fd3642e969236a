#pragma once

#include <optional>

namespace image {

// Grab-and-drag on one axis: the offset that brings the pressed picture point back under the
// pointer, if it keeps both picture edges outside the box (strictly); otherwise no move.
// boxOuterSize: the scroll box's outer width or height; imageSize: the picture's on that axis;
// imageOffset: the picture's current left or top; pointer, pressPoint: in picture coordinates.
std::optional<int> panAxis(int boxOuterSize, int imageSize, int imageOffset, int pointer,
                           int pressPoint);

} // namespace image
