// How replies are judged: success, redirects, error statuses, body framing.

#include "http/httpclient.h"
#include "tests/support/testserver.h"

#include <gtest/gtest.h>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// Selects the client method a case drives. GetIntoSink hands body pieces to a callback instead of
// returning them.
enum class Call { Get, GetIntoSink, Head, Post };

struct ResponseCase {
    const char *name;
    Call call;
    QByteArray response;
    QByteArray body;      // what the caller receives on success
    const char *failure;  // nullptr: the call succeeds
    int status;           // the status carried by the failure, or the final status on success
    QByteArray errorBody; // the body carried by the failure
};

class ResponseRules : public testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseRules, Judged)
{
    const ResponseCase &c = GetParam();
    // Each case gets its own server, fed the case's canned response bytes.
    TestServer server(answerOnce(c.response));
    HttpClient client(HttpClient::Transport::Plain);
    // Bounds how long a read may wait, so a reply the client misjudges fails the test instead of
    // hanging it.
    client.setReadTimeout(5000);
    QByteArray received;
    try {
        switch (c.call) {
        case Call::Get:
            received = client.get(server.url("/r"));
            break;
        case Call::GetIntoSink:
            client.get(server.url("/r"), [&](const char *data, qint64 size) { received.append(data, size); });
            break;
        case Call::Head:
            // The HEAD result is not kept, so received stays empty and HEAD cases expect "".
            client.head(server.url("/r"));
            break;
        case Call::Post:
            received = client.post(server.url("/r"), {QStringLiteral("a=1")});
            break;
        }
        // Reached only when the call returned, which the case must allow by having no failure
        // text.
        EXPECT_EQ(c.failure, nullptr) << "succeeded";
        EXPECT_EQ(received, c.body);
        EXPECT_EQ(client.lastResponse().status, c.status);
    } catch (const HttpError &error) {
        // ASSERT stops this case here, so an unexpected error shows its message instead of
        // comparing fields against a null failure.
        ASSERT_NE(c.failure, nullptr) << error.message().toStdString();
        EXPECT_EQ(error.message(), QString::fromLatin1(c.failure));
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.body(), c.errorBody);
        // For Get the assignment never happens. For the sink calls, a judged failure must not have
        // passed any body bytes to the callback.
        EXPECT_EQ(received, "") << "a failed call gives the caller nothing";
    }
}

// Chunk sizes 4 and 5, the second with an extension, join into "Wikipedia".
const QByteArray kChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n";

// Every 3xx fails even when it carries a Location header, and so does a 200 with Location. The
// failure's message is the status line as sent, with the extra spaces of the 418 kept. The error
// carries the body, except for HEAD: proxyAuth declares 9 bytes but none are read, so its
// errorBody is empty.
INSTANTIATE_TEST_SUITE_P(
    Http, ResponseRules,
    testing::Values(
        ResponseCase{"ok", Call::Get, reply(200, "OK", "body"), "body", nullptr, 200, ""},
        ResponseCase{"okIntoSink", Call::GetIntoSink, reply(200, "OK", "body"), "body", nullptr, 200, ""},
        ResponseCase{"okPost", Call::Post, reply(200, "OK", "{\"words\":1}"), "{\"words\":1}", nullptr, 200, ""},
        ResponseCase{"chunked", Call::Get, kChunked, "Wikipedia", nullptr, 200, ""},
        ResponseCase{"chunkedIntoSink", Call::GetIntoSink, kChunked, "Wikipedia", nullptr, 200, ""},
        ResponseCase{"untilClose", Call::Get, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nto the end", "to the end",
                     nullptr, 200, ""},
        ResponseCase{"continueThenOk", Call::Post, "HTTP/1.1 100 Continue\r\n\r\n" + reply(200, "OK", "done"), "done",
                     nullptr, 200, ""},
        ResponseCase{"headIgnoresLength", Call::Head, "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", "", nullptr, 200,
                     ""},
        ResponseCase{"noContent", Call::Get, "HTTP/1.1 204 No Content\r\n\r\n", "", nullptr, 204, ""},
        ResponseCase{"createdWithLocation", Call::Post, reply(201, "Created", "new", {"Location: /thing/1"}), "new",
                     nullptr, 201, ""},
        ResponseCase{"http10Reply", Call::Get, "HTTP/1.0 200 OK\r\n\r\nold", "old", nullptr, 200, ""},
        ResponseCase{"found", Call::Get, reply(302, "Found", "moved", {"Location: http://127.0.0.1:1/x"}), "",
                     "HTTP/1.1 302 Found", 302, "moved"},
        ResponseCase{"movedIntoSink", Call::GetIntoSink, reply(301, "Moved Permanently", "m", {"Location: /y"}), "",
                     "HTTP/1.1 301 Moved Permanently", 301, "m"},
        ResponseCase{"redirectWithoutLocation", Call::Get, reply(307, "Temporary Redirect", ""), "",
                     "HTTP/1.1 307 Temporary Redirect", 307, ""},
        ResponseCase{"okWithLocation", Call::Get, reply(200, "OK", "x", {"Location: /z"}), "", "HTTP/1.1 200 OK", 200,
                     "x"},
        ResponseCase{"notModified", Call::Get, "HTTP/1.1 304 Not Modified\r\n\r\n", "", "HTTP/1.1 304 Not Modified", 304,
                     ""},
        ResponseCase{"notFound", Call::Get, reply(404, "Not Found", "<html>nope</html>"), "", "HTTP/1.1 404 Not Found",
                     404, "<html>nope</html>"},
        ResponseCase{"serverErrorIntoSink", Call::GetIntoSink, reply(500, "Internal Server Error", "trace"), "",
                     "HTTP/1.1 500 Internal Server Error", 500, "trace"},
        ResponseCase{"serverErrorChunked", Call::Post,
                     "HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n", "", "HTTP/1.1 503 Busy",
                     503, "bad"},
        ResponseCase{"unauthorized", Call::Get, reply(401, "Unauthorized", "", {"WWW-Authenticate: Basic realm=x"}), "",
                     "HTTP/1.1 401 Unauthorized", 401, ""},
        ResponseCase{"proxyAuth", Call::Head, "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 9\r\n\r\n",
                     "", "HTTP/1.1 407 Proxy Authentication Required", 407, ""},
        ResponseCase{"statusLineKeptAsSent", Call::Get, reply(418, "I'm a  teapot ", "t"), "",
                     "HTTP/1.1 418 I'm a  teapot ", 418, "t"}),
    [](const testing::TestParamInfo<ResponseCase> &info) { return std::string(info.param.name); });

TEST(Response, LastResponseHoldsHeadersOfTheFinalReply)
{
    // The interim 100 carries its own header. The checks below show that lastResponse keeps only
    // the final reply's headers, so X-Interim is not found.
    TestServer server(answerOnce("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                                 + reply(200, "OK", "x", {"Content-Type: text/plain", "X-Two: 2"})));
    HttpClient client(HttpClient::Transport::Plain);
    client.get(server.url("/"));
    const http::Response &response = client.lastResponse();
    EXPECT_EQ(response.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(response.header("x-two"), "2");
    EXPECT_EQ(response.header("X-Interim"), "");
}

} // namespace
