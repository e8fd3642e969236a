#pragma once
// An HTTP or HTTPS server whose connections are bounded in time and number:
// every connection's deadline starts when it is accepted, whatever pace a
// client keeps; connections beyond the slots wait in a bounded queue; and while
// some wait, idle connections and slow request heads give their slots up first,
// so cheap requests are answered within a second or two under load.
#include "service/http/stream.h"
#include "service/http/tls.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace localocr {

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

    // Closes what still waits, ends the waits for a client's data (an upload
    // still arriving is refused, see BoundedStream) and joins the threads once
    // their connections end. Safe to call more than once.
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
    std::atomic<bool> draining_{false};
    std::vector<std::thread> threads_;
};

class BoundedServer : public httplib::Server {
public:
    // Plain HTTP, its connections served by `slots`.
    BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots);
    // HTTPS with `tls` (see makeServerTlsContext()).
    BoundedServer(const ConnectionLimits &limits, ConnectionSlots &slots, TlsContext tls);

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

} // namespace localocr
