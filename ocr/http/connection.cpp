/*
 * Opens a TCP connection and optionally TLS over it, then reads and writes with per-call
 * time-outs, on a non-blocking socket waited on with poll(). Connect attempts over all resolved
 * addresses share one deadline; the TLS handshake, each read and each write-wait are bounded by
 * the read time-out. Failures surface as HttpError with socket-style messages. Every OpenSSL call
 * that may write runs under SigpipeBlock. peerGone_ records that the peer closed or reset, so the
 * destructor skips close_notify and isIdle refuses reuse.
 */
#include "ocr/http/connection.h"

#include "ocr/http/httpclient.h"
#include "ocr/http/socketerror.h"

#include <QStringList>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http {

namespace {

using Clock = std::chrono::steady_clock;

// The cipher list the program asks for; OpenSSL 3 simply leaves out the parts it no longer has (RC4).
const char kCipherList[] = "AES:ALL:!aNULL:!eNULL:+RC4:@STRENGTH";

// Shared by handshake and read waits that run out of time.
const QString kReadTimedOut = QStringLiteral("Read timed out.");

// OpenSSL writes to its socket with write(), which raises SIGPIPE on a connection the peer has reset.
// Blocks the signal for the calling thread and swallows one raised meanwhile.
class SigpipeBlock {
public:
    // Records whether SIGPIPE was already pending before blocking, so the destructor removes only
    // signals raised while the guard was held.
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
            // A zero timespec makes sigtimedwait a non-blocking check; each SIGPIPE raised during
            // the guard is taken off here, so restoring the old mask cannot deliver it. The loop
            // ends when sigtimedwait returns -1.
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

// Milliseconds left until the deadline, for poll(); -1 without a deadline.
int remainingMs(const std::optional<Clock::time_point> &deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // A passed deadline yields 0, not a negative count: poll() would read -5 as wait forever.
    return left > 0 ? int(left) : 0;
}

// poll() on one descriptor, restarted after signals; returns poll's revents, 0 when the time ran out.
short pollOne(int fd, short events, int timeoutMs)
{
    std::optional<Clock::time_point> deadline;
    // A time-out of 0 or less means wait without limit. The deadline is fixed once, so a signal
    // does not extend the total wait: 15000 ms interrupted at 4000 ms resumes with about 11000.
    if (timeoutMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, timeoutMs > 0 ? remainingMs(deadline) : -1);
        if (n > 0)
            return p.revents;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

QString openSslErrors()
{
    QStringList texts;
    // Drains the calling thread's OpenSSL error queue, so the returned text is empty when nothing
    // was queued.
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        texts.append(QString::fromLatin1(text));
    }
    return texts.join(QStringLiteral("\r\n"));
}

HttpError tlsHandshakeError(const QString &description)
{
    return HttpError(QStringLiteral("Error connecting with SSL.\r\n") + description);
}

bool isIpLiteral(const QByteArray &host)
{
    // Sized for an IPv6 address, which also holds an IPv4 one.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.constData(), address) == 1 || inet_pton(AF_INET6, host.constData(), address) == 1;
}

// Connects one resolved address; returns the socket, or -1 with errno set.
int connectAddress(const addrinfo &address, const std::optional<Clock::time_point> &deadline, bool &timedOut)
{
    // Non-blocking, so that the connect below can be bounded by poll() against the deadline.
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return fd;
    int error = errno;
    // Only a connect still in progress is waited for; any other error goes straight to the close
    // below.
    if (error == EINPROGRESS) {
        for (;;) {
            pollfd p{fd, POLLOUT, 0};
            // Without a deadline remainingMs gives -1 and poll() waits as long as the system lets
            // the connect run.
            const int n = ::poll(&p, 1, remainingMs(deadline));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0) {
                timedOut = true;
                error = ETIMEDOUT;
                break;
            }
            socklen_t size = sizeof error;
            // SO_ERROR carries the outcome of the pending connect: 0 means connected.
            if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
                error = errno;
            if (error == 0)
                return fd;
            break;
        }
    }
    ::close(fd);
    // Set after close() so close cannot overwrite the connect error the caller reads.
    errno = error;
    return -1;
}

} // namespace

Connection::Connection(int fd, QByteArray host, int port)
    : fd_(fd), host_(std::move(host)), port_(port)
{
}

