// The token flow shared by the window and --text: when the credential service is asked, what is
// told, and what reaches the cache, against a plain credential service and a TLS token endpoint
// on loopback.
#include "ocr/token.h"
#include "runs/tokenflow.h"
#include "tests/support/files.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Each test gets two loopback servers: a plain credential service that answers with a key record,
// and a TLS token endpoint that answers "24.new". Only the token client trusts the test
// certificate.
class TokenFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = TlsIdentity::create();
        identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem")));
        tokenClient.setCaFile(dir.filePath(QStringLiteral("trusted.pem")));
        startServers();
    }
    // Both servers are replaced, so request counts restart at zero; each case calls this.
    void startServers()
    {
        api = std::make_unique<TestServer>(serveRequests([](const QByteArray &) {
            // Fields are split by "!=!". Cases show served-id and served-secret filling only
            // missing keys, and the last field being passed on as a message.
            return reply(200, "OK", "!=!APIKey!=!served-id!=!SecretKey!=!served-secret!=!showts!=!服务通知");
        }));
        oauth = std::make_unique<TestServer>(serveRequests([](const QByteArray &) {
            return reply(200, "OK", R"({"access_token": "24.new", "expires_in": 2592000})");
        }), identity);
        services.api = QStringLiteral("127.0.0.1:") + QString::number(api->port());
        services.oauth = QStringLiteral("127.0.0.1:") + QString::number(oauth->port());
    }
    // The folder path with a trailing slash is where qzdocstoken.dat is read and written. Messages
    // and errors go to separate lists.
    runs::TokenFlow flow(runs::CredentialAsk ask)
    {
        return runs::TokenFlow(dir.path() + u'/', services, ask, credentialClient, tokenClient,
                               {[this](const QString &m) { messages << m; }, [this](const QString &e) { errors << e; }});
    }
    // value(0) yields an empty request when the token endpoint was never asked, so the query is
    // empty rather than out of range.
    QString tokenQuery() const { return QString::fromUtf8(requestLine(oauth->requests().value(0))); }

    QTemporaryDir dir;
    std::shared_ptr<const TlsIdentity> identity;
    std::unique_ptr<TestServer> api, oauth;
    ServiceHosts services;
    http::HttpClient credentialClient{http::HttpClient::Transport::Plain};
    http::HttpClient tokenClient{http::HttpClient::Transport::Tls};
    QStringList messages, errors;
};

// The one difference between the window and --text: whether keys that the settings already hold
// still send a credential request (the window shows the service's notice every time).
TEST_F(TokenFlow, TheCredentialPolicyDecidesWhetherHeldKeysAreStillCompleted)
{
    // beforeEveryToken asks for credentials even when both keys are held. onlyForMissingKey asks
    // only when one is empty, and then only the empty key is replaced. The trailing space in query
    // marks where the query ends before the HTTP version.
    const struct {
        const char *name;
        runs::CredentialAsk ask;
        QString apiKey, secretKey;
        int credentialRequests;
        const char *query;
    } cases[] = {
        {"window, both held", runs::CredentialAsk::beforeEveryToken, "mine", "s", 1, "client_id=mine&client_secret=s "},
        {"text run, both held", runs::CredentialAsk::onlyForMissingKey, "mine", "s", 0, "client_id=mine&client_secret=s "},
        {"text run, secret missing", runs::CredentialAsk::onlyForMissingKey, "mine", "", 1,
         "client_id=mine&client_secret=served-secret "},
        {"window, nothing held", runs::CredentialAsk::beforeEveryToken, "", "", 1,
         "client_id=served-id&client_secret=served-secret "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startServers();
        messages.clear();
        QString apiKey = c.apiKey, secretKey = c.secretKey;
        const runs::TokenFetch fetch = flow(c.ask).fetchToken(apiKey, secretKey);
        EXPECT_EQ(api->requests().size(), c.credentialRequests);
        EXPECT_TRUE(tokenQuery().contains(QString::fromUtf8(c.query))) << tokenQuery().toStdString();
        // The notice arrives as a message only when a credential request was made.
        EXPECT_EQ(messages, c.credentialRequests ? QStringList{QStringLiteral("服务通知")} : QStringList());
        EXPECT_EQ(fetch.token, QStringLiteral("24.new"));
        EXPECT_TRUE(fetch.cached);
        EXPECT_FALSE(fetch.requestFailed);
        EXPECT_EQ(ocr::cachedToken(dir.filePath(QStringLiteral("qzdocstoken.dat")), ocr::nowseconds()),
                  QStringLiteral("24.new"));
    }
}

TEST_F(TokenFlow, AFailedCredentialRequestIsToldAndTheTokenRequestStillGoesOut)
{
    // The temporary ClosedPort gives a port with nothing answering on it.
    services.api = QStringLiteral("127.0.0.1:") + QString::number(ClosedPort().port());
    QString apiKey = QStringLiteral("mine"), secretKey = QStringLiteral("s");
    const runs::TokenFetch fetch = flow(runs::CredentialAsk::beforeEveryToken).fetchToken(apiKey, secretKey);
    EXPECT_EQ(messages, QStringList{QStringLiteral("获取OCRID出错，请与作者联系：https://molanocr.github.io/")});
    EXPECT_TRUE(fetch.requestFailed);
    EXPECT_EQ(fetch.token, QStringLiteral("24.new"));
    // A failed credential request leaves the held key as it was, and the token request still
    // succeeds.
    EXPECT_EQ(apiKey, QStringLiteral("mine"));
}

TEST_F(TokenFlow, ACacheThatCannotBeWrittenIsAnErrorAndTheTokenStillServes)
{
    // An unparsable time makes the cache read give an empty token and report exactly one error.
    testsupport::writeFile(dir.filePath(QStringLiteral("qzdocstoken.dat")), "time=notanumber\r\n");
    EXPECT_EQ(flow(runs::CredentialAsk::onlyForMissingKey).cachedToken(), QString());
    ASSERT_EQ(errors.size(), 1);
    errors.clear();

    QDir(dir.path()).remove(QStringLiteral("qzdocstoken.dat"));
    // A folder in place of the cache file makes the write fail. The token is still returned,
    // cached is false, one error is told, and no message appears because no credential request was
    // made.
    QDir(dir.path()).mkdir(QStringLiteral("qzdocstoken.dat")); // a folder where the file should go
    QString apiKey = QStringLiteral("mine"), secretKey = QStringLiteral("s");
    const runs::TokenFetch fetch = flow(runs::CredentialAsk::onlyForMissingKey).fetchToken(apiKey, secretKey);
    EXPECT_EQ(fetch.token, QStringLiteral("24.new"));
    EXPECT_FALSE(fetch.cached);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
