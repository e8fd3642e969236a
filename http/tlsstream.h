#pragma once
// A TLS client session over a connected socket (OpenSSL).

#include "http/socketstream.h"

#include <QString>

#include <functional>
#include <memory>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace http {

// A client TLS context: the requested ciphers, peer verification against the system store plus caFile
// (extra trusted PEM certificates; empty for none). Loading the trust store is the slow part of a
// connection, so a client keeps its context while caFile stays the same. Throws HttpError.
std::shared_ptr<SSL_CTX> makeTlsContext(const QString &caFile);

class TlsStream : public Stream {
public:
    // Runs the handshake over socket and verifies that the server is host; every wait of the handshake
    // is bounded by readTimeoutMs. Throws "Error connecting with SSL." and the library's description.
    TlsStream(Socket socket, std::shared_ptr<SSL_CTX> context, const QByteArray &host, int readTimeoutMs);
    ~TlsStream() override;
    TlsStream(const TlsStream &) = delete;
    TlsStream &operator=(const TlsStream &) = delete;

    qint64 read(char *data, qint64 max, int timeoutMs) override;
    void write(const QByteArray &data, int timeoutMs) override;
    bool readable() override;
    bool peerGone() const override { return peerGone_; }

private:
    enum class Call { Handshake, Read, Write };
    int run(Call call, const std::function<int(SSL *)> &operation, int timeoutMs);

    struct SslFree {
        void operator()(SSL *ssl) const;
    };

    // Declared in this order so the session is freed before its socket closes.
    Socket socket_;
    std::shared_ptr<SSL_CTX> context_;
    std::unique_ptr<SSL, SslFree> ssl_;
    bool peerGone_ = false;
};

} // namespace http
