// Credentials and the access token through the window, against a plain credential service and a
// TLS token endpoint on loopback.
#include "formtest.h"

#include "ocr/token.h"
#include "tests/support/testserver.h"

#include <QGuiApplication>

namespace {

using namespace testsupport;

// Base text of the credential-failure message; the failure cases below expect it either alone or
// followed by the detail the zocriderr marker adds.
const QString credentialFailure = QStringLiteral("获取OCRID出错，请与作者联系：https://molanocr.github.io/");

// Each test gets a fresh TLS identity whose certificate is saved as trusted.pem in the test
// folder, the file configure names as cafile. Token endpoints built with this identity are trusted
// and endpoints built with any other are not.
class Token : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        identity = TlsIdentity::create();
        identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem")));
    }

    // The settings file: the two services, and credentials when given.
    void configure(quint16 apiPort, quint16 oauthPort, const QByteArray &credentials = {})
    {
        writeFile(QStringLiteral("vuzuz.ini"),
                  "[server]\r\napi=127.0.0.1:" + QByteArray::number(apiPort) + "\r\noauth=127.0.0.1:"
                      + QByteArray::number(oauthPort) + "\r\nocr=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\n"
                      + (credentials.isEmpty() ? QByteArray() : "[ocr]\r\n" + credentials));
    }

    QByteArray cacheFile() { return testsupport::readFile(dir.filePath(QStringLiteral("qzdocstoken.dat"))); }

    // Shared so every loopback token endpoint in a test can present the certificate written in
    // SetUp.
    std::shared_ptr<const TlsIdentity> identity;
};

TEST_F(Token, FetchesCredentialsThenATokenAndCachesIt)
{
    // The credential reply is a !=!-separated list; the values after the APIKey and SecretKey
    // names become client_id and client_secret in the token request checked below.
    TestServer api(serveRequests([](const QByteArray &) {
        return reply(200, "OK", "!=!APIKey!=!the-id!=!SecretKey!=!the-secret");
    }));
    TestServer oauth(serveRequests([](const QByteArray &) {
        return reply(200, "OK", R"({"expires_in": 2592000, "access_token": "24.abc-def", "scope": "x"})");
    }), identity);
    configure(api.port(), oauth.port());
    const auto form = makeForm();
    // Shown first so the test can see that a successful fetch hides it again.
    form->Button3->show();
    // Reading the clock before and after the click brackets the cached time, so a second boundary
    // during the request still passes.
    const qint64 before = ocr::nowseconds();
    form->Button3Click();
    const qint64 after = ocr::nowseconds();

    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("24.abc-def"));
    EXPECT_TRUE(form->Button3->isHidden());
    EXPECT_EQ(requestLine(api.requests().value(0)), QByteArray("GET /bdocr/getapi.asp?mark=bdocr HTTP/1.1"));
    EXPECT_EQ(requestLine(oauth.requests().value(0)),
              QByteArray("GET /oauth/2.0/token?grant_type=client_credentials&client_id=the-id&client_secret=the-secret HTTP/1.1"));
    const QByteArray cache = cacheFile();
    ASSERT_TRUE(cache.startsWith("token=24.abc-def\r\ntime=")) << cache.constData();
    ASSERT_TRUE(cache.endsWith("\r\n"));
    // Takes what follows the five characters of "time="; trimmed drops the final CRLF before the
    // number is parsed.
    const qint64 time = cache.mid(cache.indexOf("time=") + 5).trimmed().toLongLong();
    // The cached time is nowseconds plus 2019200 at the moment of writing, e.g. a click at 1000
    // stores 2020200.
    EXPECT_GE(time, before + 2019200);
    EXPECT_LE(time, after + 2019200);
    // The busy cursor must be gone once the fetch ends.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // The next start takes the cached token and asks only for the credentials.
    const auto next = makeForm();
    EXPECT_EQ(next->Edit1->text(), QStringLiteral("24.abc-def"));
    next->show();
    // Showing the new form asks for the credentials again but not for a token, since the cached
    // one still lies ahead.
    EXPECT_EQ(api.requests().size(), 2);
    EXPECT_EQ(oauth.requests().size(), 1);
}

