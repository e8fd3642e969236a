#pragma once
// Tells a long recognition when to give up: its time is over, or its client
// has closed the connection and will never read the answer.
#include <chrono>
#include <functional>
#include <string>

namespace localocr {

// The socket of this process connected from `remoteAddress`:`remotePort` to
// local port `localPort`, or -1. The web server keeps its sockets to itself,
// so they are looked up among the process's open files.
int findConnection(const std::string &remoteAddress, int remotePort, int localPort);

// True when the peer of connected socket `fd` has closed or reset it. Data
// waiting to be read is left where it is.
bool peerHasClosed(int fd);

// A check for recognise(): true once `limit` has passed from now, or once the
// client of the connection described has gone.
std::function<bool()> recognitionStop(const std::string &remoteAddress, int remotePort,
                                      int localPort, std::chrono::seconds limit);

} // namespace localocr
