// Credentials, the token request and the token cache, without a window: against a plain credential
// service and a TLS token endpoint on loopback, and on bytes.
#include "ocr/credentials.h"
#include "ocr/token.h"
#include "platform/codepage.h"
#include "tests/support/files.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

TEST(FetchCredentials, TakesTheKeyedValuesOrReportsTheFailure)
{
    // The body alternates names and values between "!=!" marks; the checks below expect APIKey to
    // fill apiKey, SecretKey to fill secretKey and showts to fill notice, whatever their order.
    TestServer api(serveRequests([](const QByteArray &) {
        return reply(200, "OK", "!=!APIKey!=!the-id!=!SecretKey!=!the-secret!=!showts!=!通知");
    }));
    http::HttpClient client(http::HttpClient::Transport::Plain);
    const ocr::Credentials got = ocr::fetchCredentials(client, QStringLiteral("127.0.0.1:%1").arg(api.port()));
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(requestLine(api.requests().value(0)), QByteArray("GET /bdocr/getapi.asp?mark=bdocr HTTP/1.1"));
    EXPECT_EQ(got.apiKey, QStringLiteral("the-id"));
    EXPECT_EQ(got.secretKey, QStringLiteral("the-secret"));
    EXPECT_EQ(got.notice, QStringLiteral("通知"));

    // A status other than 200 is reported as the reply's own status line in failure, and both keys
    // stay empty rather than holding anything read from the body.
    TestServer busy(answerOnce(reply(500, "Internal Server Error", "busy")));
    const ocr::Credentials failed = ocr::fetchCredentials(client, QStringLiteral("127.0.0.1:%1").arg(busy.port()));
    EXPECT_EQ(failed.failure.value_or(QString()), QStringLiteral("HTTP/1.1 500 Internal Server Error"));
    EXPECT_TRUE(failed.apiKey.isEmpty() && failed.secretKey.isEmpty());
}

// SetUp makes a fresh TLS identity and hands its certificate to the client as its CA file, so the
// loopback server that ask starts with that identity is accepted; the identity must exist before
// any TestServer is built.
class TokenRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = TlsIdentity::create();
        client.setCaFile(identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem"))));
    }
    ocr::TokenGrant ask(const QByteArray &response)
    {
        TestServer oauth(answerOnce(response), identity);
        const QString host = QStringLiteral("127.0.0.1:%1").arg(oauth.port());
        ocr::TokenGrant grant = ocr::requestToken(client, host, QStringLiteral("id"), QStringLiteral("s%20 é"));
        // QList::value(0) gives an empty array when the server saw no request, so a missing
        // request fails the checks on sent instead of crashing.
        sent = oauth.requests().value(0);
        // The secret, with a literal "%20", a blank and a non-ASCII letter, appears unchanged in
        // grant.url; the request actually sent is only checked up to the "%20".
        EXPECT_EQ(grant.url, QStringLiteral("https://") + host
                                 + QStringLiteral("/oauth/2.0/token?grant_type=client_credentials&client_id=id&client_secret=s%20 é"));
        return grant;
    }
    QTemporaryDir dir;
    std::shared_ptr<const TlsIdentity> identity;
    http::HttpClient client{http::HttpClient::Transport::Tls};
    QByteArray sent;
};

TEST_F(TokenRequest, ExtractsTheTokenOrSaysWhyThereIsNone)
{
    const ocr::TokenGrant good = ask(reply(200, "OK", R"({"expires_in": 2592000, "access_token": "24.abc", "scope": "x"})"));
    EXPECT_FALSE(good.failure);
    EXPECT_TRUE(good.granted);
    EXPECT_EQ(good.token, QStringLiteral("24.abc"));
    EXPECT_TRUE(sent.startsWith("GET /oauth/2.0/token?grant_type=client_credentials&client_id=id&client_secret=s%20"));

    // A 200 reply that parses but has no access_token is no transport failure, only a token not
    // granted.
    const ocr::TokenGrant none = ask(reply(200, "OK", R"({"error": "invalid_client"})"));
    EXPECT_FALSE(none.failure);
    EXPECT_FALSE(none.granted);

    const ocr::TokenGrant refused = ask(reply(401, "Unauthorized", "{}"));
    EXPECT_EQ(refused.failure.value_or(QString()), QStringLiteral("HTTP/1.1 401 Unauthorized"));
    EXPECT_FALSE(refused.granted);
}

