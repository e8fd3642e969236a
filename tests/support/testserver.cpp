/*
 * Runs scripted servers on loopback sockets. An acceptor thread polls a non-blocking listener in
 * short slices, gives each connection an index and a worker thread, and completes a TLS handshake
 * there when a context exists. The worker then runs the script against a Peer. A Peer reads
 * through Io, which waits in slices so that the shared stopping flag ends any wait, and it records
 * what it reads into State under the mutex. ClosedPort and StalledPort are separate helpers that
 * only bind a port, or bind it and fill its listen queue.
 */
#include "tests/support/testserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
// Every poll waits at most this long, so the stopping flag is checked at least every 20 ms.
// kMaxRequest caps buffered request bytes at 64 MiB.
constexpr int kSliceMs = 20;
constexpr qsizetype kMaxRequest = 64 * 1024 * 1024;

// Server threads never take SIGPIPE; a write to a vanished client just fails.
void blockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Returns 0 once the deadline has passed, so callers make a final non-blocking check rather than
// passing a negative timeout.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Reads back the port the kernel chose for a socket bound to port 0.
quint16 boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// Port 0 asks the kernel for any free loopback port. Callers add flags such as SOCK_NONBLOCK.
int boundSocket(int flags = 0)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    const sockaddr_in address = loopback(0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        throw std::runtime_error("test server: cannot bind a loopback socket");
    return fd;
}

} // namespace

// `received` gains one entry per accepted connection, so its size is the connection count and each
// position is a Peer's index. `requests`, `received` and `failures` are only touched under the
// mutex.
struct TestServer::State {
    std::atomic<bool> stopping{false};
    int listener = -1;
    SSL_CTX *tls = nullptr;
    Script script;
    std::thread acceptor;
    std::vector<std::thread> workers;

    mutable std::mutex mutex;
    std::condition_variable wake;
    QList<QByteArray> requests;
    QList<QByteArray> received;
    QStringList failures;

    ~State()
    {
        if (tls)
            SSL_CTX_free(tls);
    }
};

// The socket of one connection and, for TLS, its session.
struct Peer::Io {
    int fd = -1;
    SSL *ssl = nullptr;
    // Points to State's flag, so every wait on this connection ends when the server stops.
    const std::atomic<bool> *stopping = nullptr;

    ~Io()
    {
        if (ssl) {
            // An orderly TLS end sends close_notify before the socket is closed. reset() clears
            // ssl first so that this is skipped.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0)
            ::close(fd);
    }

    // Waits for the socket in slices so that a stopping server ends the wait. False on time-out or stop.
    bool wait(short events, Clock::time_point deadline) const
    {
        // The slice is min(20 ms, time left). With 50 ms left, polls run for 20, 20 and 10 ms, and
        // then one 0 ms poll, after which a still idle socket returns false. Any revents,
        // including error or hang-up, counts as ready.
        for (;;) {
            if (stopping->load())
                return false;
            const int slice = std::min(kSliceMs, msLeft(deadline));
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, slice);
            if (n > 0)
                return true;
            if (n < 0 && errno != EINTR)
                return false;
            if (n == 0 && slice == 0)
                return false;
        }
    }

    // >0 bytes read, 0 closed, -1 time-out, stop or error.
    int read(char *data, int size, Clock::time_point deadline)
    {
        for (;;) {
            if (fd < 0)
                return 0;
            if (ssl) {
                ERR_clear_error();
                const int n = SSL_read(ssl, data, size);
                if (n > 0)
                    return n;
                const int error = SSL_get_error(ssl, n);
                // The socket is non-blocking, so OpenSSL asks to wait for readability or
                // writability, which can differ from the operation being done, and the call is
                // then retried.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    if (!wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                        return -1;
                    continue;
                }
                // close_notify, a system-call error and a protocol error all count as the client
                // being gone (0). Other errors count as a failed read (-1).
                return error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL ? 0 : -1;
            }
            // recv returns 0 on an orderly close. EAGAIN means no data yet because the socket is
            // non-blocking.
            const ssize_t n = ::recv(fd, data, size_t(size), 0);
            if (n >= 0)
                return int(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                return 0; // reset counts as gone
            if (!wait(POLLIN, deadline))
                return -1;
        }
    }

