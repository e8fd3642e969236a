#include "image/pan.h"

namespace image {

std::optional<int> panAxis(int boxOuterSize, int imageSize, int imageOffset, int pointer,
                           int pressPoint)
{
    // 64-bit so that extreme pointer positions cannot overflow the comparison.
    const long long candidate = 0LL + imageOffset + pointer - pressPoint;
    if (0LL + boxOuterSize - imageSize < candidate && candidate < 0)
        return int(candidate);
    return std::nullopt;
}

} // namespace image
