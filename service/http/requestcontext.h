#pragma once
// What the connection layer knows of the request a thread serves, for the
// routes: the library hands its handlers the request, never the connection.
#include <httplib.h>

#include <chrono>

namespace localocr {

// Asks the connection serving the current request to close once the reply is
// sent, as when a body was refused without being read. Only on the thread
// running a handler.
void closeAfterReply(httplib::Response &res);

// The socket of the connection serving the current request, or -1 on a thread
// that runs no handler. It stays open until the handler returns.
int currentSocket();

// When the request this thread serves began: its connection's acceptance for
// the first request, the arrival of its first byte for a later one.
std::chrono::steady_clock::time_point currentRequestStart();

// Set by the connection layer while one request is served on this thread.
class RequestScope {
public:
    RequestScope(int socket, std::chrono::steady_clock::time_point start);
    ~RequestScope();
    RequestScope(const RequestScope &) = delete;
    RequestScope &operator=(const RequestScope &) = delete;
    // Whether a handler asked for closeAfterReply().
    bool closeAfterReply() const;
};

} // namespace localocr