    bool write(const QByteArray &bytes)
    {
        // One deadline covers the whole send, not each chunk.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kScriptWaitMs);
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            if (fd < 0)
                return false;
            // Chunks of at most 1 MiB keep the length within int, which SSL_write takes.
            const int size = int(std::min<qsizetype>(bytes.size() - sent, 1 << 20));
            if (ssl) {
                ERR_clear_error();
                const int n = SSL_write(ssl, bytes.constData() + sent, size);
                if (n > 0) {
                    sent += n;
                    continue;
                }
                const int error = SSL_get_error(ssl, n);
                if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    || !wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    return false;
                continue;
            }
            // MSG_NOSIGNAL, together with blockSigpipe, turns a write to a closed peer into an
            // error instead of a signal.
            const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(size), MSG_NOSIGNAL);
            if (n >= 0) {
                sent += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || !wait(POLLOUT, deadline))
                return false;
        }
        return true;
    }
};

Peer::Peer(TestServer &server, int index, std::unique_ptr<Io> io)
    : server_(server), index_(index), io_(std::move(io))
{
    if (io_->ssl) {
        // The worker builds a Peer only after SSL_accept has succeeded, so the SNI name the client
        // sent is already known here.
        if (const char *name = SSL_get_servername(io_->ssl, TLSEXT_NAMETYPE_host_name))
            serverName_ = name;
    }
}

Peer::~Peer() = default;

int Peer::fill(int timeoutMs)
{
    char data[16384];
    const int n = io_->read(data, sizeof data, Clock::now() + std::chrono::milliseconds(timeoutMs));
    if (n > 0) {
        // The bytes go both to pending_, which later reads consume, and to the connection's
        // permanent record in `received`.
        pending_.append(data, n);
        std::lock_guard lock(server_.state_->mutex);
        server_.state_->received[index_].append(data, n);
    }
    return n > 0 ? 1 : n;
}

// A request is one head plus exactly Content-Length body bytes. A missing or unparsable length
// counts as 0. For example, if the head ends at offset 60 with Content-Length 5, the first 69
// bytes are returned. Anything after them, such as a pipelined request, stays in pending_ for the
// next call.
QByteArray Peer::readRequest(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    qsizetype headEnd;
    while ((headEnd = pending_.indexOf("\r\n\r\n")) < 0) {
        // Checking the size before each fill stops a client that never sends an empty line from
        // growing pending_ past the cap.
        if (pending_.size() > kMaxRequest || fill(msLeft(deadline)) <= 0)
            return {};
    }
    const qsizetype bodyStart = headEnd + 4;
    const qsizetype length = requestHeader(pending_.left(bodyStart), "Content-Length").trimmed().toLongLong();
    if (length < 0 || length > kMaxRequest)
        return {};
    while (pending_.size() < bodyStart + length) {
        if (fill(msLeft(deadline)) <= 0)
            return {};
    }
    const QByteArray request = pending_.left(bodyStart + length);
    pending_.remove(0, request.size());
    std::lock_guard lock(server_.state_->mutex);
    server_.state_->requests.append(request);
    return request;
}

// Reads only when nothing is buffered, and then hands over everything buffered, including
// leftovers from readRequest.
QByteArray Peer::readSome(int timeoutMs)
{
    if (pending_.isEmpty())
        fill(timeoutMs);
    QByteArray bytes;
    bytes.swap(pending_);
    return bytes;
}

bool Peer::waitForClose(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int result = fill(msLeft(deadline));
        if (result == 0)
            return true;
        if (result < 0)
            return false;
        // fill has already recorded the bytes in `received`. Clearing pending_ only keeps this
        // buffer from growing without limit.
        if (pending_.size() > kMaxRequest)
            pending_.clear();
    }
}

bool Peer::send(const QByteArray &bytes)
{
    return io_->write(bytes);
}

void Peer::pause(int ms)
{
    TestServer::State &state = *server_.state_;
    std::unique_lock lock(state.mutex);
    // The predicate re-checks stopping under the mutex. The destructor sets it under the same
    // mutex before notifying, so a pause cannot miss the wake-up.
    state.wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return state.stopping.load(); });
}

