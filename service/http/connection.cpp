#include "service/http/connection.h"

#include <openssl/err.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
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
    Clock::time_point start{};
};
thread_local CurrentRequest current;

// A loopback client sending a refused body is drained at most this much, so
// it gets to read the reply instead of a reset.
constexpr std::size_t kDrainMax = 16u * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x))
                         == std::tolower(static_cast<unsigned char>(y));
              });
}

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
// request's deadline; while other connections wait for a slot, an idle
// connection or a slow request head gives its slot up. The head of each
// request is counted as the library reads it, so an endless head ends early.
class Connection : public httplib::Stream {
public:
    Connection(int fd, SSL_CTX *tls, const ConnectionLimits &limits, const ConnectionSlots &slots)
        : fd_(fd), limits_(limits), slots_(slots)
    {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        if (tls) {
            ssl_.reset(SSL_new(tls));
            if (ssl_) SSL_set_fd(ssl_.get(), fd_);
        }
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // A request begins at `start`: its head and body must arrive by
    // start + perRequest.
    void startRequest(Clock::time_point start)
    {
        start_ = start;
        deadline_ = start + limits_.perRequest;
        phase_ = Phase::Idle;
        idleSince_ = start;
        headBytes_ = headLines_ = lineLength_ = 0;
        previous_ = 0;
    }
    Clock::time_point requestStart() const { return start_; }
    bool headRefused() const { return headRefused_; }

    bool handshake()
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

    // Waits for the first byte of another request.
    bool nextRequestArrives()
    {
        if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
        phase_ = Phase::Idle;
        idleSince_ = Clock::now();
        return pollRead(Clock::now() + limits_.keepAlive);
    }

    bool is_readable() const override
    {
        if (ssl_ && SSL_pending(ssl_.get()) > 0) return true;
        return pollRead(readUntil());
    }
    bool is_writable() const override { return poll(POLLOUT, Clock::now() + limits_.perRead); }

    ssize_t read(char *ptr, size_t size) override
    {
        // Checked before every read, so a client whose data keeps coming is
        // bound by the deadline too, not only one that makes the read wait.
        if (headRefused_ || Clock::now() >= deadline_) return -1;
        const ssize_t n = readSome(ptr, size);
        if (n > 0 && phase_ != Phase::Body && !countHead(ptr, static_cast<size_t>(n))) {
            headRefused_ = true;
            return -1;
        }
        return n;
    }

    ssize_t write(const char *ptr, size_t size) override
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

    void get_remote_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(fd_, true, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override
    {
        addressOf(fd_, false, ip, port);
    }
    socket_t socket() const override { return fd_; }

    // Ends the connection. With `drainMax`, the client may still be sending
    // what nobody read: take in and drop up to that much, for at most
    // `drainTime`, so that closing does not reset the connection before the
    // reply is read.
    void close(std::size_t drainMax, std::chrono::milliseconds drainTime)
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

private:
    enum class Phase { Idle, Head, Body };

    ssize_t readSome(char *ptr, size_t size)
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
                if ((errno != EAGAIN && errno != EWOULDBLOCK) || !pollRead(readUntil()))
                    return -1;
            }
        }
    }

    // Follows the head through the bytes handed to the library; false once it
    // is longer than allowed. The head ends with an empty line.
    bool countHead(const char *data, size_t size)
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

    Clock::time_point readUntil() const
    {
        return std::min(deadline_, Clock::now() + limits_.perRead);
    }

    // Whether this connection should give its slot up to one that waits.
    bool yields() const
    {
        if (phase_ == Phase::Body || !slots_.underLoad()) return false;
        const auto now = Clock::now();
        return phase_ == Phase::Idle ? now - idleSince_ >= limits_.idleUnderLoad
                                     : now - start_ >= limits_.headUnderLoad;
    }

    // A wait for data, given up early when the connection yields.
    bool pollRead(Clock::time_point until) const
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

    bool poll(short events, Clock::time_point until) const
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
    bool waitFor(int sslError, bool reading)
    {
        const auto until = reading ? readUntil() : Clock::now() + limits_.perRead;
        if (sslError == SSL_ERROR_WANT_READ) return reading ? pollRead(until) : poll(POLLIN, until);
        if (sslError == SSL_ERROR_WANT_WRITE) return poll(POLLOUT, until);
        return false;
    }

    struct SslFree {
        void operator()(SSL *ssl) const { SSL_free(ssl); }
    };

    int fd_;
    std::unique_ptr<SSL, SslFree> ssl_;
    ConnectionLimits limits_;
    const ConnectionSlots &slots_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point deadline_ = Clock::time_point::max();
    Clock::time_point idleSince_ = Clock::now();
    Phase phase_ = Phase::Idle;
    std::size_t headBytes_ = 0;
    std::size_t headLines_ = 0;
    std::size_t lineLength_ = 0;
    char previous_ = 0;
    bool headRefused_ = false;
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

Clock::time_point currentRequestStart()
{
    return current.start;
}

std::string framingError(const httplib::Request &req)
{
    const auto lengths = req.get_header_value_count("Content-Length");
    const auto codings = req.get_header_value_count("Transfer-Encoding");
    if (lengths > 0 && codings > 0) return "both Content-Length and Transfer-Encoding";
    if (codings > 1 || (codings == 1 && !iequals(req.get_header_value("Transfer-Encoding"), "chunked")))
        return "a transfer coding other than chunked";
    std::string length;
    for (std::size_t i = 0; i < lengths; ++i) {
        const std::string value = req.get_header_value("Content-Length", i);
        if (value.empty() || value.size() > 18
            || value.find_first_not_of("0123456789") != std::string::npos)
            return "a malformed Content-Length";
        if (i > 0 && value != length) return "differing Content-Length values";
        length = value;
    }
    // The library reads bodies only for these methods; another method's body
    // would be read as the next request.
    static constexpr std::string_view withBody[] = {"POST", "PUT", "PATCH", "DELETE", "PRI"};
    const bool hasBody = codings > 0 || (!length.empty() && length.find_first_not_of('0') != std::string::npos);
    if (hasBody && std::find(std::begin(withBody), std::end(withBody), req.method) == std::end(withBody))
        return "a body on a request that takes none";
    return {};
}

