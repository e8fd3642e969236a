/*
 * Serves HTTP connections on a fixed pool of slot threads fed by a bounded queue of accepted
 * sockets. The library's listening thread only calls admit(), through process_and_close_socket().
 * A slot thread later takes the socket in work() and runs serve() to the end of the connection.
 * mutex_ guards the queue and down_. draining_ is read by the streams being served, so shutdown()
 * can cut their waits for client data short. serve() times each connection from when it was
 * accepted, so time spent waiting in the queue counts against its limits.
 */
#include "service/http/connection.h"

#include "service/http/framing.h"
#include "service/http/requestcontext.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace localocr {

namespace {

using Clock = std::chrono::steady_clock;

// A loopback client sending a refused body is drained at most this much, so
// it gets to read the reply instead of a reset.
constexpr std::size_t kDrainMax = 16u * 1024 * 1024;

// Every Content-Length and Transfer-Encoding value is collected, not only the first, so
// framingError() can see duplicates and conflicts.
BodyFraming framingOf(const httplib::Request &req)
{
    BodyFraming framing{req.method, {}, {}};
    for (std::size_t i = 0, n = req.get_header_value_count("Content-Length"); i < n; ++i)
        framing.contentLengths.push_back(req.get_header_value("Content-Length", i));
    for (std::size_t i = 0, n = req.get_header_value_count("Transfer-Encoding"); i < n; ++i)
        framing.transferEncodings.push_back(req.get_header_value("Transfer-Encoding", i));
    return framing;
}

} // namespace

ConnectionSlots::ConnectionSlots(std::size_t slots, std::size_t maxWaiting,
                                 std::chrono::milliseconds idleUnderLoad)
    : maxWaiting_(maxWaiting), idleUnderLoad_(idleUnderLoad)
{
    // Each thread blocks in work() until a connection is queued or shutdown begins.
    for (std::size_t i = 0; i < slots; ++i) threads_.emplace_back([this] { work(); });
}

ConnectionSlots::~ConnectionSlots()
{
    shutdown();
}

void ConnectionSlots::shutdown()
{
    // This is set before taking the lock, so streams already being served see it without waiting
    // on the mutex.
    draining_ = true;
    std::deque<Waiting> left;
    {
        const std::lock_guard lock(mutex_);
        // A later call, such as the destructor's after an explicit shutdown(), returns here.
        if (down_ && threads_.empty()) return;
        down_ = true;
        // Waiting sockets are taken out under the lock and closed outside it, without any reply.
        left.swap(waiting_);
    }
    // Idle workers wake and find the queue empty, and down_ keeps admit() from refilling it, so
    // they return.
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
        // Eviction runs only when the queue is full. With idleUnderLoad 2000 ms, a socket queued
        // for 3 s with nothing readable is closed.
        if (!down_ && waiting_.size() >= maxWaiting_) {
            // Full: connections that have waited a while without sending a
            // byte make room first.
            std::erase_if(waiting_, [&](const Waiting &w) {
                if (now - w.acceptedAt < idleUnderLoad_) return false;
                pollfd p{w.socket, POLLIN, 0};
                // Any event (data, hangup, error) keeps the socket queued; only one with no event
                // at all is evicted.
                if (::poll(&p, 1, 0) != 0) return false;
                ::close(w.socket);
                return true;
            });
        }
        // Still full, or shutting down: the new socket is closed below.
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
            // Workers exit only with an empty queue, so a queued connection is served even if
            // down_ is set meanwhile.
            if (waiting_.empty()) return;
            next = waiting_.front();
            waiting_.pop_front();
        }
        // This runs outside the lock so admit() and other slots proceed; serve() closes the
        // socket.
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
    // Each connection is handed straight to admit() on the listening thread, instead of to the
    // library's own thread pool.
    new_task_queue = [] { return new AdmitAtOnce; };
    // Checked before any route reads a body: a request whose length two
    // parsers could read differently is refused with its connection.
    set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
        // Returning Handled keeps the request from reaching any route, which would read its body.
        if (framingError(framingOf(req)).empty()) return HandlerResponse::Unhandled;
        res.status = 400;
        closeAfterReply(res);
        return HandlerResponse::Handled;
    });
}

BoundedServer::BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots,
                             TlsContext tls)
    : BoundedServer(limits, slots)
{
    tls_ = std::move(tls);
}

int BoundedServer::bindExclusive(const std::string &host, int port, const char *what)
{
    // errno is cleared so that a leftover value does not appear in the error message.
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
    // From here the slots own the socket: it is queued, or closed when the queue is full or
    // shutting down.
    slots_.admit(*this, sock);
    return true;
}

void BoundedServer::serve(int socket, Clock::time_point acceptedAt)
{
    // underLoad lets the stream shorten its waits while other connections are queued.
    BoundedStream connection(socket, tls_.get(), limits_, [this] { return slots_.underLoad(); },
                             slots_.draining_);
    // The first request's clock starts at acceptance, so queueing time counts against its limits.
    connection.startRequest(acceptedAt);
    bool ok = !tls_ || connection.handshake();
    bool refusedBody = false;
    // The loop stops after keep_alive_max_count_ requests, or once the listening socket is closed.
    for (size_t left = keep_alive_max_count_; ok && left > 0 && svr_sock_ != INVALID_SOCKET;
         --left) {
        if (left != keep_alive_max_count_) {
            // Each later request must arrive in time, and its clock restarts from its arrival.
            if (!connection.nextRequestArrives()) break;
            connection.startRequest(Clock::now());
        }
        const RequestScope request(socket, connection.requestStart());
        bool closed = false;
        // left == 1 marks the last request the connection may serve.
        ok = process_request(connection, left == 1, closed, nullptr);
        refusedBody = request.closeAfterReply();
        if (closed || refusedBody || connection.headRefused()) break;
    }
    // A refused body is drained up to 16 MiB, and a refused head up to kHeadBytesMax within 500
    // ms, so the client reads the reply. Otherwise the connection is closed at once.
    if (refusedBody)
        // A stopping service does not wait out a client that keeps its upload open.
        connection.close(kDrainMax, slots_.draining_ ? std::chrono::milliseconds(500)
                                                     : limits_.perRead);
    else if (connection.headRefused())
        connection.close(kHeadBytesMax, std::chrono::milliseconds(500));
    else
        connection.close(0, std::chrono::milliseconds(0));
}

} // namespace localocr
