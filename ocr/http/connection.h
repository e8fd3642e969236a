#pragma once
// One TCP connection, plain or TLS, with every wait bounded by a time-out.

#include "ocr/http/bytesource.h"

#include <QByteArray>
#include <QString>

#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace http {

// A client TLS context: the requested ciphers, peer verification against the system store plus caFile
// (extra trusted PEM certificates; empty for none). Loading the trust store is the slow part of a
// connection, so a client keeps its context while caFile stays the same. Throws HttpError.
std::shared_ptr<SSL_CTX> makeTlsContext(const QString &caFile);

struct ConnectOptions {
    int connectTimeoutMs = 0;     // bounds the TCP connect; 0: as long as the system lets it wait
    int readTimeoutMs = 0;        // bounds each wait for data, the TLS handshake included; 0: no limit
    std::shared_ptr<SSL_CTX> tls; // null for a plain connection
};

class Connection : public ByteSource {
public:
    // Resolves, connects and, for TLS, verifies the server. Throws HttpError with the program's texts.
    static std::unique_ptr<Connection> open(const QByteArray &host, int port, const ConnectOptions &options);
    ~Connection() override;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    qint64 read(char *data, qint64 max, int timeoutMs) override;
    void write(const QByteArray &data, int timeoutMs);

    const QByteArray &host() const { return host_; }
    int port() const { return port_; }
    bool tls() const { return ssl_ != nullptr; }
    // Still open with nothing waiting to be read, so fit for another request.
    bool isIdle() const;
    // The peer closed or reset the connection.
    bool peerGone() const { return peerGone_; }

private:
    Connection(int fd, QByteArray host, int port);
    void startTls(std::shared_ptr<SSL_CTX> context, int readTimeoutMs);
    bool wait(short events, int timeoutMs) const; // false when the time-out ran out

    int fd_ = -1;
    QByteArray host_;
    int port_ = 0;
    std::shared_ptr<SSL_CTX> ctx_;
    SSL *ssl_ = nullptr;
    bool peerGone_ = false;
};

} // namespace http
