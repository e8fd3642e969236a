#pragma once
// Byte ranges of a download, resolved against the file's size.
#include <cstdint>
#include <optional>
#include <utility>

namespace localocr {

// One range of a "Range: bytes=" header as the HTTP library parses it:
// -1 marks a missing number ("500-" is {500, -1}, "-500" is {-1, 500}).
// Returns the inclusive first and last byte within a file of `size` bytes,
// clamping an end past the file, or nothing when no byte of it exists.
std::optional<std::pair<std::int64_t, std::int64_t>>
resolveRange(std::int64_t first, std::int64_t last, std::int64_t size);

} // namespace localocr
