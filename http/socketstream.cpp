/*
 * Opens TCP connections and moves bytes over them with POSIX sockets, turning each failure into an
 * HttpError with the program's texts. Sockets are created non-blocking, so connect, recv and send
 * return EINPROGRESS or EAGAIN instead of blocking, and every wait goes through poll() with a
 * limit from remainingMs. Socket owns one descriptor and closes it when destroyed or reassigned;
 * SocketStream wraps one and records in peerGone_ whether the peer closed or reset it.
 */
#include "http/socketstream.h"

#include "http/socketerror.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll(); -1 without a deadline.
int remainingMs(const std::optional<Clock::time_point> &deadline)
{
    // Without a deadline poll() gets -1 and waits without limit. Once the deadline has passed the
    // result is 0, so poll() only checks and returns at once.
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Connects one resolved address; returns the socket, or an empty one with errno set.
Socket connectAddress(const addrinfo &address, const std::optional<Clock::time_point> &deadline, bool &timedOut)
{
    // SOCK_NONBLOCK makes connect() return EINPROGRESS at once, which lets the wait below keep to
    // the deadline shared by all addresses.
    Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.fd() < 0)
        return socket;
    if (::connect(socket.fd(), address.ai_addr, address.ai_addrlen) == 0)
        return socket;
    int error = errno;
    if (error == EINPROGRESS) {
        for (;;) {
            pollfd p{socket.fd(), POLLOUT, 0};
            const int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                timedOut = true;
                error = ETIMEDOUT;
                break;
            }
            // Writability only says the attempt finished; SO_ERROR says whether it succeeded, 0
            // meaning connected.
            socklen_t size = sizeof error;
            if (n < 0 || ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) < 0)
                error = errno;
            if (error == 0)
                return socket;
            break;
        }
    }
    // Assigning closes the failed descriptor before errno is set, so close() cannot overwrite the
    // error the caller reads.
    socket = Socket();
    errno = error;
    return socket;
}

} // namespace

Socket::~Socket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    // Without this check a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Socket::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

HttpError readTimedOut()
{
    return HttpError(QStringLiteral("Read timed out."));
}

HttpError sendTimedOut()
{
    return HttpError(socketErrorMessage(10060));
}

bool waitFor(int fd, short events, int timeoutMs)
{
    std::optional<Clock::time_point> deadline;
    // A timeoutMs of 0 or less leaves no deadline. With 1500 ms and a signal after 400 ms, the
    // restarted poll() waits about 1100 ms more, not 1500 again.
    if (timeoutMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, remainingMs(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return false;
        if (errno != EINTR)
            throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

Socket connectSocket(const QByteArray &host, int port, int connectTimeoutMs)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int resolved = ::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &addresses);
    if (resolved != 0)
        throw HttpError(socketErrorMessage(winsockCodeFromResolver(resolved, errno)));
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(addresses, &::freeaddrinfo);

    std::optional<Clock::time_point> deadline;
    if (connectTimeoutMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
    Socket socket;
    // Kept when no attempt records an errno, so the message still carries a code.
    int lastError = ECONNREFUSED;
    // The loop stops at the first address that connects. As one deadline covers all attempts, a
    // time-out on one address ends the call instead of trying the next.
    for (const addrinfo *address = addresses; address && socket.fd() < 0; address = address->ai_next) {
        bool timedOut = false;
        socket = connectAddress(*address, deadline, timedOut);
        if (socket.fd() < 0 && timedOut && deadline)
            throw HttpError(QStringLiteral("Connect timed out."));
        if (socket.fd() < 0)
            lastError = errno;
    }
    if (socket.fd() < 0)
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(lastError)));

    // Each request goes out in one write; Nagle would only hold back the last handshake flight.
    const int on = 1;
    setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return socket;
}

qint64 SocketStream::read(char *data, qint64 max, int timeoutMs)
{
    const size_t size = size_t(qMin<qint64>(max, 1 << 20));
    for (;;) {
        const ssize_t got = ::recv(socket_.fd(), data, size, 0);
        if (got > 0)
            return got;
        // recv() returning 0 means the peer closed; the 0 is passed on as end of stream.
        if (got == 0) {
            peerGone_ = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN means no data yet on the non-blocking socket; each wait gets the full timeoutMs
        // again, so the limit bounds a silence, not the whole read.
        if (errno == EAGAIN) {
            if (!waitFor(socket_.fd(), POLLIN, timeoutMs))
                throw readTimedOut();
            continue;
        }
        peerGone_ = errno == ECONNRESET;
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

void SocketStream::write(const QByteArray &data, int timeoutMs)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const size_t size = size_t(qMin<qsizetype>(data.size() - sent, 1 << 20));
        // MSG_NOSIGNAL makes a send to a closed connection fail with EPIPE instead of raising
        // SIGPIPE. A partial send only advances sent, and the loop sends the rest.
        const ssize_t result = ::send(socket_.fd(), data.constData() + sent, size, MSG_NOSIGNAL);
        if (result >= 0) {
            sent += result;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            if (!waitFor(socket_.fd(), POLLOUT, timeoutMs))
                throw sendTimedOut();
            continue;
        }
        peerGone_ = errno == EPIPE || errno == ECONNRESET;
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

bool SocketStream::readable()
{
    pollfd p{socket_.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) != 0; // a failed poll counts too: the stream is not fit for another request
}

} // namespace http
