// HTTPS: the same wire bytes inside TLS, server verification, the name sent, connection reuse.

#include "http/httpclient.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using http::HttpClient;
using http::HttpError;
using namespace testsupport;

namespace {

// One certificate identity serves the whole suite. Each test writes that certificate into its own
// temporary directory and gives the file to client_ as its CA file.
class Tls : public testing::Test {
protected:
    static void SetUpTestSuite() { identity_ = TlsIdentity::create(); }
    static void TearDownTestSuite() { identity_.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Makes client_ accept the test server; the other clients in
        // OnlyTheExtraFileMakesTheTestCertificateTrusted lack this.
        client_.setCaFile(identity_->writeCertificate(dir_.filePath(QStringLiteral("ca.pem"))));
        client_.setReadTimeout(5000);
    }

    // A keep-alive server that also notes the name each TLS client sent.
    TestServer::Script serveAndNoteNames()
    {
        // The script records the TLS server name once per connection, then answers requests on
        // that connection until readRequest gives an empty result. The mutex guards names_ because
        // the script may run while the test reads it.
        return [this](Peer &peer) {
            {
                std::lock_guard lock(mutex_);
                names_.append(peer.serverName());
            }
            for (QByteArray request; !(request = peer.readRequest()).isEmpty();)
                peer.send(reply(200, "OK", "secure " + requestLine(request)));
        };
    }

    // Returns a copy taken under the lock, so callers never hold a reference into names_.
    QByteArrayList names()
    {
        std::lock_guard lock(mutex_);
        return names_;
    }

    static std::shared_ptr<const TlsIdentity> identity_;
    QTemporaryDir dir_;
    HttpClient client_{HttpClient::Transport::Tls};
    std::mutex mutex_;
    QByteArrayList names_;
};

std::shared_ptr<const TlsIdentity> Tls::identity_;

TEST_F(Tls, GetByAddressSendsNoServerName)
{
    TestServer server(serveAndNoteNames(), identity_);
    EXPECT_EQ(client_.get(server.url("/oauth/2.0/token?grant_type=client_credentials&client_id=a+b")),
              "secure GET /oauth/2.0/token?grant_type=client_credentials&client_id=a+b HTTP/1.1");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0), "GET /oauth/2.0/token?grant_type=client_credentials&client_id=a+b HTTP/1.1\r\n"
                                       "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"
                                       "Accept: text/html, */*\r\n"
                                       "Accept-Encoding: identity\r\n"
                                       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n");
    // A host given as an address sends an empty server name.
    EXPECT_EQ(names(), QByteArrayList{""});
}

TEST_F(Tls, GetByNameSendsIt)
{
    TestServer server(serveAndNoteNames(), identity_);
    EXPECT_EQ(client_.get(server.url(QStringLiteral("localhost"), QStringLiteral("/x"))), "secure GET /x HTTP/1.1");
    EXPECT_EQ(names(), QByteArrayList{"localhost"});
    EXPECT_EQ(requestHeader(server.requests().at(0), "Host"), "localhost:" + QByteArray::number(server.port()));
}

TEST_F(Tls, KeptAliveThenFreshForPost)
{
    TestServer server(serveAndNoteNames(), identity_);
    client_.get(server.url("/1"));
    client_.head(server.url("/2"));
    EXPECT_EQ(client_.post(server.url("/3"), {QStringLiteral("image=x")}), "secure POST /3 HTTP/1.0");
    // GET and HEAD share one kept-alive connection. The POST, sent as HTTP/1.0, opens a second
    // one, so 2 connections carry 3 requests.
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(Tls, LargeBodyIntoSinkArrivesIntact)
{
    // Just over 3 MiB, so the body spans many reads. The filled pattern lets the comparison catch
    // lost, repeated or reordered bytes.
    QByteArray body(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char((i * 131) >> 3);
    TestServer server(answerOnce(reply(200, "OK", body)), identity_);
    QByteArray received;
    client_.get(server.url("/big"), [&](const char *data, qint64 size) { received.append(data, size); });
    EXPECT_EQ(received.size(), body.size());
    EXPECT_TRUE(received == body);
}

TEST_F(Tls, OnlyTheExtraFileMakesTheTestCertificateTrusted)
{
    TestServer server(serveAndNoteNames(), identity_);
    HttpClient withoutFile(HttpClient::Transport::Tls);
    try {
        withoutFile.get(server.url("/"));
        ADD_FAILURE() << "an unknown certificate was accepted";
    } catch (const HttpError &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Error connecting with SSL.\r\n"))) << error.what();
    }
    HttpClient missingFile(HttpClient::Transport::Tls);
    missingFile.setCaFile(dir_.filePath(QStringLiteral("absent.pem")));
    EXPECT_THROW(missingFile.get(server.url("/")), HttpError);
    // Neither failing client got as far as sending a request. The final get shows that the same
    // server still accepts a client holding the file.
    EXPECT_EQ(server.requests().size(), 0);
    EXPECT_EQ(client_.get(server.url("/")), "secure GET / HTTP/1.1");
}

TEST_F(Tls, PlainUrlOnTlsClientStaysPlain)
{
    // The server has no TLS identity, so an http URL must go out as plain text even from a TLS
    // client.
    TestServer server(answerOnce(reply(200, "OK", "plain")));
    EXPECT_EQ(client_.get(server.url("/")), "plain");
}

} // namespace
