#include "service/http/clientwatch.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>

namespace localocr {

namespace {

// The numeric address and port of `address`, or port -1 for other families.
std::pair<std::string, int> describe(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        return {text, ntohs(v4.sin_port)};
    }
    if (address.ss_family == AF_INET6) {
        const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        return {text, ntohs(v6.sin6_port)};
    }
    return {"", -1};
}

} // namespace

int findConnection(const std::string &remoteAddress, int remotePort, int localPort)
{
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::opendir("/proc/self/fd"), ::closedir);
    if (!dir) return -1;
    while (const dirent *entry = ::readdir(dir.get())) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0
            || ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        if (describe(local).second == localPort && describe(peer) == std::pair(remoteAddress, remotePort))
            return static_cast<int>(fd);
    }
    return -1;
}

bool peerHasClosed(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

std::function<bool()> recognitionStop(const std::string &remoteAddress, int remotePort,
                                      int localPort, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int fd = findConnection(remoteAddress, remotePort, localPort);
    return [deadline, fd] {
        return std::chrono::steady_clock::now() >= deadline || (fd >= 0 && peerHasClosed(fd));
    };
}

} // namespace localocr
