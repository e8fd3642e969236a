// When a connection is kept, reused, dropped or replaced.

#include "http/httpclient.h"
#include "http/socketstream.h"
#include "tests/support/memorynetwork.h"
#include "tests/support/testserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sys/socket.h>
#include <unistd.h>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// Selects the call that opens the connection in a Reuse case; callFirst turns each value into get,
// head or post.
enum class First { Get, Head, Post };

// One row of the reuse table: the raw bytes of the first reply, how the scripted connection ends
// after them, and whether the second GET is expected on connection 0 again.
struct ReuseCase {
    const char *name;
    First first;
    QByteArray firstReply;
    bool serverClosesAfterIt; // the reply runs to the close of the connection
    bool reused;              // the following GET goes over the same connection
};

// gtest prints a parameter with this overload, so a failing case shows its name and not the raw
// reply bytes.
void PrintTo(const ReuseCase &c, std::ostream *os)
{
    *os << c.name;
}

// Makes the first request and swallows HttpError, so the 404 and redirect rows still reach the
// second GET; which connection served it is checked afterwards through the network.
void callFirst(HttpClient &client, First first, const QString &url)
{
    try {
        switch (first) {
        case First::Get:
            client.get(url);
            break;
        case First::Head:
            client.head(url);
            break;
        case First::Post:
            client.post(url, {QStringLiteral("a=1")});
            break;
        }
    } catch (const HttpError &) {
        // Failure statuses take part too: their body has been read all the same.
    }
}

class Reuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(Reuse, FollowingGet)
{
    const ReuseCase &c = GetParam();
    // Holds the reply to the second GET. It is queued either behind the first reply on connection
    // 0 or as the only reply of the spare connection 1, so whichever connection the client uses
    // has it.
    const QByteArray second = reply(200, "OK", "second");
    // A server that closes after the first reply has nothing more to say on that connection.
    const MemoryScript first = c.serverClosesAfterIt ? MemoryScript{{c.firstReply}, MemoryScript::Then::Close}
                                                     : MemoryScript{{c.firstReply, second}};
    // Script 0 is the first connection and script 1 a spare. If the client reuses connection 0,
    // the spare is never opened and connectionCount stays 1.
    MemoryNetwork network({first, {{second}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    callFirst(client, c.first, QStringLiteral("http://h/1"));
    EXPECT_EQ(client.get(QStringLiteral("http://h/2")), "second");
    // Example http11Close: the client drops connection 0 itself and opens a second one, giving
    // count 2, requestConnections {0, 1} and closedByClient(0) true. This holds in
    // serverClosesAfterIt rows too, where the script closes first.
    EXPECT_EQ(network.connectionCount(), c.reused ? 1 : 2);
    EXPECT_EQ(network.requestConnections(), QList<int>({0, c.reused ? 0 : 1}));
    EXPECT_EQ(network.closedByClient(0), !c.reused);
}

// Cases are named by their name field. bodyToTheClose has neither length nor chunking, so its body
// ends only at the close. unaskedBytesAfterTheReply leaves stray bytes behind, so the connection
// is not reused. headSkipsAnnouncedBody expects no body despite Content-Length 500. After a POST
// the connection is kept only when the reply says keep-alive in Connection or Proxy-Connection.
INSTANTIATE_TEST_SUITE_P(
    Http, Reuse,
    testing::Values(
        ReuseCase{"http11KeptByDefault", First::Get, reply(200, "OK", "1"), false, true},
        ReuseCase{"http11Close", First::Get, reply(200, "OK", "1", {"Connection: close"}), false, false},
        ReuseCase{"http11CloseAnyCaseAndBlanks", First::Get, reply(200, "OK", "1", {"Connection:   CLOSE  "}), false, false},
        ReuseCase{"http11ProxyConnectionClose", First::Get, reply(200, "OK", "1", {"Proxy-Connection: close"}), false, false},
        ReuseCase{"chunkedKept", First::Get, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", false,
                  true},
        ReuseCase{"bodyToTheClose", First::Get, "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, false},
        ReuseCase{"serverClosedAfterFullReply", First::Get, reply(200, "OK", "1"), true, false},
        ReuseCase{"unaskedBytesAfterTheReply", First::Get, reply(200, "OK", "1") + "HTTP/1.1 200 OK", false, false},
        ReuseCase{"headSkipsAnnouncedBody", First::Head, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", false, true},
        ReuseCase{"noContentKept", First::Get, "HTTP/1.1 204 No Content\r\n\r\n", false, true},
        ReuseCase{"errorStatusKept", First::Get, reply(404, "Not Found", "gone"), false, true},
        ReuseCase{"redirectKept", First::Get, reply(302, "Found", "there", {"Location: /x"}), false, true},
        ReuseCase{"postWithoutKeepAlive", First::Post, reply(200, "OK", "1"), false, false},
        ReuseCase{"postKeepAlive", First::Post, reply(200, "OK", "1", {"Connection: Keep-Alive"}), false, true},
        ReuseCase{"postProxyKeepAlive", First::Post, reply(200, "OK", "1", {"Proxy-Connection: keep-alive"}), false,
                  true}),
    [](const testing::TestParamInfo<ReuseCase> &info) { return std::string(info.param.name); });

TEST(Connection, AnotherHostPortOrSchemeOpensANewConnection)
{
    using Then = MemoryScript::Then;
    const QByteArray ok = reply(200, "OK", "x");
    MemoryNetwork network({{{ok, ok}, Then::Stay}, {{ok}, Then::Stay}, {{ok}, Then::Stay}, {{ok}, Then::Stay}});
    // The Tls transport lets the client also serve the https URL.
    HttpClient client(HttpClient::Transport::Tls, network.connector());
    for (const char *url : {"http://h/a", "http://h:80/b", "http://h:81/c", "http://g:81/d", "https://g:81/e"})
        EXPECT_EQ(client.get(QString::fromLatin1(url)), "x") << url;
    // The two h:80 requests share connection 0. Each later change of host, port or scheme opens a
    // new connection.
    EXPECT_EQ(network.requestConnections(), QList<int>({0, 0, 1, 2, 3}));
    // There is one entry per connection opened. The last two both read "g:81", so the change of
    // scheme alone forced the fourth connection.
    EXPECT_EQ(network.targets(), QByteArrayList({"h:80", "h:81", "g:81", "g:81"}));
    // The client closed each of the first three connections when it moved on. Connection 3 is
    // still the kept one and is not checked.
    for (int connection = 0; connection < 3; ++connection)
        EXPECT_TRUE(network.closedByClient(connection)) << connection;
}

// One stale-retry row: the script of connection 0 after its first reply, the expected result of
// the second GET, and how many connections end up opened.
struct StaleCase {
    const char *name;
    MemoryScript first;       // the kept connection, after it has answered "one"
    const char *outcome;      // what the second GET gives: its body, or the failure text
    int connections;
};

void PrintTo(const StaleCase &c, std::ostream *os)
{
    *os << c.name;
}

class StaleRetry : public testing::TestWithParam<StaleCase> {};

// Connection 0 answers "one" and then treats the second request as its Then says. Connection 1
// answers "two". Connection 2 answers "three" and would be reached only by a second retry, which
// no row expects.
TEST_P(StaleRetry, OnlyAKeptConnectionThatSaidNothingIsTriedAgain)
{
    const StaleCase &c = GetParam();
    MemoryNetwork network({c.first, {{reply(200, "OK", "two")}}, {{reply(200, "OK", "three")}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    EXPECT_EQ(client.get(QStringLiteral("http://h/1")), "one");
    QString outcome;
    try {
        // Either the body or the error text lands in outcome, so one comparison covers the rows
        // that succeed and the rows that fail.
        outcome = QString::fromLatin1(client.get(QStringLiteral("http://h/2")));
    } catch (const HttpError &error) {
        outcome = error.message();
    }
    EXPECT_EQ(outcome, QString::fromLatin1(c.outcome));
    EXPECT_EQ(network.connectionCount(), c.connections);
}

using Then = MemoryScript::Then;
// The first reply shared by every row.
const QByteArray kOne = reply(200, "OK", "one");

// hungUpOnTheRequest closes without sending a byte, so the client retries once on a fresh
// connection and gets "two" over 2 connections. A silent connection ends in a time-out with no
// retry. Part of a reply followed by a close, or a 503 with its status line as the text, is an
// answer, so neither is retried.
INSTANTIATE_TEST_SUITE_P(
    Http, StaleRetry,
    testing::Values(
        StaleCase{"hungUpOnTheRequest", {{kOne}, Then::HangUp}, "two", 2},
        StaleCase{"silentIsATimeOutNotARetry", {{kOne}, Then::Stay}, "Read timed out.", 1},
        StaleCase{"partOfAReplyThenClosed", {{kOne, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\ntw"}, Then::Close},
                  "Connection Closed Gracefully.", 1},
        StaleCase{"errorStatusIsAnAnswer", {{kOne, reply(503, "Busy", "b", {"Connection: close"})}, Then::Stay},
                  "HTTP/1.1 503 Busy", 1}),
    [](const testing::TestParamInfo<StaleCase> &info) { return std::string(info.param.name); });

// The retry applies only to a kept connection. When a fresh one hangs up before any reply, the
// failure reaches the caller and the spare script answering "never" is not opened.
TEST(Connection, AFreshConnectionThatHangsUpIsNotTriedAgain)
{
    MemoryNetwork network({{{}, MemoryScript::Then::HangUp}, {{reply(200, "OK", "never")}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    try {
        client.get(QStringLiteral("http://h/"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Connection Closed Gracefully."));
    }
    EXPECT_EQ(network.connectionCount(), 1);
}

// A script that answers one request and then reports whether the client closed the connection.
TestServer::Script answerThenWatch(std::shared_ptr<std::promise<bool>> closed)
{
    // The promise is held through a shared_ptr, so the test keeps its future while the server
    // holds a copy of the script. Peers other than index 0 return at once. Peer 0 answers one
    // request, then sets the promise from waitForClose.
    return [closed](Peer &peer) {
        if (peer.index() != 0)
            return;
        peer.readRequest();
        peer.send(reply(200, "OK", "kept"));
        closed->set_value(peer.waitForClose());
    };
}

TEST(SocketStream, ReportsWaitingBytesAndThePeersClose)
{
    int fds[2];
    // This is a connected pair of non-blocking Unix stream sockets. fds[0] goes into the stream
    // under test, and fds[1] plays the peer through plain read and write calls.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    http::SocketStream stream{http::Socket(fds[0])};
    const http::Socket peer(fds[1]);
    EXPECT_FALSE(stream.readable());

    // The peer must then read exactly the four written bytes.
    stream.write("ping", 1000);
    char buffer[16];
    ASSERT_EQ(::read(peer.fd(), buffer, sizeof buffer), 4);
    EXPECT_FALSE(stream.readable());
    // A read with nothing waiting throws once its 50 ms wait runs out, rather than returning 0.
    EXPECT_THROW(stream.read(buffer, sizeof buffer, 50), HttpError) << "nothing came: the wait runs out";

    ASSERT_EQ(::write(peer.fd(), "pong", 4), 4);
    EXPECT_TRUE(stream.readable());
    EXPECT_EQ(stream.read(buffer, sizeof buffer, 1000), 4);
    // peerGone stays false while the peer's writing side is open.
    EXPECT_FALSE(stream.peerGone());

    ::shutdown(peer.fd(), SHUT_WR);
    // After the peer shuts down its writing side, the end of stream counts as readable. read
    // returns 0 for it, and only then does peerGone turn true.
    EXPECT_TRUE(stream.readable()) << "the close is there to be read";
    EXPECT_EQ(stream.read(buffer, sizeof buffer, 1000), 0);
    EXPECT_TRUE(stream.peerGone());
}

TEST(Connection, PostAndAnotherPortCloseTheOpenConnectionFirst)
{
    // Each pass gets a fresh promise and servers, because a promise can be set only once.
    for (const bool post : {true, false}) {
        SCOPED_TRACE(post ? "post" : "other port");
        auto closed = std::make_shared<std::promise<bool>>();
        std::future<bool> clientClosed = closed->get_future();
        TestServer first(answerThenWatch(closed));
        TestServer second(serveRequests([](const QByteArray &) { return reply(200, "OK", "second"); }));
        HttpClient client(HttpClient::Transport::Plain);
        EXPECT_EQ(client.get(first.url("/")), "kept");
        // The POST does not go over the kept connection. It reaches a new peer, index 1, which the
        // script leaves at once.
        if (post)
            EXPECT_THROW(client.post(first.url("/"), {QStringLiteral("a=1")}), HttpError); // the watcher answers nothing
        else
            EXPECT_EQ(client.get(second.url("/")), "second");
        // The ASSERT makes a client that never closes fail after 5 s instead of blocking in get().
        ASSERT_EQ(clientClosed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(clientClosed.get());
    }
}

TEST(Connection, DroppedKeptConnectionGetsOneFreshTry)
{
    // The first connection answers once, takes the next request and hangs up without a reply,
    // as a server does whose keep-alive period has just run out.
    TestServer server([](Peer &peer) {
        // Connection 0 reads the second request and returns without answering, so the client sees
        // a hang-up on a kept connection.
        if (peer.index() == 0) {
            peer.readRequest();
            peer.send(reply(200, "OK", "one"));
            peer.readRequest();
            return;
        }
        // Connection 1 answers the retried request, then waits for another one instead of
        // returning straight after the reply.
        peer.readRequest();
        peer.send(reply(200, "OK", "two"));
        peer.readRequest();
    });
    HttpClient client(HttpClient::Transport::Plain);
    EXPECT_EQ(client.get(server.url("/1")), "one");
    EXPECT_EQ(client.get(server.url("/2")), "two");
    EXPECT_EQ(server.connectionCount(), 2);
    // There are three requests: /1 and the dropped /2 on connection 0, and the retried /2 on
    // connection 1. The retry must repeat the same request line.
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(requestLine(server.requests().at(2)), "GET /2 HTTP/1.1");
}

TEST(Connection, ReadTimeOutBoundsEachWaitNotTheWhole)
{
    const QByteArray body = "slow but steady";
    // The 15 body bytes arrive one every 60 ms, about 900 ms in all, against a 300 ms read
    // time-out. No single wait exceeds 60 ms, so the call succeeds.
    TestServer server([body](Peer &peer) {
        peer.readRequest();
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n");
        for (const char c : body) {
            peer.pause(60);
            peer.send(QByteArray(1, c));
        }
    });
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(300); // the whole reply takes about three times as long
    EXPECT_EQ(client.get(server.url("/")), body);
}

// Without disconnect() the second GET would reuse the kept connection and the count would be 1.
TEST(Connection, DisconnectDropsTheKeptConnection)
{
    TestServer server(serveRequests([](const QByteArray &) { return reply(200, "OK", "x"); }));
    HttpClient client(HttpClient::Transport::Plain);
    client.get(server.url("/"));
    client.disconnect();
    client.get(server.url("/"));
    EXPECT_EQ(server.connectionCount(), 2);
}

} // namespace
