/*
 * Resolves one parsed byte range into inclusive offsets within a file, or nothing when the range
 * selects no byte of it.
 */
#include "service/http/byterange.h"

#include <algorithm>

namespace localocr {

std::optional<std::pair<std::int64_t, std::int64_t>>
resolveRange(std::int64_t first, std::int64_t last, std::int64_t size)
{
    if (size <= 0) return std::nullopt;
    if (first < 0) {
        // A suffix: the last `last` bytes.
        if (last <= 0) return std::nullopt;
        // For example, size 100 with suffix 500 gives {0, 99}, the whole file.
        return std::pair{std::max<std::int64_t>(0, size - last), size - 1};
    }
    if (first >= size || (last >= 0 && last < first)) return std::nullopt;
    return std::pair{first, last < 0 ? size - 1 : std::min(last, size - 1)};
}

} // namespace localocr
