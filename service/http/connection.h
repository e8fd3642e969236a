#pragma once
// An HTTP or HTTPS server whose connections are bounded in time: each
// request's head and body must arrive within one overall deadline, whatever
// pace a client keeps, so slow clients cannot hold a connection slot for long.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace localocr {

struct ConnectionLimits {
    std::chrono::milliseconds perRead{10000};    // one read or write may wait this long
    std::chrono::milliseconds perRequest{30000}; // head and body of one request together
    std::chrono::milliseconds keepAlive{2000};   // idle wait for the next request
};

class BoundedServer : public httplib::Server {
public:
    // Plain HTTP.
    explicit BoundedServer(const ConnectionLimits &limits);
    // HTTPS with the PEM certificate and key; throws std::runtime_error when
    // they cannot be used.
    BoundedServer(const ConnectionLimits &limits, const std::filesystem::path &certPath,
                  const std::filesystem::path &keyPath);
    ~BoundedServer() override;

    // Binds `port` (0: any free one) on `host` without sharing it with
    // another listener; returns the port, throws std::runtime_error with the
    // reason when it is taken or cannot be bound.
    int bindExclusive(const std::string &host, int port, const char *what);

private:
    bool process_and_close_socket(socket_t sock) override;

    ConnectionLimits limits_;
    SSL_CTX *tls_ = nullptr;
};

// Asks the connection serving the current request to close once the reply is
// sent, as when a body was refused without being read. Only on the thread
// running a handler.
void closeAfterReply(httplib::Response &res);

// The socket of the connection serving the current request, or -1 on a thread
// that runs no handler. It stays open until the handler returns.
int currentSocket();

} // namespace localocr
