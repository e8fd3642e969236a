// What the client puts on the wire, byte for byte.

#include "ocr/http/httpclient.h"
#include "tests/support/testserver.h"

#include <gtest/gtest.h>

using http::HttpClient;
using namespace testsupport;

namespace {

const QByteArray kCommonHeaders = "Accept: text/html, */*\r\n"
                                  "Accept-Encoding: identity\r\n"
                                  "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

QByteArray hostLine(const TestServer &server, const QByteArray &host = "127.0.0.1")
{
    return "Host: " + host + ':' + QByteArray::number(server.port()) + "\r\n";
}

TestServer::Script okForEach()
{
    return serveRequests([](const QByteArray &) { return reply(200, "OK", "fine"); });
}

TEST(Wire, GetRequestGoesOutUnchanged)
{
    TestServer server(okForEach());
    HttpClient client(HttpClient::Transport::Plain);
    EXPECT_EQ(client.get(server.url("/a/b?x=1&y=%zz|\"<> +")), "fine");
    EXPECT_EQ(client.get(server.url(QStringLiteral("localhost"), QStringLiteral("/t?k=\u4e2d"))), "fine");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(0),
              "GET /a/b?x=1&y=%zz|\"<> + HTTP/1.1\r\n" + hostLine(server) + kCommonHeaders + "\r\n");
    EXPECT_EQ(server.requests().at(1), "GET /t?k=? HTTP/1.1\r\n" + hostLine(server, "localhost") + kCommonHeaders + "\r\n");
}

TEST(Wire, HeadRequest)
{
    TestServer server(okForEach());
    HttpClient client(HttpClient::Transport::Plain);
    client.head(server.url("/file.exe"));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0), "HEAD /file.exe HTTP/1.1\r\n" + hostLine(server) + kCommonHeaders + "\r\n");
}

TEST(Wire, RangedGetIntoSink)
{
    TestServer server(answerOnce(reply(206, "Partial Content", "0123456789", {"Content-Range: bytes 100-109/200"})));
    HttpClient client(HttpClient::Transport::Plain);
    QByteArray received;
    client.get(server.url("/file.exe"), [&](const char *data, qint64 size) { received.append(data, size); },
               http::ByteRange{100, 109});
    EXPECT_EQ(received, "0123456789");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0), "GET /file.exe HTTP/1.1\r\n" + hostLine(server) + kCommonHeaders
                                           + "Range: bytes=100-109\r\n\r\n");
}

TEST(Wire, PostIsHttp10OnAFreshConnection)
{
    TestServer server(okForEach());
    HttpClient client(HttpClient::Transport::Plain);
    client.setContentType(QStringLiteral("application/x-www-form-urlencoded"));
    EXPECT_EQ(client.get(server.url("/first")), "fine"); // leaves a kept-alive connection
    EXPECT_EQ(client.post(server.url("/rest/ocr?access_token=a.b-c"), {QStringLiteral("image=%2F9j%2B")}), "fine");
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().at(1), "POST /rest/ocr?access_token=a.b-c HTTP/1.0\r\n"
                                       "Content-Type: application/x-www-form-urlencoded\r\n"
                                       "Content-Length: 14\r\n"
                                           + hostLine(server) + kCommonHeaders + "\r\nimage=%2F9j%2B");
    EXPECT_EQ(server.connectionCount(), 2);
}

struct ContentTypeCase {
    const char *set;
    const char *sent;
};

class PostContentType : public testing::TestWithParam<ContentTypeCase> {};

TEST_P(PostContentType, EmptyOrHtmlBecomesForm)
{
    TestServer server(okForEach());
    HttpClient client(HttpClient::Transport::Plain);
    client.setContentType(QString::fromLatin1(GetParam().set));
    client.post(server.url("/p"), {QStringLiteral("a=1")});
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(requestHeader(server.requests().at(0), "Content-Type"), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Http, PostContentType,
                         testing::Values(ContentTypeCase{"", "application/x-www-form-urlencoded"},
                                         ContentTypeCase{"text/html", "application/x-www-form-urlencoded"},
                                         ContentTypeCase{"Text/HTML", "application/x-www-form-urlencoded"},
                                         ContentTypeCase{"text/plain; charset=gbk", "text/plain; charset=gbk"},
                                         ContentTypeCase{"application/json", "application/json"}));

struct FormCase {
    QStringList lines;
    QByteArray body;
};

class PostForm : public testing::TestWithParam<FormCase> {};

TEST_P(PostForm, LinesJoinedTrimmedAscii)
{
    TestServer server(okForEach());
    HttpClient client(HttpClient::Transport::Plain);
    client.post(server.url("/p"), GetParam().lines);
    ASSERT_EQ(server.requests().size(), 1);
    const QByteArray request = server.requests().at(0);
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
    TestServer server(serveRequests([](const QByteArray &request) {
        if (requestLine(request).startsWith("GET /login"))
            return reply(200, "OK", "in", {"Set-Cookie: sid=abc123; Path=/", "Set-Cookie2: v2=x; Version=1"});
        return reply(200, "OK", "fine");
    }));
    HttpClient client(HttpClient::Transport::Plain);
    client.get(server.url("/login"));
    client.get(server.url("/next"));
    client.get(server.url(QStringLiteral("localhost"), QStringLiteral("/other-host")));
    HttpClient other(HttpClient::Transport::Plain);
    other.get(server.url("/other-client"));

    const QList<QByteArray> requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requestHeader(requests.at(0), "Cookie"), "");
    EXPECT_EQ(requests.at(1), "GET /next HTTP/1.1\r\n" + hostLine(server) + kCommonHeaders
                                  + "Cookie: sid=abc123; v2=x\r\nCookie2: $Version=\"1\"\r\n\r\n");
    EXPECT_EQ(requestHeader(requests.at(2), "Cookie"), "");
    EXPECT_EQ(requestHeader(requests.at(2), "Cookie2"), "");
    EXPECT_EQ(requestHeader(requests.at(3), "Cookie"), "");
}

} // namespace
