#pragma once
// An HTTP or HTTPS server whose connections are bounded in time and number:
// every connection's deadline starts when it is accepted, whatever pace a
// client keeps; connections beyond the slots wait in a bounded queue; and while
// some wait, idle connections and slow request heads give their slots up first,
// so cheap requests are answered within a second or two under load.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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

struct TlsContextFree {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// A server context for the PEM certificate chain and key; throws
// std::runtime_error naming the file that cannot be used.
TlsContext makeServerTlsContext(const std::filesystem::path &certPath,
                                const std::filesystem::path &keyPath);

class BoundedServer;

// The threads that serve accepted connections, for any number of servers,
// and the queue of accepted connections waiting for one of them.
class ConnectionSlots {
public:
    // `slots` threads; at most `maxWaiting` connections wait for them. When
    // the queue is full, waiting connections that have sent nothing for
    // `idleUnderLoad` are closed to make room, else the new one is.
    ConnectionSlots(std::size_t slots, std::size_t maxWaiting,
                    std::chrono::milliseconds idleUnderLoad);
    ~ConnectionSlots();
    ConnectionSlots(const ConnectionSlots &) = delete;
    ConnectionSlots &operator=(const ConnectionSlots &) = delete;

    // Closes what still waits and joins the threads once their connections
    // end. Safe to call more than once.
    void shutdown();

    // True while accepted connections wait for a slot.
    bool underLoad() const;

private:
    friend class BoundedServer;
    struct Waiting {
        BoundedServer *server;
        int socket;
        std::chrono::steady_clock::time_point acceptedAt;
    };
    void admit(BoundedServer &server, int socket);
    void work();

    std::size_t maxWaiting_;
    std::chrono::milliseconds idleUnderLoad_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Waiting> waiting_;
    bool down_ = false;
    std::vector<std::thread> threads_;
};

class BoundedServer : public httplib::Server {
public:
    // Plain HTTP, its connections served by `slots`.
    BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots);
    // HTTPS with the PEM certificate and key; throws std::runtime_error naming
    // the file that cannot be used.
    BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots,
                  const std::filesystem::path &certPath, const std::filesystem::path &keyPath);

    // Binds `port` (0: any free one) on `host` without sharing it with
    // another listener; returns the port, throws std::runtime_error with the
    // reason when it is taken or cannot be bound.
    int bindExclusive(const std::string &host, int port, const char *what);

private:
    friend class ConnectionSlots;
    // Called by the library on its listening thread for each accepted
    // connection: hands it to the slots' queue and returns at once.
    bool process_and_close_socket(socket_t sock) override;
    // Serves one connection on a slot thread, then closes it.
    void serve(int socket, std::chrono::steady_clock::time_point acceptedAt);

    ConnectionLimits limits_;
    ConnectionSlots &slots_;
    TlsContext tls_;
};

// Asks the connection serving the current request to close once the reply is
// sent, as when a body was refused without being read. Only on the thread
// running a handler.
void closeAfterReply(httplib::Response &res);

// The socket of the connection serving the current request, or -1 on a thread
// that runs no handler. It stays open until the handler returns.
int currentSocket();

// When the request this thread serves began: its connection's acceptance for
// the first request, the arrival of its first byte for a later one.
std::chrono::steady_clock::time_point currentRequestStart();

// Why a request's body framing is ambiguous, as in request smuggling: both
// Content-Length and Transfer-Encoding, differing or malformed Content-Length
// values, a transfer coding other than chunked, or a body on a method whose
// body is never read (GET, HEAD, ...). Empty when it is sound.
std::string framingError(const httplib::Request &req);

} // namespace localocr
