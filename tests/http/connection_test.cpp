// When a connection is kept, reused, dropped or replaced.

#include "ocr/http/httpclient.h"
#include "tests/support/testserver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

enum class First { Get, Head, Post };

struct ReuseCase {
    const char *name;
    First first;
    QByteArray firstReply;
    bool serverClosesAfterIt; // the reply runs to the close of the connection
    bool reused;              // the following GET goes over the same connection
};

void PrintTo(const ReuseCase &c, std::ostream *os)
{
    *os << c.name;
}

class Reuse : public testing::TestWithParam<ReuseCase> {};

TEST_P(Reuse, FollowingGet)
{
    const ReuseCase &c = GetParam();
    TestServer server([&c](Peer &peer) {
        for (int served = 0;; ++served) {
            if (peer.readRequest().isEmpty())
                return;
            const bool first = peer.index() == 0 && served == 0;
            peer.send(first ? c.firstReply : reply(200, "OK", "second"));
            if (first && c.serverClosesAfterIt)
                return;
        }
    });
    HttpClient client(HttpClient::Transport::Plain);
    try {
        switch (c.first) {
        case First::Get:
            client.get(server.url("/1"));
            break;
        case First::Head:
            client.head(server.url("/1"));
            break;
        case First::Post:
            client.post(server.url("/1"), {QStringLiteral("a=1")});
            break;
        }
    } catch (const HttpError &) {
        // Failure statuses take part too: their body has been read all the same.
    }
    EXPECT_EQ(client.get(server.url("/2")), "second");
    EXPECT_EQ(server.connectionCount(), c.reused ? 1 : 2);
    EXPECT_EQ(server.requests().size(), 2);
}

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
        ReuseCase{"headSkipsAnnouncedBody", First::Head, "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n", false, true},
        ReuseCase{"noContentKept", First::Get, "HTTP/1.1 204 No Content\r\n\r\n", false, true},
        ReuseCase{"errorStatusKept", First::Get, reply(404, "Not Found", "gone"), false, true},
        ReuseCase{"redirectKept", First::Get, reply(302, "Found", "there", {"Location: /x"}), false, true},
        ReuseCase{"postWithoutKeepAlive", First::Post, reply(200, "OK", "1"), false, false},
        ReuseCase{"postKeepAlive", First::Post, reply(200, "OK", "1", {"Connection: Keep-Alive"}), false, true},
        ReuseCase{"postProxyKeepAlive", First::Post, reply(200, "OK", "1", {"Proxy-Connection: keep-alive"}), false,
                  true}),
    [](const testing::TestParamInfo<ReuseCase> &info) { return std::string(info.param.name); });

// A script that answers one request and then reports whether the client closed the connection.
TestServer::Script answerThenWatch(std::shared_ptr<std::promise<bool>> closed)
{
    return [closed](Peer &peer) {
        if (peer.index() != 0)
            return;
        peer.readRequest();
        peer.send(reply(200, "OK", "kept"));
        closed->set_value(peer.waitForClose());
    };
}

TEST(Connection, PostAndAnotherPortCloseTheOpenConnectionFirst)
{
    for (const bool post : {true, false}) {
        SCOPED_TRACE(post ? "post" : "other port");
        auto closed = std::make_shared<std::promise<bool>>();
        std::future<bool> clientClosed = closed->get_future();
        TestServer first(answerThenWatch(closed));
        TestServer second(serveRequests([](const QByteArray &) { return reply(200, "OK", "second"); }));
        HttpClient client(HttpClient::Transport::Plain);
        EXPECT_EQ(client.get(first.url("/")), "kept");
        if (post)
            EXPECT_THROW(client.post(first.url("/"), {QStringLiteral("a=1")}), HttpError); // the watcher answers nothing
        else
            EXPECT_EQ(client.get(second.url("/")), "second");
        ASSERT_EQ(clientClosed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_TRUE(clientClosed.get());
    }
}

TEST(Connection, DroppedKeptConnectionGetsOneFreshTry)
{
    // The first connection answers once, takes the next request and hangs up without a reply,
    // as a server does whose keep-alive period has just run out.
    TestServer server([](Peer &peer) {
        if (peer.index() == 0) {
            peer.readRequest();
            peer.send(reply(200, "OK", "one"));
            peer.readRequest();
            return;
        }
        peer.readRequest();
        peer.send(reply(200, "OK", "two"));
        peer.readRequest();
    });
    HttpClient client(HttpClient::Transport::Plain);
    EXPECT_EQ(client.get(server.url("/1")), "one");
    EXPECT_EQ(client.get(server.url("/2")), "two");
    EXPECT_EQ(server.connectionCount(), 2);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(requestLine(server.requests().at(2)), "GET /2 HTTP/1.1");
}

TEST(Connection, ReadTimeOutBoundsEachWaitNotTheWhole)
{
    const QByteArray body = "slow but steady";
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
