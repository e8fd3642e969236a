#pragma once
// One accepted connection as the library's stream, bounded in time: every
// wait is a poll bounded by the per-read time-out and, for reads, by the
// current request's deadline; while other connections wait for a slot, an
// idle connection or a slow request head gives its slot up. The head of each
// request is counted as the library reads it, so an endless head ends early.
#include <httplib.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace localocr {

struct ConnectionLimits {
    std::chrono::milliseconds perRead{10000};    // one read or write may wait this long
    std::chrono::milliseconds perRequest{30000}; // head and body of one request together
    std::chrono::milliseconds keepAlive{2000};   // idle wait for the next request
    // While connections wait for a slot: an idle connection (no byte of its
    // next request yet) is closed after this long, and a request head or TLS
    // handshake still incomplete after this long.
    std::chrono::milliseconds idleUnderLoad{200};
    std::chrono::milliseconds headUnderLoad{1000};
};

// A request head (request line and header lines) larger than these is
// refused with 400 and its connection closed.
inline constexpr std::size_t kHeadLinesMax = 100;
inline constexpr std::size_t kHeadBytesMax = 64u * 1024;

// A plain or TLS connection on socket `fd`, made non-blocking. `underLoad`
// tells whether other connections wait for a slot; once `draining` is set,
// the service is stopping: the stream waits for no next request, for no more
// of a body, and for a head no longer than under load.
class BoundedStream : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;

    BoundedStream(int fd, SSL_CTX *tls, const ConnectionLimits &limits,
                  std::function<bool()> underLoad, const std::atomic<bool> &draining);
    BoundedStream(const BoundedStream &) = delete;
    BoundedStream &operator=(const BoundedStream &) = delete;

    // A request begins at `start`: its head and body must arrive by
    // start + perRequest.
    void startRequest(Clock::time_point start);
    Clock::time_point requestStart() const { return start_; }
    // Whether the head was refused as too long.
    bool headRefused() const { return headRefused_; }

    // The TLS handshake; false on a plain connection or when it fails.
    bool handshake();
    // Waits for the first byte of another request.
    bool nextRequestArrives();

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return fd_; }

    // Ends the connection. With `drainMax`, the client may still be sending
    // what nobody read: take in and drop up to that much, for at most
    // `drainTime`, so that closing does not reset the connection before the
    // reply is read.
    void close(std::size_t drainMax, std::chrono::milliseconds drainTime);

private:
    enum class Phase { Idle, Head, Body };

    ssize_t readSome(char *ptr, size_t size);
    bool countHead(const char *data, size_t size);
    Clock::time_point readUntil() const;
    bool yields() const;
    bool pollRead(Clock::time_point until) const;
    bool poll(short events, Clock::time_point until) const;
    bool waitFor(int sslError, bool reading);

    struct SslFree {
        void operator()(SSL *ssl) const { SSL_free(ssl); }
    };

    int fd_;
    std::unique_ptr<SSL, SslFree> ssl_;
    ConnectionLimits limits_;
    std::function<bool()> underLoad_;
    const std::atomic<bool> &draining_;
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

} // namespace localocr