TEST_F(Token, SettingsCredentialsWinAndTheNoticeIsShown)
{
    // The reply also carries a showts field, whose text becomes the one message shown.
    TestServer api(serveRequests([](const QByteArray &) {
        return reply(200, "OK", "!=!APIKey!=!other!=!SecretKey!=!other!=!showts!=!服务通知");
    }));
    TestServer oauth(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"access_token": "t"})"); }),
                     identity);
    // Credentials in the settings take the place of those the service sends.
    configure(api.port(), oauth.port(), "APIKey=mine&x\r\nSecretKey=s\r\n");
    const auto form = makeForm();
    form->Button3Click();
    EXPECT_EQ(form->APIKey, QStringLiteral("mine&x"));
    EXPECT_EQ(form->SecretKey, QStringLiteral("s"));
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("服务通知")});
    // Values go out unencoded, so "&" in a credential changes the query.
    EXPECT_EQ(requestLine(oauth.requests().value(0)),
              QByteArray("GET /oauth/2.0/token?grant_type=client_credentials&client_id=mine&x&client_secret=s HTTP/1.1"));
}

TEST_F(Token, ReportsEveryFailureInItsOwnWords)
{
    struct Case {
        const char *name;
        QByteArray credentialReply; // empty: the service answers 500
        QByteArray tokenReply;      // empty: the endpoint answers 401
        // With zocriderr present the credential message carries the failed reply's detail; with
        // ztokenerr the token message carries the request address and status.
        const char *marker;
        QStringList expected;
        QString token;
        bool button3Shown;
    };
    const QString tokenFailure = QStringLiteral("获取token出错:HTTP/1.1 401 Unauthorized");
    // A token of this length leaves the field empty and is not cached, as the last case and the
    // check after the loop show.
    const QString longToken(240, u'x');
    // The credential-details case still gets token t: a failed credential request does not stop
    // the token request. Button3 stays visible in just the two cases where the token endpoint
    // answers 401.
    const Case cases[] = {
        {"both fail", {}, {}, nullptr, {credentialFailure, tokenFailure}, {}, true},
        {"credential details", {}, R"({"access_token": "t"})", "zocriderr",
         {credentialFailure + QStringLiteral(":busye:HTTP/1.1 500 Internal Server Error")}, QStringLiteral("t"), false},
        {"token details", "!=!APIKey!=!i!=!SecretKey!=!s", {}, "ztokenerr",
         {QStringLiteral("获取token出错:https://127.0.0.1:%1/oauth/2.0/token?grant_type=client_credentials&client_id=i"
                         "&client_secret=se:HTTP/1.1 401 Unauthorized")},
         {}, true},
        {"no access_token", "!=!APIKey!=!i!=!SecretKey!=!s", R"({"error": "x"})", nullptr,
         {QStringLiteral("取得的token为空")}, {}, false},
        {"240-character token", "!=!APIKey!=!i!=!SecretKey!=!s", "{\"access_token\": \"" + longToken.toLatin1() + "\"}",
         nullptr, {}, {}, false},
    };
    for (const Case &c : cases) {
        // New servers each round, so ports change; the lambdas capture c by reference and answer
        // with this case's replies.
        TestServer api(serveRequests([&](const QByteArray &) {
            return c.credentialReply.isEmpty() ? reply(500, "Internal Server Error", "busy") : reply(200, "OK", c.credentialReply);
        }));
        TestServer oauth(serveRequests([&](const QByteArray &) {
            return c.tokenReply.isEmpty() ? reply(401, "Unauthorized", "{}") : reply(200, "OK", c.tokenReply);
        }), identity);
        configure(api.port(), oauth.port());
        // A leftover cache would give the next form a token without any request, and a leftover
        // marker would change its messages.
        QFile::remove(dir.filePath(QStringLiteral("zocriderr")));
        QFile::remove(dir.filePath(QStringLiteral("ztokenerr")));
        QFile::remove(dir.filePath(QStringLiteral("qzdocstoken.dat")));
        if (c.marker)
            writeFile(QString::fromLatin1(c.marker), "");
        const auto form = makeForm();
        // Cleared after construction so only the click's messages are compared.
        messages.clear();
        form->Button3Click();
        QStringList expected = c.expected;
        for (QString &text : expected)
            text = text.contains(QStringLiteral("%1")) ? text.arg(oauth.port()) : text;
        EXPECT_EQ(messageTexts(), expected) << c.name;
        EXPECT_EQ(form->Edit1->text(), c.token) << c.name;
        EXPECT_EQ(!form->Button3->isHidden(), c.button3Shown) << c.name;
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << c.name;
    }
    // The 240-character token leaves a cache with only its time line.
    EXPECT_TRUE(cacheFile().startsWith("time=")) << cacheFile().constData();
}