void Peer::reset()
{
    if (io_->fd < 0)
        return;
    // A zero linger time makes close send a TCP reset instead of a FIN.
    const linger abortive{1, 0};
    setsockopt(io_->fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    if (io_->ssl) {
        // The TLS session is freed without SSL_shutdown, so no close_notify goes out. Setting fd
        // to -1 makes later reads return 0, makes sends fail, and keeps Io's destructor from
        // closing the descriptor again.
        SSL_free(io_->ssl);
        io_->ssl = nullptr;
    }
    ::close(io_->fd);
    io_->fd = -1;
}

TestServer::TestServer(Script script)
{
    start(std::move(script), nullptr);
}

TestServer::TestServer(Script script, std::shared_ptr<const TlsIdentity> identity)
{
    start(std::move(script), std::move(identity));
}

void TestServer::start(Script script, std::shared_ptr<const TlsIdentity> identity)
{
    // TLS setup and binding throw before any thread starts, so a failed constructor leaves no
    // thread running.
    state_ = std::make_shared<State>();
    state_->script = std::move(script);
    if (identity) {
        state_->tls = SSL_CTX_new(TLS_server_method());
        if (!state_->tls || SSL_CTX_use_certificate(state_->tls, identity->certificate()) != 1
            || SSL_CTX_use_PrivateKey(state_->tls, identity->key()) != 1)
            throw std::runtime_error("test server: cannot set up TLS");
    }
    // The listener is non-blocking, so accept4 cannot block if a connection that poll reported is
    // already gone.
    state_->listener = boundSocket(SOCK_NONBLOCK);
    if (::listen(state_->listener, 64) != 0)
        throw std::runtime_error("test server: listen failed");
    port_ = boundPort(state_->listener);

    state_->acceptor = std::thread([this] {
        blockSigpipe();
        State &state = *state_;
        while (!state.stopping.load()) {
            pollfd p{state.listener, POLLIN, 0};
            if (::poll(&p, 1, kSliceMs) <= 0)
                continue;
            // Accepted sockets are non-blocking, which the EAGAIN and WANT_READ paths in Io rely
            // on.
            const int fd = ::accept4(state.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int on = 1; // small scripted writes go out at once
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            int index;
            {
                // The index is given and the slot added under the lock, so connectionCount
                // includes the connection at once, even if its TLS handshake later fails.
                std::lock_guard lock(state.mutex);
                index = int(state.received.size());
                state.received.append(QByteArray());
            }
            state.workers.emplace_back([this, fd, index] {
                blockSigpipe();
                State &state = *state_;
                auto io = std::make_unique<Peer::Io>();
                io->fd = fd;
                io->stopping = &state.stopping;
                if (state.tls) {
                    io->ssl = SSL_new(state.tls);
                    SSL_set_fd(io->ssl, fd);
                    // The handshake is bounded by kScriptWaitMs and by the stopping flag through
                    // wait. On failure, the OpenSSL error text, or a default message, is recorded.
                    // Returning destroys io, which closes the socket, and the script never runs
                    // for that connection.
                    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kScriptWaitMs);
                    for (;;) {
                        ERR_clear_error();
                        const int result = SSL_accept(io->ssl);
                        if (result == 1)
                            break;
                        const int error = SSL_get_error(io->ssl, result);
                        if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                            && io->wait(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                            continue;
                        char text[256] = "handshake did not complete";
                        if (const unsigned long code = ERR_get_error())
                            ERR_error_string_n(code, text, sizeof text);
                        std::lock_guard lock(state.mutex);
                        state.failures.append(QString::fromLatin1(text));
                        SSL_free(io->ssl);
                        io->ssl = nullptr;
                        return;
                    }
                }
                Peer peer(*this, index, std::move(io));
                try {
                    state.script(peer);
                } catch (...) {
                    // A script that throws just ends its connection.
                }
            });
        }
    });
}

TestServer::~TestServer()
{
    {
        // stopping is set under the mutex so that a Peer::pause checking its predicate cannot miss
        // the notify_all that follows.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    // The acceptor is joined before the workers are walked, because only the acceptor adds to
    // `workers`.
    state_->acceptor.join();
    for (std::thread &worker : state_->workers)
        worker.join();
    ::close(state_->listener);
}

QString TestServer::url(const QString &path) const
{
    return url(QStringLiteral("127.0.0.1"), path);
}

QString TestServer::url(const QString &host, const QString &path) const
{
    return QStringLiteral("%1://%2:%3%4").arg(state_->tls ? "https" : "http", host).arg(port_).arg(path);
}

QList<QByteArray> TestServer::requests() const
{
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

QByteArray TestServer::received(int connection) const
{
    std::lock_guard lock(state_->mutex);
    return state_->received.value(connection);
}

int TestServer::connectionCount() const
{
    std::lock_guard lock(state_->mutex);
    return int(state_->received.size());
}

QStringList TestServer::handshakeFailures() const
{
    std::lock_guard lock(state_->mutex);
    return state_->failures;
}

QByteArray reply(int status, const QByteArray &reason, const QByteArray &body, const QByteArrayList &headers)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    for (const QByteArray &header : headers)
        bytes += header + "\r\n";
    // Content-Length is always added, after the extra headers and computed from the body.
    // reply(404, "Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n".
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    return bytes + body;
}

TestServer::Script answerOnce(const QByteArray &response)
{
    // After one send the script returns, and the worker destroys the Peer, which closes the
    // connection.
    return [response](Peer &peer) {
        if (!peer.readRequest().isEmpty())
            peer.send(response);
    };
}

TestServer::Script serveRequests(std::function<QByteArray(const QByteArray &request)> answer)
{
    // Stops at the first empty read, meaning the client closed or the wait ran out, or at the
    // first failed send. Either ends the connection.
    return [answer = std::move(answer)](Peer &peer) {
        for (;;) {
            const QByteArray request = peer.readRequest();
            if (request.isEmpty() || !peer.send(answer(request)))
                return;
        }
    };
}

QByteArray requestLine(const QByteArray &request)
{
    return request.left(request.indexOf("\r\n"));
}

QByteArray requestHeader(const QByteArray &request, const QByteArray &name)
{
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    const QByteArrayList lines = request.left(headEnd < 0 ? request.size() : headEnd).split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).endsWith('\r') ? lines.at(i).chopped(1) : lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // The first matching name wins, compared without regard to case. The value is trimmed. A
        // missing header gives an empty array.
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

QByteArray requestBody(const QByteArray &request)
{
    const qsizetype headEnd = request.indexOf("\r\n\r\n");
    // Everything after the first empty line. Input with no empty line has no body.
    return headEnd < 0 ? QByteArray() : request.mid(headEnd + 4);
}

// The socket is bound but never listens, so connects to the port are refused while fd_ keeps the
// port taken.
ClosedPort::ClosedPort() : fd_(boundSocket()), port_(boundPort(fd_))
{
}

ClosedPort::~ClosedPort()
{
    ::close(fd_);
}

StalledPort::StalledPort()
{
    listener_ = boundSocket();
    port_ = boundPort(listener_);
    ::listen(listener_, 0);
    // Connect until one hangs: from then on the queue is full and nobody accepts.
    const sockaddr_in address = loopback(port_);
    // Each connect is non-blocking. One that completes within 200 ms is kept as a filler. The
    // first one still pending after 200 ms shows that the queue is full, which makes the port
    // usable. A connect that fails outright leaves usable_ false. At most 16 attempts are made.
    for (int i = 0; i < 16 && !usable_; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        bool pending = !connected && errno == EINPROGRESS;
        if (pending) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) > 0) {
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
                connected = error == 0;
                pending = false;
            }
        }
        if (connected) {
            fillers_.append(fd);
            continue;
        }
        ::close(fd);
        usable_ = pending;
        break;
    }
}

StalledPort::~StalledPort()
{
    // Closing the fillers and the listener frees the queue and the port.
    for (const int fd : fillers_)
        ::close(fd);
    ::close(listener_);
}

} // namespace testsupport
