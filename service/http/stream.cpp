#include "service/http/stream.h"

#include <openssl/err.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace localocr {

namespace {

void addressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (rc != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *in = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        port = ntohs(in->sin6_port);
    }
    ip = text;
}

} // namespace

BoundedStream::BoundedStream(int fd, SSL_CTX *tls, const ConnectionLimits &limits,
                             std::function<bool()> underLoad, const std::atomic<bool> &draining)
    : fd_(fd), limits_(limits), underLoad_(std::move(underLoad)), draining_(draining)
{
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (tls) {
        ssl_.reset(SSL_new(tls));
        if (ssl_) SSL_set_fd(ssl_.get(), fd_);
    }
}

void BoundedStream::startRequest(Clock::time_point start)
{
    start_ = start;
    deadline_ = start + limits_.perRequest;
    phase_ = Phase::Idle;
    idleSince_ = start;
    headBytes_ = headLines_ = lineLength_ = 0;
    previous_ = 0;
}

bool BoundedStream::handshake()
{
    if (!ssl_) return false;
    // A client that has not even begun is idle; once it has, the
    // handshake counts as part of the first request's head.
    if (!pollRead(readUntil())) return false;
    phase_ = Phase::Head;
    for (;;) {
        ERR_clear_error();
        const int rc = SSL_accept(ssl_.get());
        if (rc == 1) break;
        if (!waitFor(SSL_get_error(ssl_.get(), rc), true)) return false;
    }
    phase_ = Phase::Idle;
    idleSince_ = Clock::now();
    return true;
}

bool BoundedStream::nextRequestArrives()
{
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
    phase_ = Phase::Idle;
    idleSince_ = Clock::now();
    return pollRead(Clock::now() + limits_.keepAlive);
}

bool BoundedStream::is_readable() const
{
    if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
    return pollRead(readUntil());
}

bool BoundedStream::is_writable() const
{
    return poll(POLLOUT, Clock::now() + limits_.perRead);
}

ssize_t BoundedStream::read(char *ptr, size_t size)
{
    // Checked before every read, so a client whose data keeps coming is
    // bound by the deadline too, not only one that makes the read wait. A
    // stopping service reads no more of a body: an upload still arriving
    // would hold the stop for its whole deadline.
    if (headRefused_ || (draining_ && phase_ == Phase::Body) || Clock::now() >= deadline_)
        return -1;
    const ssize_t n = readSome(ptr, size);
    if (n > 0 && phase_ != Phase::Body && !countHead(ptr, static_cast<size_t>(n))) {
        headRefused_ = true;
        return -1;
    }
    return n;
}

ssize_t BoundedStream::write(const char *ptr, size_t size)
{
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            size_t n = 0;
            const int rc = SSL_write_ex(ssl_.get(), ptr, size, &n);
            if (rc == 1) return static_cast<ssize_t>(n);
            if (!waitFor(SSL_get_error(ssl_.get(), rc), false)) return -1;
        } else {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK)
                || !poll(POLLOUT, Clock::now() + limits_.perRead))
                return -1;
        }
    }
}

void BoundedStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    addressOf(fd_, true, ip, port);
}

void BoundedStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    addressOf(fd_, false, ip, port);
}

void BoundedStream::close(std::size_t drainMax, std::chrono::milliseconds drainTime)
{
    if (ssl_ && SSL_is_init_finished(ssl_.get())) {
        ERR_clear_error();
        SSL_shutdown(ssl_.get());
    }
    ssl_.reset();
    ::shutdown(fd_, SHUT_WR);
    const auto until = Clock::now() + drainTime;
    char buffer[16384];
    std::size_t total = 0;
    while (total < drainMax && poll(POLLIN, until)) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
        if (n > 0) total += static_cast<std::size_t>(n);
    }
    ::close(fd_);
}

ssize_t BoundedStream::readSome(char *ptr, size_t size)
{
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            size_t n = 0;
            const int rc = SSL_read_ex(ssl_.get(), ptr, size, &n);
            if (rc == 1) return static_cast<ssize_t>(n);
            const int error = SSL_get_error(ssl_.get(), rc);
            if (error == SSL_ERROR_ZERO_RETURN) return 0;
            if (!waitFor(error, true)) return -1;
        } else {
            const ssize_t n = ::recv(fd_, ptr, size, 0);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !pollRead(readUntil())) return -1;
        }
    }
}

// Follows the head through the bytes handed to the library; false once it is
// longer than allowed. The head ends with an empty line.
bool BoundedStream::countHead(const char *data, size_t size)
{
    phase_ = Phase::Head;
    for (size_t i = 0; i < size && phase_ == Phase::Head; ++i) {
        if (++headBytes_ > kHeadBytesMax) return false;
        const char c = data[i];
        if (c == '\n') {
            if (lineLength_ == 1 && previous_ == '\r') {
                phase_ = Phase::Body;
            } else if (++headLines_ > kHeadLinesMax) {
                return false;
            }
            lineLength_ = 0;
        } else {
            ++lineLength_;
        }
        previous_ = c;
    }
    return true;
}

BoundedStream::Clock::time_point BoundedStream::readUntil() const
{
    return std::min(deadline_, Clock::now() + limits_.perRead);
}

// Whether this connection should give its slot up to one that waits, or end
// because the service stops: then an idle connection ends at once, a head
// gets as long as under load, and a body no more wait.
bool BoundedStream::yields() const
{
    if (phase_ == Phase::Body) return draining_;
    if (!draining_ && !underLoad_()) return false;
    const auto now = Clock::now();
    return phase_ == Phase::Idle ? draining_ || now - idleSince_ >= limits_.idleUnderLoad
                                 : now - start_ >= limits_.headUnderLoad;
}

// A wait for data, given up early when the connection yields.
bool BoundedStream::pollRead(Clock::time_point until) const
{
    // Looked at in short steps, so load that comes meanwhile is noticed.
    constexpr auto step = std::chrono::milliseconds(50);
    for (;;) {
        if (yields()) return false;
        const auto now = Clock::now();
        if (now >= until) return false;
        const auto stepEnd = std::min(until, now + step);
        if (poll(POLLIN, stepEnd)) return true;
        if (stepEnd >= until) return false;
    }
}

bool BoundedStream::poll(short events, Clock::time_point until) const
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

// After an SSL call asked for more: wait in the direction it names.
bool BoundedStream::waitFor(int sslError, bool reading)
{
    const auto until = reading ? readUntil() : Clock::now() + limits_.perRead;
    if (sslError == SSL_ERROR_WANT_READ) return reading ? pollRead(until) : poll(POLLIN, until);
    if (sslError == SSL_ERROR_WANT_WRITE) return poll(POLLOUT, until);
    return false;
}

} // namespace localocr
