// What the client puts on the wire, byte for byte: in memory, and on loopback where the server must
// see it for itself.

#include "http/httpclient.h"
#include "platform/codepage.h"
#include "tests/support/memorynetwork.h"
#include "tests/support/testserver.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// Every request carries these after Host, in this order.
const QByteArray kCommonHeaders = "Accept: text/html, */*\r\n"
                                  "Accept-Encoding: identity\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

// One connection that answers every request with "fine" and stays open.
MemoryNetwork fineForEach(int requests = 8)
{
    // A single connection entry holding `requests` copies of the same reply.
    return MemoryNetwork({{QByteArrayList(requests, reply(200, "OK", "fine"))}});
}

TEST(Wire, GetRequestGoesOutUnchanged)
{
    MemoryNetwork network({{{reply(200, "OK", "fine")}}, {{reply(200, "OK", "fine")}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    // The target, with "%zz", quotes, angle brackets, a pipe and a space, goes out byte for byte.
    // The non-default port appears in Host.
    EXPECT_EQ(client.get(QStringLiteral("http://127.0.0.1:8080/a/b?x=1&y=%zz|\"<> +")), "fine");
    EXPECT_EQ(client.get(QStringLiteral("http://h/t?k=1")), "fine");
    ASSERT_EQ(network.requests().size(), 2);
    EXPECT_EQ(network.requests().at(0),
              "GET /a/b?x=1&y=%zz|\"<> + HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" + kCommonHeaders + "\r\n");
    EXPECT_EQ(network.requests().at(1), "GET /t?k=1 HTTP/1.1\r\nHost: h\r\n" + kCommonHeaders + "\r\n");
}

TEST(Wire, HttpsNamesPort443InTheHostHeader)
{
    MemoryNetwork network = fineForEach();
    HttpClient client(HttpClient::Transport::Tls, network.connector());
    client.get(QStringLiteral("https://aip.example/oauth"));
    ASSERT_EQ(network.requests().size(), 1);
    // Unlike port 80 for http, port 443 for https is still written into Host.
    EXPECT_EQ(network.requests().at(0), "GET /oauth HTTP/1.1\r\nHost: aip.example:443\r\n" + kCommonHeaders + "\r\n");
}

TEST(Wire, HeadRequest)
{
    MemoryNetwork network = fineForEach();
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    client.head(QStringLiteral("http://h/file.exe"));
    ASSERT_EQ(network.requests().size(), 1);
    EXPECT_EQ(network.requests().at(0), "HEAD /file.exe HTTP/1.1\r\nHost: h\r\n" + kCommonHeaders + "\r\n");
}

TEST(Wire, RangedGetIntoSink)
{
    MemoryNetwork network({{{reply(206, "Partial Content", "0123456789", {"Content-Range: bytes 100-109/200"})}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    QByteArray received;
    client.get(QStringLiteral("http://h/file.exe"),
               [&](const char *data, qint64 size) { received.append(data, size); }, http::ByteRange{100, 109, {}});
    EXPECT_EQ(received, "0123456789");
    ASSERT_EQ(network.requests().size(), 1);
    // The range becomes a Range header placed after the common headers.
    EXPECT_EQ(network.requests().at(0),
              "GET /file.exe HTTP/1.1\r\nHost: h\r\n" + kCommonHeaders + "Range: bytes=100-109\r\n\r\n");
}

TEST(Wire, PostIsHttp10FormOnAFreshConnection)
{
    MemoryNetwork network({{{reply(200, "OK", "first")}}, {{reply(200, "OK", "fine")}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    EXPECT_EQ(client.get(QStringLiteral("http://h/first")), "first"); // leaves a kept-alive connection
    EXPECT_EQ(client.post(QStringLiteral("http://h/rest/ocr?access_token=a.b-c"), {QStringLiteral("image=%2F9j%2B")}),
              "fine");
    ASSERT_EQ(network.requests().size(), 2);
    // Content-Length 14 is the length of "image=%2F9j%2B". Content-Type and Content-Length come
    // before Host.
    EXPECT_EQ(network.requests().at(1), "POST /rest/ocr?access_token=a.b-c HTTP/1.0\r\n"
                                        "Content-Type: application/x-www-form-urlencoded\r\n"
                                        "Content-Length: 14\r\n"
                                        "Host: h\r\n"
                                            + kCommonHeaders + "\r\nimage=%2F9j%2B");
    // The POST ran on a second connection, and the client closed the kept-alive first one.
    EXPECT_EQ(network.requestConnections(), QList<int>({0, 1}));
    EXPECT_TRUE(network.closedByClient(0));
}

struct FormCase {
    QStringList lines;
    QByteArray body;
};

class PostForm : public testing::TestWithParam<FormCase> {};

// The lines are joined with "&" and the whole result is trimmed, so " a=1 " and " b=2\n" give "a=1
// & b=2". Characters outside ASCII become "?", one per character. An empty list gives an empty
// body with length 0.
TEST_P(PostForm, LinesJoinedTrimmedAscii)
{
    MemoryNetwork network = fineForEach();
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    client.post(QStringLiteral("http://h/p"), GetParam().lines);
    ASSERT_EQ(network.requests().size(), 1);
    const QByteArray request = network.requests().at(0);
    EXPECT_EQ(requestBody(request), GetParam().body);
    EXPECT_EQ(requestHeader(request, "Content-Length"), QByteArray::number(GetParam().body.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Http, PostForm,
    testing::Values(FormCase{{QStringLiteral("image=abc%2B")}, "image=abc%2B"},
                    FormCase{{QStringLiteral("\t image=x \r\n")}, "image=x"},
                    FormCase{{QStringLiteral(" a=1 "), QStringLiteral(" b=2\n")}, "a=1 & b=2"},
                    FormCase{{QStringLiteral("a=1"), QStringLiteral("b=2"), QStringLiteral("c=3")}, "a=1&b=2&c=3"},
                    FormCase{{QStringLiteral("k=\u00e9\u4e2d")}, "k=??"},
                    FormCase{{}, ""}));

TEST(Wire, CookiesComeBackWithCookie2)
{
    // The first connection serves /login and /next. The other two connections serve the localhost
    // request and the second client.
    MemoryNetwork network({{{reply(200, "OK", "in", {"Set-Cookie: sid=abc123; Path=/", "Set-Cookie2: v2=x; Version=1",
                                                 "Set-Cookie: bad=a\rX-Injected: 1; Path=/", "Set-Cookie: tab=a\tb; Path=/"}),
                             reply(200, "OK", "fine")}},
                           {{reply(200, "OK", "fine")}},
                           {{reply(200, "OK", "fine")}}});
    HttpClient client(HttpClient::Transport::Plain, network.connector());
    client.get(QStringLiteral("http://127.0.0.1:81/login"));
    client.get(QStringLiteral("http://127.0.0.1:81/next"));
    client.get(QStringLiteral("http://localhost:81/other-host"));
    HttpClient other(HttpClient::Transport::Plain, network.connector());
    other.get(QStringLiteral("http://127.0.0.1:81/other-client"));

    const QList<QByteArray> requests = network.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requestHeader(requests.at(0), "Cookie"), "");
    // Both Set-Cookie and Set-Cookie2 values come back, with a Cookie2 header added. The cookies
    // whose values hold a CR or a tab are not sent.
    EXPECT_EQ(requests.at(1), "GET /next HTTP/1.1\r\nHost: 127.0.0.1:81\r\n" + kCommonHeaders
                                  + "Cookie: sid=abc123; v2=x\r\nCookie2: $Version=\"1\"\r\n\r\n");
    // A different host name on the same address and port gets no cookies, and neither does a
    // separate client.
    EXPECT_EQ(requestHeader(requests.at(2), "Cookie"), "");
    EXPECT_EQ(requestHeader(requests.at(2), "Cookie2"), "");
    EXPECT_EQ(requestHeader(requests.at(3), "Cookie"), "");
}

// Credentials and tokens go into the query as they are; whatever they hold reaches the server as it is.
TEST(WireLoopback, TokenUrlTargetReachesTheServerExactly)
{
    // Non-ASCII query characters go out as this code page's bytes. "#", "%41", "%2F" and spaces
    // pass unchanged, and the secret's trailing blank plus the separator give two spaces before
    // HTTP/1.1.
    platform::setAnsiCodePage("GBK");
    // Restores the default code page even when an assertion ends the test early.
    const auto restore = qScopeGuard([] { platform::setAnsiCodePage({}); });
    const QString clientId = QStringLiteral("id#1 %41&x=\u4e2d");
    const QString secret = QStringLiteral("s#e c%2F&r\u00e9t ");
    TestServer server(answerOnce(reply(200, "OK", "{\"access_token\":\"t\"}")));
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(5000);
    client.get(server.url(QStringLiteral("/oauth/2.0/token?grant_type=client_credentials&client_id=") + clientId
                          + QStringLiteral("&client_secret=") + secret));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(requestLine(server.requests().at(0)),
              "GET /oauth/2.0/token?grant_type=client_credentials&client_id=id#1 %41&x=\xd6\xd0"
              "&client_secret=s#e c%2F&r\xa8\xa6t  HTTP/1.1");
}

TEST(WireLoopback, UrlWithLineEndsIsRefusedBeforeAnythingIsSent)
{
    TestServer server(serveRequests([](const QByteArray &) { return reply(200, "OK", "fine"); }));
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(5000);
    // CR, LF, a mixed CR, a tab and U+0085 are each refused while the URL is parsed.
    for (const QString &injected : {QStringLiteral("/x?token=abc\r\nX-Injected: 1"), QStringLiteral("/x\nX-Injected: 1"),
                                    QStringLiteral("/x?t=a\rb"), QStringLiteral("/x?t=\t"), QStringLiteral("/x?t=\u0085")}) {
        try {
            client.get(server.url(injected));
            ADD_FAILURE() << "sent: " << injected.toStdString();
        } catch (const HttpError &error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Invalid URL: control character U+")))
                << error.message().toStdString();
        }
    }
    EXPECT_EQ(client.get(server.url("/after")), "fine");
    // None of the refused URLs opened a connection; only the good request did.
    EXPECT_EQ(server.connectionCount(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    // The raw bytes on that connection equal the one parsed request, so no fragment of a refused
    // URL reached the server.
    EXPECT_EQ(server.received(0), server.requests().at(0)) << "nothing but the one good request arrived";
    EXPECT_FALSE(server.received(0).contains("X-Injected"));
}

} // namespace