TlsContext makeServerTlsContext(const std::filesystem::path &certPath,
                                const std::filesystem::path &keyPath)
{
    const auto failed = [](const std::string &what) {
        const unsigned long error = ERR_get_error();
        ERR_clear_error();
        char reason[256] = "";
        if (error) ERR_error_string_n(error, reason, sizeof reason);
        return std::runtime_error(what + (error ? std::string(" (") + reason + ")" : std::string()));
    };
    ERR_clear_error();
    TlsContext context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1)
        throw failed("cannot set up TLS");
    if (SSL_CTX_use_certificate_chain_file(context.get(), certPath.c_str()) != 1)
        throw failed("cannot use the certificate " + certPath.string()
                     + ": not a readable PEM certificate; remove it and key.pem beside it to "
                       "have a new pair made");
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        throw failed("cannot use the key " + keyPath.string()
                     + ": not a readable PEM private key for " + certPath.string());
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        // The library's own reason here names a side effect, not the mismatch.
        ERR_clear_error();
        throw std::runtime_error("the key " + keyPath.string() + " does not match the certificate "
                                 + certPath.string()
                                 + "; remove both to have a new pair made");
    }
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return context;
}

ConnectionSlots::ConnectionSlots(std::size_t slots, std::size_t maxWaiting,
                                 std::chrono::milliseconds idleUnderLoad)
    : maxWaiting_(maxWaiting), idleUnderLoad_(idleUnderLoad)
{
    for (std::size_t i = 0; i < slots; ++i) threads_.emplace_back([this] { work(); });
}

ConnectionSlots::~ConnectionSlots()
{
    shutdown();
}

void ConnectionSlots::shutdown()
{
    std::deque<Waiting> left;
    {
        const std::lock_guard lock(mutex_);
        if (down_ && threads_.empty()) return;
        down_ = true;
        left.swap(waiting_);
    }
    changed_.notify_all();
    for (const Waiting &w : left) ::close(w.socket);
    for (auto &thread : threads_)
        if (thread.joinable()) thread.join();
    threads_.clear();
}

bool ConnectionSlots::underLoad() const
{
    const std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

void ConnectionSlots::admit(BoundedServer &server, int socket)
{
    const auto now = Clock::now();
    {
        const std::lock_guard lock(mutex_);
        if (!down_ && waiting_.size() >= maxWaiting_) {
            // Full: connections that have waited a while without sending a
            // byte make room first.
            std::erase_if(waiting_, [&](const Waiting &w) {
                if (now - w.acceptedAt < idleUnderLoad_) return false;
                pollfd p{w.socket, POLLIN, 0};
                if (::poll(&p, 1, 0) != 0) return false;
                ::close(w.socket);
                return true;
            });
        }
        if (!down_ && waiting_.size() < maxWaiting_) {
            waiting_.push_back({&server, socket, now});
            changed_.notify_one();
            return;
        }
    }
    ::close(socket);
}

void ConnectionSlots::work()
{
    for (;;) {
        Waiting next{};
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return down_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            next = waiting_.front();
            waiting_.pop_front();
        }
        next.server->serve(next.socket, next.acceptedAt);
    }
}

namespace {

// Runs the library's per-connection task at once on its listening thread:
// that task only hands the connection to the slots' queue.
class AdmitAtOnce : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

BoundedServer::BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots)
    : limits_(limits), slots_(slots)
{
    // Only SO_REUSEADDR, for a quick restart: with SO_REUSEPORT a second
    // instance could bind the same port and take half the connections.
    set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    new_task_queue = [] { return new AdmitAtOnce; };
    // Checked before any route reads a body: a request whose length two
    // parsers could read differently is refused with its connection.
    set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        if (framingError(req).empty()) return HandlerResponse::Unhandled;
        res.status = 400;
        closeAfterReply(res);
        return HandlerResponse::Handled;
    });
}

BoundedServer::BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots,
                             const std::filesystem::path &certPath,
                             const std::filesystem::path &keyPath)
    : BoundedServer(limits, slots)
{
    tls_ = makeServerTlsContext(certPath, keyPath);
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
    slots_.admit(*this, sock);
    return true;
}

void BoundedServer::serve(int socket, Clock::time_point acceptedAt)
{
    Connection connection(socket, tls_.get(), limits_, slots_);
    connection.startRequest(acceptedAt);
    bool ok = !tls_ || connection.handshake();
    bool refusedBody = false;
    for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET;
         --left) {
        if (left != keep_alive_max_count_) {
            if (!connection.nextRequestArrives()) break;
            connection.startRequest(Clock::now());
        }
        current = {socket, false, connection.requestStart()};
        bool closed = false;
        ok = process_request(connection, left == 1, closed, nullptr);
        refusedBody = current.closeAfterReply;
        current = {};
        if (closed || refusedBody || connection.headRefused()) break;
    }
    if (refusedBody)
        connection.close(kDrainMax, limits_.perRead);
    else if (connection.headRefused())
        connection.close(kHeadBytesMax, std::chrono::milliseconds(500));
    else
        connection.close(0, std::chrono::milliseconds(0));
}

} // namespace localocr
