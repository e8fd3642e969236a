#pragma once
// TCP connections over POSIX sockets, with every wait bounded by a time-out.

#include "http/httperror.h"
#include "http/stream.h"

#include <QByteArray>

#include <utility>

namespace http {

// Owns one socket descriptor and closes it.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket();
    Socket(Socket &&other) noexcept : fd_(other.release()) {}
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    int fd() const { return fd_; }
    int release();

private:
    int fd_;
};

// Resolves host and connects; the connect attempts together are bounded by connectTimeoutMs (0: as long
// as the system lets them wait), resolving is not. Throws HttpError with the program's texts.
Socket connectSocket(const QByteArray &host, int port, int connectTimeoutMs);

// Waits for poll() events on fd, restarted after signals; false when timeoutMs (0: no limit) ran out.
bool waitFor(int fd, short events, int timeoutMs);

// The failures of a wait that ran out: reading says "Read timed out.", sending fails as Winsock's send
// time-out would.
HttpError readTimedOut();
HttpError sendTimedOut();

class SocketStream : public Stream {
public:
    explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

    qint64 read(char *data, qint64 max, int timeoutMs) override;
    void write(const QByteArray &data, int timeoutMs) override;
    bool readable() override;
    bool peerGone() const override { return peerGone_; }

private:
    Socket socket_;
    bool peerGone_ = false;
};

} // namespace http
