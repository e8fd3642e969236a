#pragma once
// Tells a long recognition when to give up: its time is over, or its client
// has closed the connection and will never read the answer.
#include <chrono>
#include <functional>

namespace localocr {

// True when the peer of connected socket `fd` has closed or reset it. Data
// waiting to be read is left where it is.
bool peerHasClosed(int fd);

// A check for recognise(): true once `limit` has passed from now, or once the
// peer of connected socket `socket` has gone (-1: no socket to watch).
std::function<bool()> recognitionStop(int socket, std::chrono::seconds limit);

} // namespace localocr
