/*
 * Keeps the request a thread is serving in thread-local state: RequestScope records its socket and
 * start time and clears them when destroyed. Handlers read them or raise the close flag, which the
 * scope reports afterwards.
 */
#include "service/http/requestcontext.h"

namespace localocr {

namespace {

struct CurrentRequest {
    int socket = -1;
    bool closeAfterReply = false;
    std::chrono::steady_clock::time_point start{};
};
thread_local CurrentRequest current;

} // namespace

void closeAfterReply(httplib::Response &res)
{
    current.closeAfterReply = true;
    res.set_header("Connection", "close");
}

int currentSocket()
{
    return current.socket;
}

std::chrono::steady_clock::time_point currentRequestStart()
{
    return current.start;
}

RequestScope::RequestScope(int socket, std::chrono::steady_clock::time_point start)
{
    current = {socket, false, start};
}

RequestScope::~RequestScope()
{
    // Resetting puts socket back to -1 for the thread's next use.
    current = {};
}

bool RequestScope::closeAfterReply() const
{
    return current.closeAfterReply;
}

} // namespace localocr