// The FF FE mark is followed by the string's code units in host byte order, so the bytes are
// UTF-16LE as the mark claims only on a little-endian host.
QByteArray utf16le(const QString &text)
{
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Keys match in any case and the first one wins, a value keeps everything after its first "=" (so
// "x=y"), blanks around the time are allowed, lone CR or LF ends a line, and a UTF-8 or UTF-16LE
// byte-order mark selects the decoding; a missing token line gives an empty token.
TEST(TokenCache, ParsesBytesInEveryLayout)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString token;
        qint64 time;
    };
    const Case cases[] = {
        {"CR LF", "token=abc\r\ntime=42\r\n", QStringLiteral("abc"), 42},
        {"lone CR and LF", "time= 7 \rtoken=x=y\n", QStringLiteral("x=y"), 7},
        {"capitals, first match wins", "TOKEN=a\r\nToken=b\r\nTIME=1\r\ntime=2", QStringLiteral("a"), 1},
        {"UTF-8 mark", "\xEF\xBB\xBFtoken=\xE4\xB8\xAD\r\ntime=3\r\n", QStringLiteral("中"), 3},
        {"UTF-16LE", utf16le(QStringLiteral("token=中\r\ntime=9")), QStringLiteral("中"), 9},
        {"no token line", "time=5\r\n", {}, 5},
    };
    for (const Case &c : cases) {
        const ocr::TokenCache cache = ocr::parseTokenCache(c.bytes);
        EXPECT_EQ(cache.token, c.token) << c.name;
        EXPECT_EQ(cache.time, c.time) << c.name;
    }
    // A missing time, a time that is not a number, or no bytes at all make parseTokenCache throw
    // rather than return a default time.
    for (const QByteArray &bad : {QByteArray("token=a\r\n"), QByteArray("time=soon"), QByteArray()})
        EXPECT_THROW(ocr::parseTokenCache(bad), std::runtime_error) << bad.constData();
}

TEST(TokenCache, CachedTokenOnlyWhileItsTimeLiesAhead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qzdocstoken.dat"));
    EXPECT_TRUE(ocr::cachedToken(path, 100).isEmpty()); // no file
    ocr::writeTokenCacheFile(path, QStringLiteral("tok"), 100);
    EXPECT_EQ(readFile(path), QByteArray("token=tok\r\ntime=100\r\n"));
    EXPECT_EQ(ocr::cachedToken(path, 99), QStringLiteral("tok"));
    // The stored time is exclusive: at 99 the token is still valid, at 100 it is already stale.
    EXPECT_TRUE(ocr::cachedToken(path, 100).isEmpty());

    // Reading the clock before and after cacheToken brackets the stamp, so the check holds even if
    // a second passes during the call.
    const qint64 before = ocr::nowseconds();
    ocr::cacheToken(path, QStringLiteral("fresh"));
    const qint64 time = ocr::readTokenCacheFile(path).time;
    EXPECT_GE(time, before + ocr::tokenCacheLifetime);
    EXPECT_LE(time, ocr::nowseconds() + ocr::tokenCacheLifetime);

    // A cache file without a time line makes cachedToken throw instead of treating the token as
    // expired.
    writeFile(path, "token=x\r\n");
    EXPECT_THROW(ocr::cachedToken(path, 0), std::runtime_error);
}

TEST(Nowseconds, CountsLocalDaysAndSecondsSince1899)
{
    // TZ is saved so it can be restored at the end, and tzset follows each change because the C
    // library reads TZ only then; the EXPECTs inside the loop do not return early, so the restore
    // always runs.
    const QByteArray zone = qgetenv("TZ");
    // 25 April 2019 12:34:56 local time, in two zones.
    const std::pair<const char *, std::time_t> cases[] = {{"UTC0", 1556195696}, {"CST-8", 1556166896}};
    for (const auto &[tz, at] : cases) {
        qputenv("TZ", tz);
        tzset();
        // 12:34:56 is 45296 s into the day, so the expected value is a whole number of days,
        // 3765312000 = 43580 × 86400, plus 45296; subtracting 45296 and adding 86399 reaches the
        // day's last second.
        EXPECT_EQ(ocr::localSeconds(at), 3765357296) << tz;
        EXPECT_EQ(ocr::localSeconds(at + 86400 - 45296 - 1), 3765357296 - 45296 + 86400 - 1) << tz; // 23:59:59
    }
    // If TZ was not set before, it is removed rather than set to an empty value, so later tests
    // see the original zone.
    zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
    tzset();
}

TEST(ExtractToken, TheWindowOf255CharactersFromBothSides)
{
    struct Case {
        const char *layout;
        int length;
        bool kept;
    };
    // The key, colon and opening quote take 15 characters (16 with the blank), the closing quote one.
    const Case cases[] = {
        {"{\"access_token\":\"%1\"}", 239, true},
        {"{\"access_token\":\"%1\"}", 240, false},
        {"{\"access_token\": \"%1\"}", 238, true},
        {"{\"access_token\": \"%1\"}", 239, false},
    };
    // By the count above, 15 + 239 + 1 = 255 fills the window exactly; the blank after the colon
    // costs one more character, so 238 is the longest token kept there, and one character too many
    // gives an empty result rather than a cut token.
    for (const Case &c : cases) {
        const QString token(c.length, u't');
        const QString reply = QString::fromLatin1(c.layout).arg(token);
        EXPECT_EQ(ocr::extractToken(reply), c.kept ? token : QString()) << c.layout << " " << c.length;
    }
}

} // namespace
