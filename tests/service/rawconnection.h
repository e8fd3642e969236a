#pragma once
// A raw loopback connection for requests no well-behaved client sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

namespace localocrtest {

class RawConnection {
public:
    explicit RawConnection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        // A service that stops reading must not hang the test.
        timeval sendLimit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    }
    ~RawConnection() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(std::string_view bytes)
    {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
               == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the peer closes; nothing more once `waitMs` has passed.
    std::string readUntilClosed(int waitMs, bool &closed)
    {
        std::string out;
        closed = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        // At least one look, so a wait of 0 takes what has already come.
        do {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, std::min(waitMs, 100)) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed = true;
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        } while (std::chrono::steady_clock::now() < deadline);
        return out;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

} // namespace localocrtest
