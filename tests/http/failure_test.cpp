// Every failure reaches the caller with its exact text, and the client stays usable afterwards.

#include "http/httpclient.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// This value serves as both the connect and the read time-out. Stalling scripts pause 10 times as
// long, 3000 ms, so the client's time-out always fires first.
constexpr int kShortMs = 300;

// Made once: key generation is the slowest part of a TLS test.
const std::shared_ptr<const TlsIdentity> &trusted()
{
    // A function-local static is created on first use and then shared by every case of the run.
    static const auto identity = TlsIdentity::create();
    return identity;
}
const std::shared_ptr<const TlsIdentity> &otherName()
{
    // This certificate is in the CA file but issued for another name, so its failure can only come
    // from the name check.
    static const auto identity = TlsIdentity::create({QStringLiteral("other.example")});
    return identity;
}

// What one case needs to exist while the call runs.
struct Scene {
    // Each case fills at most the one member it needs. The Scene lives in the test body, so the
    // server or port stays up while the call runs.
    std::unique_ptr<TestServer> server;
    std::unique_ptr<ClosedPort> closed;
    std::unique_ptr<StalledPort> stalled;
};

struct FailureCase {
    const char *name;
    HttpClient::Transport transport;
    // The lambda builds whatever must listen, stores it in the Scene, and returns the URL.
    std::function<QString(Scene &)> setUp; // returns the URL to call
    const char *message;                    // the exact text, or its beginning when prefixOnly
    bool prefixOnly = false;
    // This is checked with contains() in addition to the message check. The certificate rows use
    // it to require "certificate verify failed" after the SSL prefix.
    const char *alsoContains = "";
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

QString plainServer(Scene &scene, TestServer::Script script)
{
    scene.server = std::make_unique<TestServer>(std::move(script));
    return scene.server->url("/");
}

// A plain server that a TLS client is pointed at: what it sends is not a handshake.
QString nonTlsServer(Scene &scene, TestServer::Script script)
{
    // The https scheme is written by hand around the plain server's port, so a TLS client
    // handshakes with a server that speaks no TLS.
    scene.server = std::make_unique<TestServer>(std::move(script));
    return QStringLiteral("https://127.0.0.1:%1/").arg(scene.server->port());
}

QString tlsServer(Scene &scene, std::shared_ptr<const TlsIdentity> identity, TestServer::Script script)
{
    // The identity decides what the client meets: trusted(), otherName() or a fresh identity found
    // in no CA file.
    scene.server = std::make_unique<TestServer>(std::move(script), std::move(identity));
    return scene.server->url("/");
}

class Failures : public testing::TestWithParam<FailureCase> {
protected:
    void SetUp() override
    {
        // The CA file holds both trusted() and otherName() certificates. It is written anew into
        // each test's temporary directory before the client reads it.
        ASSERT_TRUE(dir_.isValid());
        caFile_ = dir_.filePath(QStringLiteral("ca.pem"));
        QFile file(caFile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(trusted()->certificatePem() + otherName()->certificatePem());
    }

    QTemporaryDir dir_;
    QString caFile_;
};

TEST_P(Failures, ExactTextThenUsable)
{
    const FailureCase &c = GetParam();
    Scene scene;
    const QString url = c.setUp(scene);
    // A StalledPort that cannot hold a connect pending would make connectTimeOut connect at once,
    // so the case is skipped instead.
    if (scene.stalled && !scene.stalled->usable())
        GTEST_SKIP() << "this kernel completes connects to a full accept queue";

    HttpClient client(c.transport);
    // Every client gets the CA file and the short time-outs, plain ones included.
    client.setCaFile(caFile_);
    client.setConnectTimeout(kShortMs);
    client.setReadTimeout(kShortMs);
    try {
        client.get(url);
        ADD_FAILURE() << "the call succeeded";
    } catch (const HttpError &error) {
        const QString message = error.message();
        // The actual text goes into the test report, where the prefix-only rows can be read in
        // full.
        RecordProperty("message", message.toStdString());
        if (c.prefixOnly) {
            EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.message))) << message.toStdString();
            // In prefix-only rows, something must follow the prefix, for example "Error connecting
            // with SSL.\r\n" followed by a description.
            EXPECT_GT(message.size(), qsizetype(strlen(c.message))) << "a description follows";
        } else {
            EXPECT_EQ(message, QString::fromLatin1(c.message));
        }
        EXPECT_TRUE(message.contains(QString::fromLatin1(c.alsoContains))) << message.toStdString();
        // These failures come before any HTTP status, so status() is 0.
        EXPECT_EQ(error.status(), 0);
    }

    // The same client goes on working.
    const bool tls = c.transport == HttpClient::Transport::Tls;
    // For TLS rows the healthy server uses trusted(), which the CA file covers. A correct answer
    // shows the failure left the client usable.
    TestServer healthy(answerOnce(reply(200, "OK", "after")), tls ? trusted() : nullptr);
    EXPECT_EQ(client.get(healthy.url("/")), "after");
}

