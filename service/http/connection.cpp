#include "service/http/connection.h"

#include <openssl/err.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace localocr {

namespace {

using Clock = std::chrono::steady_clock;

// What the connection layer notes of the request this thread serves: the
// library hands its handlers the request, never the connection.
struct CurrentRequest {
    int socket = -1;
    bool closeAfterReply = false;
};
thread_local CurrentRequest current;

// A loopback client sending a refused body is drained at most this much, so
// it gets to read the reply instead of a reset.
constexpr std::size_t kDrainMax = 16u * 1024 * 1024;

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

// One accepted connection, plain or TLS, on a non-blocking socket: every wait
// is a poll bounded by the per-read time-out and, for reads, by the current
// request's deadline.
class Connection : public httplib::Stream {
public:
    Connection(int fd, SSL_CTX *tls, const ConnectionLimits &limits)
        : fd_(fd), limits_(limits)
    {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (tls) {
            ssl_ = SSL_new(tls);
            if (ssl_) SSL_set_fd(ssl_, fd_);
        }
    }
    ~Connection() override
    {
        if (ssl_) SSL_free(ssl_);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void startRequest(Clock::time_point deadline) { deadline_ = deadline; }

    bool handshake()
    {
        if (!ssl_) return false;
        for (;;) {
            ERR_clear_error();
            const int rc = SSL_accept(ssl_);
            if (rc == 1) return true;
            if (!waitFor(SSL_get_error(ssl_, rc), true)) return false;
        }
    }

    // Waits for the first byte of another request.
    bool nextRequestArrives()
    {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        return poll(POLLIN, Clock::now() + limits_.keepAlive);
    }

    bool is_readable() const override
    {
        if (ssl_ && SSL_pending(ssl_) > 0) return true;
        return poll(POLLIN, readUntil());
    }
    bool is_writable() const override { return poll(POLLOUT, Clock::now() + limits_.perRead); }

    ssize_t read(char *ptr, size_t size) override
    {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                size_t n = 0;
                const int rc = SSL_read_ex(ssl_, ptr, size, &n);
                if (rc == 1) return static_cast<ssize_t>(n);
                const int error = SSL_get_error(ssl_, rc);
                if (error == SSL_ERROR_ZERO_RETURN) return 0;
                if (!waitFor(error, true)) return -1;
            } else {
                const ssize_t n = ::recv(fd_, ptr, size, 0);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !poll(POLLIN, readUntil()))
                    return -1;
            }
        }
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        for (;;) {
            if (ssl_) {
                ERR_clear_error();
                size_t n = 0;
                const int rc = SSL_write_ex(ssl_, ptr, size, &n);
                if (rc == 1) return static_cast<ssize_t>(n);
                if (!waitFor(SSL_get_error(ssl_, rc), false)) return -1;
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

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Ends the connection. With `drain`, the client may still be sending a
    // body nobody read: take in and drop what comes, within limits, so that
    // closing does not reset the connection before the reply is read.
    void close(bool drain)
    {
        if (ssl_ && SSL_is_init_finished(ssl_)) {
            ERR_clear_error();
            SSL_shutdown(ssl_);
        }
        ::shutdown(fd_, SHUT_WR);
        if (drain) {
            const auto until = Clock::now() + limits_.perRead;
            char buffer[16384];
            std::size_t total = 0;
            while (total < kDrainMax && poll(POLLIN, until)) {
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0 && !(n < 0 && errno == EINTR)) break;
                if (n > 0) total += static_cast<std::size_t>(n);
            }
        }
        ::close(fd_);
    }

private:
    Clock::time_point readUntil() const
    {
        return std::min(deadline_, Clock::now() + limits_.perRead);
    }

    bool poll(short events, Clock::time_point until) const
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
            if (rc > 0) return true;
            if (rc == 0 || errno != EINTR) return false;
        }
    }

    // After an SSL call asked for more: wait in the direction it names.
    bool waitFor(int sslError, bool reading)
    {
        const auto until = reading ? readUntil() : Clock::now() + limits_.perRead;
        if (sslError == SSL_ERROR_WANT_READ) return poll(POLLIN, until);
        if (sslError == SSL_ERROR_WANT_WRITE) return poll(POLLOUT, until);
        return false;
    }

    int fd_;
    SSL *ssl_ = nullptr;
    ConnectionLimits limits_;
    Clock::time_point deadline_ = Clock::time_point::max();
};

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

BoundedServer::BoundedServer(const ConnectionLimits &limits) : limits_(limits)
{
    // Only SO_REUSEADDR, for a quick restart: with SO_REUSEPORT a second
    // instance could bind the same port and take half the connections.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

BoundedServer::BoundedServer(const ConnectionLimits &limits, const std::filesystem::path &certPath,
                             const std::filesystem::path &keyPath)
    : BoundedServer(limits)
{
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(tls_, certPath.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(tls_, keyPath.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(tls_) != 1) {
        if (tls_) SSL_CTX_free(tls_);
        throw std::runtime_error("cannot use the certificate " + certPath.string()
                                 + " with its key " + keyPath.string());
    }
    SSL_CTX_set_options(tls_, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
}

BoundedServer::~BoundedServer()
{
    if (tls_) SSL_CTX_free(tls_);
}

int BoundedServer::bindExclusive(const std::string &host, int port, const char *what)
{
    errno = 0;
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound > 0) return bound;
    const std::string where = host + ":" + std::to_string(port);
    if (errno == EADDRINUSE)
        throw std::runtime_error(std::string("cannot listen for ") + what + " on " + where
                                 + ": the port is in use (is localocr already running?); stop "
                                   "that program or choose other ports with --http and --https");
    throw std::runtime_error(std::string("cannot listen for ") + what + " on " + where
                             + (errno ? std::string(": ") + std::strerror(errno) : std::string()));
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    Connection connection(sock, tls_, limits_);
    connection.startRequest(Clock::now() + limits_.perRequest);
    bool ok = !tls_ || connection.handshake();
    bool refusedBody = false;
    for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET;
         --left) {
        if (left != keep_alive_max_count_) {
            if (!connection.nextRequestArrives()) break;
            connection.startRequest(Clock::now() + limits_.perRequest);
        }
        current = {sock, false};
        bool closed = false;
        ok = process_request(connection, left == 1, closed, nullptr);
        refusedBody = current.closeAfterReply;
        current = {};
        if (closed || refusedBody) break;
    }
    connection.close(refusedBody);
    return ok;
}

} // namespace localocr
