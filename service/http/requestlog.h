#pragma once
// The request log: one line per request, whatever its request line holds.
#include <string>
#include <string_view>

namespace localocr {

// `text` as the log may show it: printable ASCII as it is, every other byte
// (line breaks, a terminal's escapes, NUL, bytes past ASCII) and the backslash
// as \xHH, so a client cannot write a line of its own or a control sequence.
std::string loggable(std::string_view text);

// The path of a request target as received (still percent-encoded), without
// the query, which carries client secrets and access tokens.
std::string_view targetPath(std::string_view target);

} // namespace localocr
