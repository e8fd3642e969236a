// The local service's resolution of a download's byte ranges against the file's size.

#include "fuzz/require.h"
#include "service/http/byterange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // First, last and size as the library hands them over (-1: a number left out).
    std::int64_t n[3] = {};
    std::memcpy(n, data, std::min(size, sizeof n));
    const std::int64_t first = n[0], last = n[1], fileSize = n[2];

    const auto range = localocr::resolveRange(first, last, fileSize);
    if (!range) {
        // Refused only when the range holds no byte of the file.
        const bool someByte = fileSize > 0
                              && (first < 0 ? last > 0 : first < fileSize && (last < 0 || last >= first));
        fuzz::require(!someByte);
        return 0;
    }
    const auto [from, to] = *range;
    // Within the file, in order.
    fuzz::require(fileSize > 0 && 0 <= from && from <= to && to < fileSize);
    if (first >= 0) {
        // From the first byte asked for, to the last one asked for or the file's end.
        fuzz::require(from == first);
        fuzz::require(to == (last < 0 ? fileSize - 1 : std::min(last, fileSize - 1)));
    } else {
        // A suffix: the last `last` bytes, or the whole file when it is shorter.
        fuzz::require(to == fileSize - 1 && to - from + 1 == std::min(last, fileSize));
    }
    return 0;
}