const auto kPlain = HttpClient::Transport::Plain;
const auto kTls = HttpClient::Transport::Tls;

// Socket failures carry a "Socket Error # N\r\n" prefix before the description. Handshake failures
// start with "Error connecting with SSL.\r\n". A handshake that stalls reads "Read timed out."
// after it, while a stall after a finished handshake (tlsReadTimeOut) shows the time-out alone.
INSTANTIATE_TEST_SUITE_P(
    Http, Failures,
    testing::Values(
        FailureCase{"refused", kPlain,
                    [](Scene &s) {
                        s.closed = std::make_unique<ClosedPort>();
                        return QStringLiteral("http://127.0.0.1:%1/").arg(s.closed->port());
                    },
                    "Socket Error # 10061\r\nConnection refused."},
        FailureCase{"unresolvable", kPlain, [](Scene &) { return QStringLiteral("http://no-such-host.invalid/x"); },
                    "Socket Error # 11001\r\nHost not found."},
        FailureCase{"connectTimeOut", kPlain,
                    [](Scene &s) {
                        // The StalledPort accepts no connection within kShortMs, so the connect
                        // time-out fires.
                        s.stalled = std::make_unique<StalledPort>();
                        return QStringLiteral("http://127.0.0.1:%1/").arg(s.stalled->port());
                    },
                    "Connect timed out."},
        FailureCase{"silentServer", kPlain,
                    [](Scene &s) {
                        return plainServer(s, [](Peer &peer) {
                            peer.readRequest();
                            peer.pause(10 * kShortMs);
                        });
                    },
                    "Read timed out."},
        FailureCase{"stallInBody", kPlain,
                    [](Scene &s) {
                        return plainServer(s, [](Peer &peer) {
                            peer.readRequest();
                            // The script sends 3 of the 10 announced bytes and then stays silent,
                            // so the read time-out strikes inside the body.
                            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
                            peer.pause(10 * kShortMs);
                        });
                    },
                    "Read timed out."},
        FailureCase{"closedBeforeStatus", kPlain,
                    [](Scene &s) { return plainServer(s, [](Peer &peer) { peer.readRequest(); }); },
                    "Connection Closed Gracefully."},
        FailureCase{"resetBeforeStatus", kPlain,
                    [](Scene &s) {
                        return plainServer(s, [](Peer &peer) {
                            peer.readRequest();
                            // A reset right after the request gives the 10054 text instead of the
                            // graceful-close text.
                            peer.reset();
                        });
                    },
                    "Socket Error # 10054\r\nConnection reset by peer."},
        FailureCase{"httpsOnPlainClient", kPlain, [](Scene &) { return QStringLiteral("https://127.0.0.1:1/"); },
                    "IOHandler value is not valid"},
        FailureCase{"tlsRefused", kTls,
                    [](Scene &s) {
                        s.closed = std::make_unique<ClosedPort>();
                        return QStringLiteral("https://127.0.0.1:%1/").arg(s.closed->port());
                    },
                    "Socket Error # 10061\r\nConnection refused."},
        FailureCase{"handshakeWithGarbage", kTls,
                    [](Scene &s) {
                        return nonTlsServer(s, [](Peer &peer) {
                            // The script reads what the client sends first and answers with 4096
                            // bytes that are no TLS record.
                            peer.readSome();
                            peer.send(QByteArray(4096, 'G'));
                        });
                    },
                    "Error connecting with SSL.\r\n", true},
        FailureCase{"handshakeWithHttpReply", kTls,
                    [](Scene &s) {
                        return nonTlsServer(s, [](Peer &peer) {
                            peer.readSome();
                            peer.send(reply(400, "Bad Request", "plain http here"));
                        });
                    },
                    "Error connecting with SSL.\r\n", true},
        FailureCase{"handshakeClosed", kTls,
                    [](Scene &s) {
                        return nonTlsServer(s, [](Peer &peer) { peer.readSome(); });
                    },
                    "Error connecting with SSL.\r\n", true},
        FailureCase{"handshakeStalled", kTls,
                    [](Scene &s) {
                        return nonTlsServer(s, [](Peer &peer) {
                            peer.readSome();
                            peer.pause(10 * kShortMs);
                        });
                    },
                    "Error connecting with SSL.\r\nRead timed out."},
        FailureCase{"untrustedCertificate", kTls,
                    [](Scene &s) {
                        // The identity is created just for this row and is in no CA file, so
                        // verification fails on trust.
                        return tlsServer(s, TlsIdentity::create(), answerOnce(reply(200, "OK", "secret")));
                    },
                    "Error connecting with SSL.\r\n", true, "certificate verify failed"},
        FailureCase{"certificateForAnotherName", kTls,
                    [](Scene &s) { return tlsServer(s, otherName(), answerOnce(reply(200, "OK", "secret"))); },
                    "Error connecting with SSL.\r\n", true, "certificate verify failed"},
        FailureCase{"tlsReadTimeOut", kTls,
                    [](Scene &s) {
                        // The handshake succeeds with the trusted identity. The silence after the
                        // request then gives the plain read time-out text.
                        return tlsServer(s, trusted(), [](Peer &peer) {
                            peer.readRequest();
                            peer.pause(10 * kShortMs);
                        });
                    },
                    "Read timed out."}),
    [](const testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A call that fails once part of the body is in hands that part over with the failure, for the caller's
// detail message; a body on its way to a sink is the sink's already.
struct PartialCase {
    const char *name;
    QByteArray sent; // then the server stalls, or closes when closes is set
    bool closes;
    // When set, the body goes to a sink callback instead of into the returned array.
    bool intoSink;
    const char *message;
    // This is what error.body() must hold: the part of the body read before the failure.
    QByteArray errorBody;
    // This is what the sink must have received.
    QByteArray sinkBody;
};

void PrintTo(const PartialCase &c, std::ostream *os)
{
    *os << c.name;
}

class PartialBody : public testing::TestWithParam<PartialCase> {};

TEST_P(PartialBody, TravelsWithTheFailure)
{
    const PartialCase &c = GetParam();
    TestServer server([&c](Peer &peer) {
        peer.readRequest();
        peer.send(c.sent);
        // When closes is false, the 3000 ms pause outlasts the kShortMs read time-out. Otherwise
        // the script returns and the connection ends mid-body.
        if (!c.closes)
            peer.pause(10 * kShortMs);
    });
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(kShortMs);
    QByteArray sunk;
    try {
        // With a sink, the bytes already belong to the sink, so error.body() stays empty. In
        // stallInBodyToASink, "abc" shows up only in sunk.
        if (c.intoSink)
            client.get(server.url("/"), [&](const char *data, qint64 size) { sunk.append(data, size); });
        else
            client.get(server.url("/"));
        ADD_FAILURE() << "the call succeeded";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        EXPECT_EQ(error.body(), c.errorBody);
        EXPECT_EQ(error.status(), 0);
    }
    EXPECT_EQ(sunk, c.sinkBody);
}

// error.body() holds the decoded body. In stallInChunkedBody the chunks "Wiki" and "pe" give
// "Wikipe" without the size lines. stallInHead never finished its head, so no body travels with
// the failure. stallInErrorBody still reports status 0, because the time-out and not the 500 is
// the failure.
INSTANTIATE_TEST_SUITE_P(
    Http, PartialBody,
    testing::Values(
        PartialCase{"stallInLengthBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, false,
                    "Read timed out.", "abc", ""},
        PartialCase{"stallInChunkedBody", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npe",
                    false, false, "Read timed out.", "Wikipe", ""},
        PartialCase{"stallInBodyToTheClose", "HTTP/1.1 200 OK\r\n\r\n{\"error_code\":", false, false, "Read timed out.",
                    "{\"error_code\":", ""},
        PartialCase{"stallInErrorBody", "HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\ntrace", false, false,
                    "Read timed out.", "trace", ""},
        PartialCase{"closedInBody", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this", true, false,
                    "Connection Closed Gracefully.", "only this", ""},
        PartialCase{"stallInHead", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", false, false, "Read timed out.", "", ""},
        PartialCase{"stallInBodyToASink", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true,
                    "Read timed out.", "", "abc"}),
    [](const testing::TestParamInfo<PartialCase> &info) { return std::string(info.param.name); });

// The limits on a whole request: a trickle that every single wait tolerates ends at the overall limit
// or for moving too little within the window, while a steady transfer above the rate passes however
// many windows it spans, also through a read time-out shorter than the window.
struct LimitCase {
    const char *name;
    // The rows set either the first field alone, which ends a trickle with "Transfer timed out.",
    // or the second and third, which end it with "Transfer too slow."
    http::TransferLimit limit;
    int readTimeoutMs;
    int pieces;    // the body comes in this many pieces of pieceSize bytes,
    int pieceSize;
    int pauseMs;   // one every pauseMs
    const char *message; // "" when the call succeeds
};

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, EndARequestByItsWholeNotItsWaits)
{
    const LimitCase &c = GetParam();
    // For example, 40 pieces of 1 byte make 40 bytes, and 12 pieces of 2048 make 24576.
    const qint64 size = qint64(c.pieces) * c.pieceSize;
    TestServer server([&c, size](Peer &peer) {
        // The script stops at the first failed read or send, so it ends soon after the client
        // gives up.
        if (peer.readRequest().isEmpty()
            || !peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"))
            return;
        for (int i = 0; i < c.pieces && peer.send(QByteArray(c.pieceSize, 'x')); ++i)
            peer.pause(c.pauseMs);
    });
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(c.readTimeoutMs);
    client.setTransferLimit(c.limit);
    qint64 received = 0;
    try {
        client.get(server.url("/"), [&](const char *, qint64 n) { received += n; });
        // A row that expects a failure fails here instead when the call succeeds.
        EXPECT_EQ(QString(), QString::fromLatin1(c.message)) << c.name;
        EXPECT_EQ(received, size) << c.name;
    } catch (const HttpError &error) {
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message)) << c.name;
        // A limit must end the call before the whole body arrived.
        EXPECT_LT(received, size) << c.name;
    }
}

// A trickle of 40 one-byte pieces 100 ms apart takes about 4 s, past the 800 limit. At about 4
// bytes per 400 window, the trickle is far below 1024. A steady 2048 bytes per 100 ms moves about
// 6144 per 300 window across roughly four windows. Its 100 ms pauses stay under a 250 read wait.
// Pauses of 600 ms against a 200 read time-out report the time-out and not the rate.
INSTANTIATE_TEST_SUITE_P(
    Http, Limits,
    testing::Values(LimitCase{"trickleMeetsTheOverallLimit", {800, 0, 0}, 5000, 40, 1, 100, "Transfer timed out."},
                    LimitCase{"trickleMovesTooLittle", {0, 400, 1024}, 5000, 40, 1, 100, "Transfer too slow."},
                    LimitCase{"steadyTransferPassesManyWindows", {0, 300, 1024}, 5000, 12, 2048, 100, ""},
                    LimitCase{"steadyTransferWithShortReadWaits", {0, 300, 1024}, 250, 12, 2048, 100, ""},
                    LimitCase{"stallStillSaysReadTimedOut", {0, 1000, 1}, 200, 3, 1, 600, "Read timed out."}),
    [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// An upload that the server takes in only slowly meets the overall limit as a reply does.
TEST(Limits, AnUploadTheServerDoesNotTakeEndsAtTheOverallLimit)
{
    TestServer server([](Peer &peer) {
        // The script takes one piece, waits 100 ms, and repeats up to 50 times, about 5 s. That is
        // far longer than the 800 limit allows the upload.
        for (int i = 0; i < 50 && !peer.readSome(1000).isEmpty(); ++i) // a piece every 100 ms
            peer.pause(100);
    });
    HttpClient client(HttpClient::Transport::Plain);
    client.setReadTimeout(5000);
    client.setTransferLimit({800, 0, 0});
    try {
        // The form carries 32 Mi characters, so the client is still sending when the limit runs
        // out.
        client.post(server.url("/"), {QStringLiteral("image=") + QString(32 * 1024 * 1024, u'A')});
        ADD_FAILURE() << "the upload went through";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Transfer timed out."));
    }
}

} // namespace
