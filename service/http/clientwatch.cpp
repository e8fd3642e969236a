/*
 * Answers whether a long recognition should stop: a fixed deadline or a client that hung up.
 */
#include "service/http/clientwatch.h"

#include <poll.h>

namespace localocr {

bool peerHasClosed(int fd)
{
    // A zero timeout makes this an instant look, and POLLRDHUP reports the peer's half-close.
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::function<bool()> recognitionStop(int socket, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return [deadline, socket] {
        return std::chrono::steady_clock::now() >= deadline
               || (socket >= 0 && peerHasClosed(socket));
    };
}

} // namespace localocr
