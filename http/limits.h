#pragma once
// Caps that keep a hostile or broken server from growing memory without bound.
// They sit far above any reply the program expects.

#include <QtGlobal>

namespace http {

inline constexpr qint64 kMaxLineLength = 64 * 1024;           // status, header, chunk-size and trailer lines
inline constexpr int kMaxHeaderCount = 1000;                  // header lines of one response (trailers included)
inline constexpr qint64 kMaxMemoryBody = 256LL * 1024 * 1024; // a body held in memory; a sink-bound body has no cap
inline constexpr int kMaxInterimResponses = 100;              // "100 Continue" responses skipped before giving up

} // namespace http
