/*
 * Checks image::panAxis along one axis. It takes box and picture sizes, the current offset, and
 * the pointer and press positions. The cases expect offset + pointer - press back, or nothing
 * unless that lies strictly between box - picture and 0.
 */
#include "image/pan.h"

#include <gtest/gtest.h>

namespace {

TEST(PanAxis, MovesOnlyWhileBothEdgesStayOutside)
{
    const struct {
        const char *what;
        int box, picture, offset, pointer, press;
        std::optional<int> expected;
    } cases[] = {
        {"drag left inside the range", 400, 1000, -100, 50, 80, -130},
        {"drag right inside the range", 400, 1000, -100, 80, 50, -70},
        {"no movement keeps the offset", 400, 1000, -100, 60, 60, -100},
        {"right drag at the left edge", 400, 1000, 0, 80, 50, std::nullopt},
        {"right drag onto the left edge", 400, 1000, -30, 80, 50, std::nullopt},
        {"right drag to one pixel before it", 400, 1000, -30, 79, 50, -1},
        {"left drag to the right edge", 400, 1000, -590, 40, 50, std::nullopt},
        {"left drag to one pixel before it", 400, 1000, -590, 41, 50, -599},
        {"left drag past the right edge", 400, 1000, -590, 0, 50, std::nullopt},
        {"picture as wide as the box", 400, 400, 0, 10, 20, std::nullopt},
        {"picture one pixel wider", 400, 401, 0, 10, 11, std::nullopt},
        {"picture two pixels wider", 400, 402, 0, 10, 11, -1},
        {"picture smaller than the box", 400, 100, 0, 10, 20, std::nullopt},
        {"extreme values do not overflow", 400, 1000, -100, 2147483647, -2147483647, std::nullopt},
    };
    // Box 400 and picture 1000 allow -599 to -1: -30 + 80 - 50 = 0 is refused, -30 + 79 - 50 = -1
    // kept; a 401-wide picture leaves none.
    for (const auto &c : cases)
        EXPECT_EQ(image::panAxis(c.box, c.picture, c.offset, c.pointer, c.press), c.expected) << c.what;
}

} // namespace
