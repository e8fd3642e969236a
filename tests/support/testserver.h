#pragma once
// Scripted HTTP/TLS test servers on 127.0.0.1 (ephemeral ports), plus loopback ports that refuse or stall.
//
//   testsupport::TestServer server(testsupport::answerOnce(testsupport::reply(200, "OK", "hello")));
//   http::HttpClient client(http::HttpClient::Transport::Plain);
//   EXPECT_EQ(client.get(server.url("/x")), "hello");
//   EXPECT_TRUE(server.requests().at(0).startsWith("GET /x HTTP/1.1\r\n"));
//
// Every accepted connection runs the script on its own thread; the server closes the connection when
// the script returns. Each wait inside a script is bounded (kScriptWaitMs unless given), and the
// destructor stops waiting scripts and joins them, so a test never hangs on its server.

#include "tests/support/tlsidentity.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace testsupport {

inline constexpr int kScriptWaitMs = 5000;

class TestServer;

// One accepted connection as the script sees it. Everything read is recorded on the server.
class Peer {
public:
    // One request: the head up to its empty line plus a Content-Length body. Empty when the client
    // closed or the wait ran out first.
    QByteArray readRequest(int timeoutMs = kScriptWaitMs);
    // Whatever arrives within the wait (at least one byte unless the client closed or time ran out).
    QByteArray readSome(int timeoutMs = kScriptWaitMs);
    // Reads and records until the client closes; true when it did within the wait.
    bool waitForClose(int timeoutMs = kScriptWaitMs);
    // Sends all bytes; false when the client has gone.
    bool send(const QByteArray &bytes);
    // Sleeps; returns early when the server is being destroyed.
    void pause(int ms);
    // Closes at once with a TCP reset instead of an orderly close.
    void reset();

    int index() const { return index_; }               // 0 for the first connection of the server
    QByteArray serverName() const { return serverName_; } // the name the TLS client sent (SNI), if any

private:
    friend class TestServer;
    struct Io;
    Peer(TestServer &server, int index, std::unique_ptr<Io> io);
    ~Peer();
    int fill(int timeoutMs); // reads more into pending_: 1 data, 0 the client closed, -1 time-out or stop

    TestServer &server_;
    int index_;
    std::unique_ptr<Io> io_;
    QByteArray pending_;
    QByteArray serverName_;
};

class TestServer {
public:
    using Script = std::function<void(Peer &)>;

    explicit TestServer(Script script);                                         // plain TCP
    TestServer(Script script, std::shared_ptr<const TlsIdentity> identity);      // TLS
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by the path.
    QString url(const QString &path = QStringLiteral("/")) const;
    // Same with another host name for the loopback address, e.g. "localhost".
    QString url(const QString &host, const QString &path) const;

    QList<QByteArray> requests() const;  // every request read by readRequest, in arrival order
    QByteArray received(int connection) const; // all bytes that scripts read on that connection
    int connectionCount() const;         // connections accepted so far
    QStringList handshakeFailures() const; // TLS handshakes that failed on the server side

private:
    friend class Peer;
    struct State;
    void start(Script script, std::shared_ptr<const TlsIdentity> identity);
    std::shared_ptr<State> state_;
    quint16 port_ = 0;
};

// "HTTP/1.1 <status> <reason>", the extra header lines, "Content-Length", the empty line, the body.
QByteArray reply(int status, const QByteArray &reason, const QByteArray &body = {},
                 const QByteArrayList &headers = {});
// Reads one request, sends the bytes, closes.
TestServer::Script answerOnce(const QByteArray &response);
// Answers every request of a connection until the client closes it (keep-alive).
TestServer::Script serveRequests(std::function<QByteArray(const QByteArray &request)> answer);

// Pieces of a recorded request.
QByteArray requestLine(const QByteArray &request);
QByteArray requestHeader(const QByteArray &request, const QByteArray &name); // first match, no case
QByteArray requestBody(const QByteArray &request);

// A loopback port that is bound but not listening: every connect to it is refused.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    quint16 port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

// A loopback port whose accept queue is full, so a new connect to it waits until it times out.
// usable() is false when the kernel would complete connects anyway (skip the test then).
class StalledPort {
public:
    StalledPort();
    ~StalledPort();
    quint16 port() const { return port_; }
    bool usable() const { return usable_; }

private:
    int listener_ = -1;
    QList<int> fillers_;
    quint16 port_ = 0;
    bool usable_ = false;
};

} // namespace testsupport