TEST_F(Token, AnUntrustedEndpointIsRefused)
{
    // This endpoint uses a new identity whose certificate was never written to trusted.pem.
    TestServer oauth(answerOnce(reply(200, "OK", R"({"access_token": "stolen"})")), TlsIdentity::create());
    // The credential service is a closed port, so the first message is the credential failure and
    // the settings supply the credentials.
    configure(ClosedPort().port(), oauth.port(), "APIKey=i\r\nSecretKey=s\r\n");
    const auto form = makeForm();
    form->Button3Click();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].text.startsWith(QStringLiteral("获取token出错:Error connecting with SSL.\r\n")));
    EXPECT_TRUE(form->Edit1->text().isEmpty());
}

TEST_F(Token, TheCertificateFileMayBeNamedFromTheHomeFolder)
{
    // The installed settings name the local service's certificate as "~/...": one file for all users.
    TestServer oauth(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"access_token": "home"})"); }),
                     identity);
    configure(ClosedPort().port(), oauth.port(), "APIKey=i\r\nSecretKey=s\r\n");
    QByteArray settings = testsupport::readFile(dir.filePath(QStringLiteral("vuzuz.ini")));
    settings.replace("cafile=trusted.pem", "cafile=~/cert.pem");
    writeFile(QStringLiteral("vuzuz.ini"), settings);
    QTemporaryDir home;
    testsupport::writeFile(home.filePath(QStringLiteral("cert.pem")),
                           testsupport::readFile(dir.filePath(QStringLiteral("trusted.pem"))));
    // HOME points at the temporary folder so ~ resolves to it during construction and the click,
    // then is restored for the tests that follow.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(home.path()));
    const auto form = makeForm();
    form->Button3Click();
    qputenv("HOME", savedHome);
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("home")) << messageTexts().join(u'|').toStdString();
}

TEST_F(Token, CacheIsUsedOnlyWhileItsTimeLiesAhead)
{
    struct Case {
        const char *name;
        qint64 offset; // time relative to nowseconds
        QByteArray layout;
        QString expected;
    };
    // The token is used only when its time is strictly later than now, so an equal time gives
    // nothing. A UTF-8 byte order mark and keys in other capitals are accepted and the value is
    // read as UTF-8; a file with only a time line gives no token.
    const Case cases[] = {
        {"equal time", 0, "token=old\r\ntime=%1\r\n", {}},
        {"one second later", 1, "token=fresh\r\ntime=%1\r\n", QStringLiteral("fresh")},
        {"utf-8 mark and capitals", 100, "\xEF\xBB\xBFTOKEN=\xE4\xB8\xAD\r\nTime=%1\r\n", QStringLiteral("中")},
        {"only a time line", 100, "time=%1\r\n", {}},
        {"expired", -100, "token=old\r\ntime=%1\r\n", {}},
    };
    for (const Case &c : cases) {
        // A second boundary between writing and reading would change the case: try again then.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const qint64 now = ocr::nowseconds();
            QByteArray content = c.layout;
            content.replace("%1", QByteArray::number(now + c.offset));
            writeFile(QStringLiteral("qzdocstoken.dat"), content);
            const auto form = makeForm();
            // Example: offset 1 written when now is 100 stores 101; had the form read the cache at
            // 101, the time would no longer lie ahead and the fresh case would behave like the
            // equal one.
            if (ocr::nowseconds() != now)
                continue;
            EXPECT_EQ(form->Edit1->text(), c.expected) << c.name;
            EXPECT_TRUE(messages.empty()) << c.name;
            break;
        }
    }
}

} // namespace
