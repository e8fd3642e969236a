#include "http/tlsstream.h"

#include "http/socketerror.h"

#include <QStringList>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>

namespace http {

namespace {

// The cipher list the program asks for; OpenSSL 3 simply leaves out the parts it no longer has (RC4).
const char kCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

// OpenSSL writes to its socket with write(), which raises SIGPIPE on a connection the peer has reset.
// Blocks the signal for the calling thread and swallows one raised meanwhile.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeBlock()
    {
        const int savedErrno = errno; // the caller still needs the error of the guarded call
        if (!wasPending_) {
            const timespec zero{};
            while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = savedErrno;
    }
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

QString openSslErrors()
{
    QStringList texts;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        texts.append(QString::fromLatin1(text));
    }
    return texts.join(QStringLiteral("\r\n"));
}

HttpError handshakeError(const QString &description)
{
    return HttpError(QStringLiteral("Error connecting with SSL.\r\n") + description);
}

bool isIpLiteral(const QByteArray &host)
{
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

} // namespace

std::shared_ptr<SSL_CTX> makeTlsContext(const QString &caFile)
{
    if (OPENSSL_init_ssl(0, nullptr) != 1)
        throw HttpError(QStringLiteral("Could not load SSL library."));
    ERR_clear_error();
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        throw handshakeError(openSslErrors());
    SSL_CTX *ctx = context.get();
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1)
        ERR_clear_error(); // nothing of the list is available: keep the library's default ciphers
    // Servers often close without close_notify; bodies with a length or chunks still detect truncation.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        ERR_clear_error(); // no system store: only the extra file can vouch for a server
    if (!caFile.isEmpty() && SSL_CTX_load_verify_locations(ctx, caFile.toLocal8Bit().constData(), nullptr) != 1)
        throw handshakeError(openSslErrors());
    return context;
}

void TlsStream::SslFree::operator()(SSL *ssl) const
{
    SSL_free(ssl);
}

TlsStream::TlsStream(Socket socket, std::shared_ptr<SSL_CTX> context, const QByteArray &host, int readTimeoutMs)
    : socket_(std::move(socket)), context_(std::move(context))
{
    ERR_clear_error();
    ssl_.reset(SSL_new(context_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.fd()) != 1)
        throw handshakeError(openSslErrors());
    if (isIpLiteral(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.constData());
    } else {
        SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_.get(), host.constData());
        SSL_set_tlsext_host_name(ssl_.get(), host.constData());
    }
    run(Call::Handshake, &SSL_connect, readTimeoutMs);
}

TlsStream::~TlsStream()
{
    if (!peerGone_) {
        SigpipeBlock block;
        SSL_shutdown(ssl_.get()); // one close_notify, never waiting for the peer's
    }
}

// Every OpenSSL call on the session goes through here: SIGPIPE held off, the socket waited for within
// timeoutMs whenever the library wants it readable or writable, and a failure put in the words of the
// call. Returns the call's positive result, or 0 for a read at the end of the stream.
int TlsStream::run(Call call, const std::function<int(SSL *)> &operation, int timeoutMs)
{
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int result;
        {
            SigpipeBlock block;
            result = operation(ssl_.get());
        }
        if (result > 0)
            return result;
        const int error = SSL_get_error(ssl_.get(), result);
        const int savedErrno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (waitFor(socket_.fd(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs))
                continue;
            switch (call) {
            case Call::Handshake:
                throw handshakeError(readTimedOut().message());
            case Call::Read:
                throw readTimedOut();
            case Call::Write:
                throw sendTimedOut();
            }
        }
        peerGone_ = true;
        if (call == Call::Handshake) {
            QString description = openSslErrors();
            const long verify = SSL_get_verify_result(ssl_.get());
            if (verify != X509_V_OK)
                description += QStringLiteral(" (%1)").arg(QString::fromLatin1(X509_verify_cert_error_string(verify)));
            if (description.isEmpty() && error == SSL_ERROR_SYSCALL && savedErrno != 0)
                description = winsockDescription(winsockCodeFromErrno(savedErrno));
            if (description.isEmpty())
                description = QStringLiteral("The server closed the connection during the handshake.");
            throw handshakeError(description);
        }
        if (call == Call::Read && error == SSL_ERROR_ZERO_RETURN)
            return 0;
        if (error == SSL_ERROR_SYSCALL && savedErrno != 0)
            throw HttpError(socketErrorMessage(winsockCodeFromErrno(savedErrno)));
        const QString description = openSslErrors();
        if (call == Call::Read) {
            if (description.isEmpty())
                return 0;
            throw HttpError(QStringLiteral("Error reading with SSL.\r\n") + description);
        }
        throw HttpError(QStringLiteral("Error writing with SSL.\r\n") + description);
    }
}

qint64 TlsStream::read(char *data, qint64 max, int timeoutMs)
{
    const int size = int(qMin<qint64>(max, 1 << 20));
    // Reading goes through the guard as well: TLS 1.3 may answer key updates while reading.
    return run(Call::Read, [&](SSL *ssl) { return SSL_read(ssl, data, size); }, timeoutMs);
}

void TlsStream::write(const QByteArray &data, int timeoutMs)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        const int size = int(qMin<qsizetype>(data.size() - sent, 1 << 20));
        sent += run(Call::Write, [&](SSL *ssl) { return SSL_write(ssl, data.constData() + sent, size); }, timeoutMs);
    }
}

bool TlsStream::readable()
{
    if (SSL_pending(ssl_.get()) > 0)
        return true;
    pollfd p{socket_.fd(), POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

} // namespace http
