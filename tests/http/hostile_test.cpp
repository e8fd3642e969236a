// Servers that misbehave on purpose: the call fails with a clear text, the client stays usable,
// and nothing the server sends makes the client hold more than the limits allow.

#include "http/httpclient.h"
#include "http/limits.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// Sends the head, then the same filler again and again until the client hangs up or 8 MiB are out.
TestServer::Script headThenEndless(const QByteArray &head, char filler)
{
    // The script sends at most 128 blocks of 64 KiB, which is 8 MiB. The empty loop ends at the
    // first failed send, once the client has hung up.
    return [head, filler](Peer &peer) {
        peer.readRequest();
        if (!peer.send(head))
            return;
        const QByteArray block(64 * 1024, filler);
        for (int i = 0; i < 128 && peer.send(block); ++i) {
        }
    };
}

TestServer::Script answerWith(const QByteArray &bytes)
{
    return [bytes](Peer &peer) {
        peer.readRequest();
        peer.send(bytes);
    };
}

// Every header is valid and a proper 2-byte body follows, so only the number of header lines can
// make the call fail.
QByteArray manyHeaders(int count)
{
    QByteArray head = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < count; ++i)
        head += "X-Header-" + QByteArray::number(i) + ": value\r\n";
    return head + "Content-Length: 2\r\n\r\nok";
}

// Interim 100 Continue replies come before the real reply, so only their count can make the call
// fail.
QByteArray manyContinues(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += "HTTP/1.1 100 Continue\r\n\r\n";
    return bytes + reply(200, "OK", "late");
}

struct HostileCase {
    const char *name;
    TestServer::Script script;
    const char *message;
};

void PrintTo(const HostileCase &c, std::ostream *os)
{
    *os << c.name;
}

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, FailsClearlyThenWorks)
{
    const HostileCase &c = GetParam();
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(5000);
    {
        TestServer server(c.script);
        try {
            client.get(server.url("/"));
            ADD_FAILURE() << "the call succeeded";
        } catch (const HttpError &error) {
            EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        }
    }
    TestServer healthy(answerOnce(reply(200, "OK", "fine")));
    EXPECT_EQ(client.get(healthy.url("/")), "fine");
}

const QByteArray kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// endlessBlankLinesBeforeStatus shows that blank lines before the status line are bounded too.
// bogusChunkSize fails because the size is not given as bare hex digits. overflowingChunkSize is
// 2^63, which a signed 64-bit size cannot hold. lengthBeyondMemoryCap fails on the header alone,
// since only 3 bytes follow it. binaryGarbage sends bytes that form no status line.
INSTANTIATE_TEST_SUITE_P(
    Http, Hostile,
    testing::Values(
        HostileCase{"endlessHeaderLine", headThenEndless("HTTP/1.1 200 OK\r\nX-Endless: ", 'a'),
                    "Response header line too long."},
        HostileCase{"endlessStatusLine", headThenEndless("HTTP/1.1 200 ", 'b'), "Invalid response status line."},
        HostileCase{"endlessChunkSize", headThenEndless(kChunkedHead, '7'), "Invalid chunk size."},
        HostileCase{"endlessBlankLinesBeforeStatus", headThenEndless("", '\n'), "Invalid response status line."},
        HostileCase{"thousandsOfHeaders", answerWith(manyHeaders(5000)), "Too many response header lines."},
        HostileCase{"endlessContinues", answerWith(manyContinues(5000)), "Too many interim responses."},
        HostileCase{"bogusChunkSize", answerWith(kChunkedHead + "0x10\r\n0123456789abcdef\r\n0\r\n\r\n"),
                    "Invalid chunk size."},
        HostileCase{"overflowingChunkSize", answerWith(kChunkedHead + "8000000000000000\r\n"), "Invalid chunk size."},
        HostileCase{"shortBodyThenClose", answerWith("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nonly this"),
                    "Connection Closed Gracefully."},
        HostileCase{"shortChunkThenClose", answerWith(kChunkedHead + "100\r\nonly this"), "Connection Closed Gracefully."},
        HostileCase{"lengthBeyondMemoryCap",
                    answerWith("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(http::kMaxMemoryBody + 1)
                               + "\r\n\r\nabc"),
                    "Response body too large."},
        HostileCase{"negativeLength", answerWith("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc"),
                    "Invalid Content-Length in the response."},
        HostileCase{"binaryGarbage", answerWith(QByteArray::fromHex("00ff13a0c3\n0d0a0d0a")), "Invalid response status line."}),
    [](const testing::TestParamInfo<HostileCase> &info) { return std::string(info.param.name); });

// The handshake succeeds with a CA file naming the server's own certificate. The header-line limit
// then applies to the decrypted stream just as on a plain connection.
TEST(HostileTls, GarbageAfterTheHandshakeFailsTheCall)
{
    const auto identity = TlsIdentity::create();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    HttpClient client(HttpClient::Transport::Tls);
    client.setCaFile(identity->writeCertificate(dir.filePath(QStringLiteral("ca.pem"))));
    client.setReadTimeout(5000);
    TestServer server(headThenEndless("HTTP/1.1 200 OK\r\nX: ", 'z'), identity);
    try {
        client.get(server.url("/"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Response header line too long."));
    }
}

TEST(HostileTls, PeerVanishingWhileWeSendIsAReset)
{
    const auto identity = TlsIdentity::create();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString caFile = identity->writeCertificate(dir.filePath(QStringLiteral("ca.pem")));
    // The form carries 16 Mi characters, so the client is still sending when the server resets.
    const QStringList hugeForm{QStringLiteral("image=") + QString(16 * 1024 * 1024, QLatin1Char('A'))};
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        // The server resets each connection at once. Both transports must report it with the same
        // reset text, and the plain client also gets the CA file, unused.
        TestServer server([](Peer &peer) { peer.reset(); }, tls ? identity : nullptr);
        HttpClient client(tls ? HttpClient::Transport::Tls : HttpClient::Transport::Plain);
        client.setCaFile(caFile);
        client.setReadTimeout(5000);
        try {
            client.post(server.url("/"), hugeForm);
            ADD_FAILURE() << "the call succeeded";
        } catch (const HttpError &error) {
            EXPECT_EQ(error.message().toStdString(), "Socket Error # 10054\r\nConnection reset by peer.");
        }
    }
}

} // namespace