Connection::~Connection()
{
    if (ssl_) {
        // SSL_shutdown writes close_notify, which could raise SIGPIPE on a reset socket.
        SigpipeBlock block;
        if (!peerGone_)
            SSL_shutdown(ssl_); // one close_notify, never waiting for the peer's
        SSL_free(ssl_);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

std::unique_ptr<Connection> Connection::open(const QByteArray &host, int port, const ConnectOptions &options)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const int resolved = ::getaddrinfo(host.constData(), QByteArray::number(port).constData(), &hints, &addresses);
    if (resolved != 0)
        throw HttpError(socketErrorMessage(winsockCodeFromResolver(resolved, errno)));
    // Frees the address list on every return and throw below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(addresses, &::freeaddrinfo);

    // Resolving is not bounded by the connect time-out; the connect attempts together are.
    std::optional<Clock::time_point> deadline;
    // One deadline for all addresses together, so a host resolving to several unreachable ones
    // still fails within the connect time-out.
    if (options.connectTimeoutMs > 0)
        deadline = Clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
    int fd = -1;
    // Each failed address overwrites it, so the message names the error of the last address tried.
    int lastError = ECONNREFUSED;
    for (const addrinfo *address = addresses; address && fd < 0; address = address->ai_next) {
        bool timedOut = false;
        fd = connectAddress(*address, deadline, timedOut);
        // Once the deadline has passed, further addresses would get 0 ms, so the whole connect
        // fails here instead.
        if (fd < 0 && timedOut && deadline)
            throw HttpError(QStringLiteral("Connect timed out."));
        if (fd < 0)
            lastError = errno;
    }
    if (fd < 0)
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(lastError)));

    // Each request goes out in one write; Nagle would only hold back the last handshake flight.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::unique_ptr<Connection> connection(new Connection(fd, host, port));
    // The handshake's waits use the read time-out; a failed handshake throws, and the half-built
    // connection is destroyed with it.
    if (options.tls)
        connection->startTls(options.tls, options.readTimeoutMs);
    return connection;
}

// Builds a client context to be shared by connections, freed with SSL_CTX_free by the last owner.
// Peers are verified against the system store plus the optional extra CA file. Throws HttpError
// when the library or context cannot be set up, or the extra file does not load.
std::shared_ptr<SSL_CTX> makeTlsContext(const QString &caFile)
{
    if (OPENSSL_init_ssl(0, nullptr) != 1)
        throw HttpError(QStringLiteral("Could not load SSL library."));
    // Clears stale entries so openSslErrors reports only this setup's failures.
    ERR_clear_error();
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    if (!context)
        throw tlsHandshakeError(openSslErrors());
    SSL_CTX *ctx = context.get();
    if (SSL_CTX_set_cipher_list(ctx, kCipherList) != 1)
        ERR_clear_error(); // nothing of the list is available: keep the library's default ciphers
    // Servers often close without close_notify; bodies with a length or chunks still detect truncation.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // With a null callback, a certificate that fails verification fails the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1)
        ERR_clear_error(); // no system store: only the extra file can vouch for a server
    if (!caFile.isEmpty() && SSL_CTX_load_verify_locations(ctx, caFile.toLocal8Bit().constData(), nullptr) != 1)
        throw tlsHandshakeError(openSslErrors());
    return context;
}

void Connection::startTls(std::shared_ptr<SSL_CTX> context, int readTimeoutMs)
{
    ctx_ = std::move(context);
    ERR_clear_error();
    ssl_ = SSL_new(ctx_.get());
    if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1)
        throw tlsHandshakeError(openSslErrors());
    // An IP-literal host is checked against the certificate's IP addresses and sent without SNI,
    // which carries only names. A name is checked without partial wildcards such as f*.example and
    // sent as SNI.
    if (isIpLiteral(host_)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.constData());
    } else {
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl_, host_.constData());
        SSL_set_tlsext_host_name(ssl_, host_.constData());
    }

    // The socket is non-blocking, so SSL_connect returns WANT_READ or WANT_WRITE until it can go
    // on; each wait gets the full read time-out, not a share of one total.
    for (;;) {
        ERR_clear_error();
        errno = 0;
        int result;
        {
            SigpipeBlock block;
            result = SSL_connect(ssl_);
        }
        if (result == 1)
            return;
        const int error = SSL_get_error(ssl_, result);
        // Saved before openSslErrors and the string calls below can change errno.
        const int savedErrno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, readTimeoutMs))
                throw tlsHandshakeError(kReadTimedOut);
            continue;
        }
        // The message takes OpenSSL's queue, plus the certificate check's reason when verification
        // failed; failing both, the socket error, and failing that, a closed connection.
        QString description = openSslErrors();
        const long verify = SSL_get_verify_result(ssl_);
        if (verify != X509_V_OK)
            description += QStringLiteral(" (%1)").arg(QString::fromLatin1(X509_verify_cert_error_string(verify)));
        if (description.isEmpty() && error == SSL_ERROR_SYSCALL && savedErrno != 0)
            description = winsockDescription(winsockCodeFromErrno(savedErrno));
        if (description.isEmpty())
            description = QStringLiteral("The server closed the connection during the handshake.");
        // Marks the peer gone so the destructor frees the session without sending close_notify.
        peerGone_ = true;
        throw tlsHandshakeError(description);
    }
}

