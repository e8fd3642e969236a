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

QByteArray hostLine(const TestServer &server)
{
    return "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
}

TEST(Wire, GetRequestBytes)
{
    TestServer server(answerOnce(reply(200, "OK", "hello")));
    HttpClient client(HttpClient::Transport::Plain);
    EXPECT_EQ(client.get(server.url("/a/b?x=1&y=%zz|\"<>")), "hello");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0),
              "GET /a/b?x=1&y=%zz|\"<> HTTP/1.1\r\n" + hostLine(server) + kCommonHeaders + "\r\n");
}

} // namespace