bool Connection::wait(short events, int timeoutMs) const
{
    return pollOne(fd_, events, timeoutMs) != 0;
}

qint64 Connection::read(char *data, qint64 max, int timeoutMs)
{
    // Reads at most 1 MiB per call so the size fits SSL_read's int; returns 0 at end of stream.
    const int size = int(qMin<qint64>(max, 1 << 20));
    if (ssl_) {
        for (;;) {
            ERR_clear_error();
            errno = 0;
            int result;
            {
                SigpipeBlock block; // TLS 1.3 may answer key updates while reading
                result = SSL_read(ssl_, data, size);
            }
            if (result > 0)
                return result;
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs))
                    throw HttpError(kReadTimedOut);
                continue;
            }
            // Every outcome past here ends the session for reuse and for close_notify.
            peerGone_ = true;
            if (error == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (error == SSL_ERROR_SYSCALL && errno != 0)
                throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
            const QString description = openSslErrors();
            // A failure that queued no OpenSSL error and set no errno is taken as end of stream.
            if (description.isEmpty())
                return 0;
            throw HttpError(QStringLiteral("Error reading with SSL.\r\n") + description);
        }
    }
    for (;;) {
        const ssize_t got = ::recv(fd_, data, size_t(size), 0);
        if (got > 0)
            return got;
        if (got == 0) {
            peerGone_ = true;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            if (!wait(POLLIN, timeoutMs))
                throw HttpError(kReadTimedOut);
            continue;
        }
        // Only a reset marks the peer gone; other errors leave the destructor's behaviour
        // unchanged.
        peerGone_ = errno == ECONNRESET;
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

// Sends everything in chunks of at most 1 MiB, each blocked chunk waiting up to timeoutMs for the
// socket; throws HttpError on time-out or failure.
void Connection::write(const QByteArray &data, int timeoutMs)
{
    // A send that cannot go on within the read time-out fails as Winsock's send time-out would.
    const HttpError timedOut(socketErrorMessage(10060));
    qsizetype sent = 0;
    while (sent < data.size()) {
        const int size = int(qMin<qsizetype>(data.size() - sent, 1 << 20));
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            int result;
            {
                SigpipeBlock block;
                result = SSL_write(ssl_, data.constData() + sent, size);
            }
            if (result > 0) {
                sent += result;
                continue;
            }
            const int error = SSL_get_error(ssl_, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeoutMs))
                    throw timedOut;
                continue;
            }
            peerGone_ = true;
            if (error == SSL_ERROR_SYSCALL && errno != 0)
                throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
            throw HttpError(QStringLiteral("Error writing with SSL.\r\n") + openSslErrors());
        }
        // MSG_NOSIGNAL keeps the plain path from raising SIGPIPE, so it needs no SigpipeBlock.
        const ssize_t result = ::send(fd_, data.constData() + sent, size_t(size), MSG_NOSIGNAL);
        if (result >= 0) {
            sent += result;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN) {
            if (!wait(POLLOUT, timeoutMs))
                throw timedOut;
            continue;
        }
        // A broken pipe or reset marks the peer gone so no close_notify is attempted later.
        peerGone_ = errno == EPIPE || errno == ECONNRESET;
        throw HttpError(socketErrorMessage(winsockCodeFromErrno(errno)));
    }
}

bool Connection::isIdle() const
{
    // A connection is reusable only if it is open, not known closed by the peer, and holds no
    // unread decrypted bytes.
    if (fd_ < 0 || peerGone_ || (ssl_ && SSL_pending(ssl_) > 0))
        return false;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0; // readable here means closed, reset or unasked-for bytes
}

} // namespace http
