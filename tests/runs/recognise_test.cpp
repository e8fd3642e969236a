// One recognition without a window, against a TLS recognition endpoint on loopback.
#include "image/jpegcodec.h"
#include "runs/recognition.h"
#include "runs/textrun.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <mutex>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// Fixture for the recognition tests. gtest builds it anew for each test, so each test gets its own
// TLS identity. That identity's certificate is written into the temporary directory and becomes
// the client's CA file, so the client accepts any loopback TestServer built with the same
// identity.
class Recognise : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = TlsIdentity::create();
        client.setCaFile(identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem"))));
        picture = QImage(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
    }
    // Shorthand for a recognition with no refresh callback, the default time limit and no options,
    // sent to the server's port on 127.0.0.1.
    runs::Recognition run(const TestServer &server, const QString &token = QStringLiteral("24.t"))
    {
        return runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(server.port()), token, picture);
    }
    // Declared before client, so it is destroyed after the client that was given the CA file
    // inside it.
    QTemporaryDir dir;
    std::shared_ptr<const TlsIdentity> identity;
    // One client serves every request in a test, including each case of the table-driven tests.
    http::HttpClient client{http::HttpClient::Transport::Tls};
    QImage picture;
};

// The token goes into the query exactly as given: "a&b c" is not escaped. The body is a form with
// a single image field. Two words arrive as two lines joined by CRLF, and a reply with words is
// counted.
TEST_F(Recognise, PostsThePictureAndReadsTheReply)
{
    TestServer server(answerOnce(reply(200, "OK", R"({"words_result": [{"words": "甲"}, {"words": "乙"}]})")), identity);
    const runs::Recognition got = run(server, QStringLiteral("a&b c"));
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.text, QStringLiteral("甲\r\n乙"));
    EXPECT_TRUE(got.counted);
    const QByteArray request = server.requests().value(0);
    EXPECT_EQ(requestLine(request), QByteArray("POST /rest/2.0/ocr/v1/general_basic?access_token=a&b c HTTP/1.0"));
    EXPECT_EQ(requestHeader(request, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    const QByteArray body = requestBody(request);
    ASSERT_TRUE(body.startsWith("image="));
    // mid(6) skips the six characters of "image=". The value is then percent-decoded,
    // base64-decoded and decoded as JPEG, and the result must keep the 40×30 size of the fixture's
    // picture.
    const QByteArray jpeg = QByteArray::fromBase64(QUrl::fromPercentEncoding(body.mid(6)).toLatin1());
    EXPECT_EQ(image::decodeJpeg(jpeg).size(), QSize(40, 30));
}

// Three outcomes with no words. An empty words_result gives empty text that is not counted. A peer
// that closes without answering gives a non-empty failure. A port with nothing listening gives a
// fixed two-line failure text.
TEST_F(Recognise, ZeroResultsAreNotCountedAndAFailureCarriesItsText)
{
    TestServer empty(answerOnce(reply(200, "OK", R"({"words_result_num": 0, "words_result": []})")), identity);
    const runs::Recognition none = run(empty);
    EXPECT_EQ(none.text, QString());
    EXPECT_FALSE(none.counted);

    // The handler returns as soon as the request is read, so no reply bytes are ever sent.
    TestServer dropped([](Peer &peer) { peer.readRequest(); }, identity);
    const runs::Recognition failed = run(dropped);
    ASSERT_TRUE(failed.failure);
    EXPECT_FALSE(failed.failure->isEmpty());
    EXPECT_TRUE(failed.text.isEmpty());
    EXPECT_FALSE(failed.counted);

    ClosedPort closed;
    // An empty token is passed here; the connection fails before any token would be used.
    const runs::Recognition refused =
        runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(closed.port()), {}, picture);
    EXPECT_EQ(refused.failure.value_or(QString()), QStringLiteral("Socket Error # 10061\r\nConnection refused."));
}

// A reply trickling in a byte at a time never meets the 65 s wait for each read: the upload as a
// whole ends at its limit (here 1.5 s instead of two minutes, so the test is quick).
TEST_F(Recognise, AnUploadEndsAtItsOverallLimitHoweverSteadyTheTrickle)
{
    // The headers promise 1000 body bytes, but the handler sends one byte and then a single space
    // every 200 ms, up to 100 times or until a send fails. Each read therefore gets data well
    // inside its own wait, while the body can never complete.
    TestServer trickling(
        [](Peer &peer) {
            if (peer.readRequest().isEmpty())
                return;
            if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{"))
                return;
            for (int i = 0; i < 100 && peer.send(" "); ++i)
                peer.pause(200);
        },
        identity);
    // The sixth argument is the refresh callback, left empty. The seventh is the overall limit in
    // milliseconds, far below the 20 s the trickle could last.
    const runs::Recognition got =
        runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(trickling.port()), QStringLiteral("24.t"), picture,
                        {}, 1500);
    EXPECT_EQ(got.failure.value_or(QString()), QStringLiteral("Transfer timed out."));
    EXPECT_FALSE(got.counted);
}

// A 200 reply that carries error_code and error_msg is not a failure. The refusal reads "code
// message", and the pane text is the reply body unchanged.
TEST_F(Recognise, AnErrorObjectIsShownAndNamedAsARefusal)
{
    TestServer refusing(answerOnce(reply(200, "OK", R"({"error_code": 216630, "error_msg": "recognize error"})")),
                        identity);
    const runs::Recognition got = run(refusing);
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.refusal.value_or(QString()), QStringLiteral("216630 recognize error"));
    EXPECT_EQ(got.text, QStringLiteral(R"({"error_code": 216630, "error_msg": "recognize error"})"));
}

// Answers each upload with the next body of the script, recording the token it carried.
TestServer::Script scripted(QList<QByteArray> bodies)
{
    // The queue and its mutex are held through shared_ptr so that every copy of the handler shares
    // them. The lock covers takeFirst when requests are handled concurrently. Once the script runs
    // out, every further request gets "{}".
    auto next = std::make_shared<QList<QByteArray>>(std::move(bodies));
    auto lock = std::make_shared<std::mutex>();
    return serveRequests([next, lock](const QByteArray &) {
        std::lock_guard guard(*lock);
        return reply(200, "OK", next->isEmpty() ? QByteArray("{}") : next->takeFirst());
    });
}

// Replies are served in script order. fresh is what the callback returns, lines is the expected
// pane text, refreshes is the expected number of callback calls, and tokensSent is the tokens read
// back from the request lines. Only codes 110 and 111 lead to one refresh and one resend. A second
// rejection is not refreshed again and ends with the raw reply as text. An empty fresh token means
// the picture is not sent again.
TEST_F(Recognise, ARejectedTokenIsRefreshedOnceAndThePictureSentAgain)
{
    const QByteArray invalid = R"({"error_code": 110, "error_msg": "Access token invalid or no longer valid"})";
    const QByteArray expired = R"({"error_code":111,"error_msg":"Access token expired"})";
    const QByteArray limit = R"({"error_code": 17, "error_msg": "Open api daily request limit reached"})";
    const QByteArray good = R"({"words_result": [{"words": "好"}]})";
    struct Case {
        const char *name;
        QList<QByteArray> replies;
        QString fresh;     // what the refresh gives
        QStringList lines;
        int refreshes;
        QByteArrayList tokensSent;
    };
    const Case cases[] = {
        {"110 then good", {invalid, good}, QStringLiteral("new"), {QStringLiteral("好")}, 1, {"old", "new"}},
        {"111 then good", {expired, good}, QStringLiteral("new"), {QStringLiteral("好")}, 1, {"old", "new"}},
        {"two rejections", {invalid, invalid, good}, QStringLiteral("new"), {QString::fromLatin1(invalid)}, 1, {"old", "new"}},
        {"no fresh token", {invalid, good}, {}, {QString::fromLatin1(invalid)}, 1, {"old"}},
        {"other error codes", {limit, good}, QStringLiteral("new"), {QString::fromLatin1(limit)}, 0, {"old"}},
        {"good at once", {good}, QStringLiteral("new"), {QStringLiteral("好")}, 0, {"old"}},
    };
    for (const Case &c : cases) {
        TestServer server(scripted(c.replies), identity);
        int refreshes = 0;
        // The callback counts its calls. Every case expects got.counted to be true, including the
        // cases whose text is a raw error reply.
        const runs::Recognition got =
            runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("old"), picture,
                            [&] { ++refreshes; return c.fresh; });
        client.disconnect();
        EXPECT_FALSE(got.failure) << c.name;
        EXPECT_EQ(got.text, c.lines.join(QStringLiteral("\r\n"))) << c.name;
        EXPECT_TRUE(got.counted) << c.name;
        EXPECT_EQ(refreshes, c.refreshes) << c.name;
        QByteArrayList tokens;
        // The token is the text after the first '=' up to the next space: "POST
        // /rest/2.0/ocr/v1/general_basic?access_token=new HTTP/1.0" gives "new".
        for (const QByteArray &request : server.requests())
            tokens << requestLine(request).split('=').value(1).split(' ').value(0);
        EXPECT_EQ(tokens, c.tokensSent) << c.name;
        // When the picture was resent, both bodies must be identical byte for byte.
        if (c.tokensSent.size() == 2) {
            EXPECT_EQ(requestBody(server.requests().value(0)), requestBody(server.requests().value(1))) << c.name;
        }
    }
}

TEST(RejectsToken, OnlyErrorCodes110And111)
{
    for (const QByteArray &reply : {QByteArray(R"({"error_code":110})"), QByteArray(R"({"error_msg":"x", "error_code": 111})"),
                                    QByteArray(R"({"error_code":110.0})"), QByteArray(R"({"error_code":1, "error_code":110})")})
        EXPECT_TRUE(runs::rejectsToken(ocr::readReply(reply))) << reply.constData();
    for (const QByteArray &reply :
         {QByteArray(R"({"error_code":"110"})"), QByteArray(R"({"error_code":17})"), QByteArray(R"({"error_code":110.5})"),
          QByteArray(R"({"words_result":[{"words":"error_code 110"}]})"), QByteArray("110"),
          QByteArray(R"({"x":{"error_code":110}})"), QByteArray(R"([{"error_code":110}])"),
          QByteArray(R"({"error_code":110)"), QByteArray(R"({"error_code":110, "error_code":null})")})
        EXPECT_FALSE(runs::rejectsToken(ocr::readReply(reply))) << reply.constData();
}

// The options: the language goes with the text request only; the codes request follows it with the
// token that served the text, and the codes' lines follow the text.
TEST_F(Recognise, ALanguageAndTheCodesGoToTheirRoutesAndTheCodesFollowTheText)
{
    // Each code result becomes a line "[TYPE] text" placed after the lines of words, as the
    // expected texts below show.
    const QByteArray codes = R"({"log_id": 3, "codes_result_num": 2, "codes_result": [)"
                             R"({"type": "QR_CODE", "text": ["WIFI:S:咖啡馆;;"]}, {"type": "EAN_13", "text": ["4006381333931"]}]})";
    // If the codes request is refused, the words are kept. The refusal then holds the codes
    // reply's code and message, and the result is still counted. Codes alone, with no words, are
    // also counted.
    const struct {
        const char *name;
        QByteArray words, codes;
        QString text;
        bool counted;
        std::optional<QString> refusal;
    } cases[] = {
        {"text and codes", R"({"words_result": [{"words": "甲"}, {"words": "乙"}]})", codes,
         QStringLiteral("甲\r\n乙\r\n[QR_CODE] WIFI:S:咖啡馆;;\r\n[EAN_13] 4006381333931"), true, std::nullopt},
        {"codes only", R"({"words_result_num": 0, "words_result": []})", codes,
         QStringLiteral("[QR_CODE] WIFI:S:咖啡馆;;\r\n[EAN_13] 4006381333931"), true, std::nullopt},
        {"text only", R"({"words_result": [{"words": "甲"}]})", R"({"log_id": 3, "codes_result_num": 0, "codes_result": []})",
         QStringLiteral("甲"), true, std::nullopt},
        {"codes refused", R"({"words_result": [{"words": "甲"}]})", R"({"error_code": 216201, "error_msg": "image format error"})",
         QStringLiteral("甲"), true, QStringLiteral("216201 image format error")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Requests are routed by path: a request line containing "/qrcode?" gets the codes reply,
        // and any other request gets the words reply.
        TestServer server(serveRequests([&c](const QByteArray &request) {
                              return reply(200, "OK", requestLine(request).contains("/qrcode?") ? c.codes : c.words);
                          }),
                          identity);
        // The options are language "JAP" with codes on; the limit is the default
        // recognitionLimitMs.
        const runs::Recognition got =
            runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("24.t"), picture, {},
                            runs::recognitionLimitMs, {QStringLiteral("JAP"), true});
        EXPECT_FALSE(got.failure);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.counted, c.counted);
        EXPECT_EQ(got.refusal, c.refusal);
        const QList<QByteArray> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_TRUE(requestLine(requests[0]).startsWith("POST /rest/2.0/ocr/v1/general_basic?access_token=24.t "));
        EXPECT_TRUE(requestBody(requests[0]).endsWith("&language_type=JAP"));
        EXPECT_TRUE(requestLine(requests[1]).startsWith("POST /rest/2.0/ocr/v1/qrcode?access_token=24.t "));
        // chopped(18) removes "&language_type=JAP": 1 + 13 + 1 + 3 = 18 characters. What is left
        // must equal the codes request's body.
        EXPECT_EQ(requestBody(requests[1]), requestBody(requests[0]).chopped(18)) << "the same picture, no language";
    }

    // Without options, one request and no language field: the designed upload.
    TestServer plain(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"words_result": []})"); }), identity);
    // The reply is ignored; this part checks only what was sent.
    run(plain);
    ASSERT_EQ(plain.requests().size(), 1);
    EXPECT_FALSE(requestBody(plain.requests()[0]).contains("language_type"));
}

// The words request made with 24.old is rejected with 110, and the callback supplies 24.new. The
// words are then requested again, and the codes request follows with 24.new, making three
// requests. The options here are no language and codes on.
TEST_F(Recognise, TheCodesGoWithTheTokenThatReplacedARejectedOne)
{
    TestServer server(serveRequests([](const QByteArray &request) {
                          const QByteArray line = requestLine(request);
                          // Any request carrying the old token is rejected, whatever its path.
                          if (line.contains("access_token=24.old "))
                              return reply(200, "OK", R"({"error_code": 110, "error_msg": "Access token invalid or no longer valid"})");
                          return reply(200, "OK", line.contains("/qrcode?") ? QByteArray(R"({"codes_result_num": 1, "codes_result": [{"type": "CODE_128", "text": ["A-1"]}]})")
                                                                             : QByteArray(R"({"words_result": [{"words": "甲"}]})"));
                      }),
                      identity);
    const runs::Recognition got =
        runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(server.port()), QStringLiteral("24.old"), picture,
                        [] { return QStringLiteral("24.new"); }, runs::recognitionLimitMs, {{}, true});
    EXPECT_EQ(got.text, QStringLiteral("甲\r\n[CODE_128] A-1"));
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_TRUE(requestLine(server.requests()[2]).startsWith("POST /rest/2.0/ocr/v1/qrcode?access_token=24.new "));
}

// takeRecognitionOptions removes "--language VALUE", "--language=VALUE" and "--codes" wherever
// they stand and leaves the other arguments in their order. A trailing "--language" with no value
// is removed and reported as a problem.
TEST(RecognitionOptions, LanguageAndCodesAreTakenFromTheArgumentsWhereverTheyStand)
{
    const struct {
        QStringList arguments, left;
        QString language;
        bool codes;
        bool problem;
    } cases[] = {
        {{QStringLiteral("a.png")}, {QStringLiteral("a.png")}, {}, false, false},
        {{QStringLiteral("--language"), QStringLiteral("JAP"), QStringLiteral("a.png"), QStringLiteral("--codes")},
         {QStringLiteral("a.png")}, QStringLiteral("JAP"), true, false},
        {{QStringLiteral("a.png"), QStringLiteral("--language=KOR"), QStringLiteral("b.png")},
         {QStringLiteral("a.png"), QStringLiteral("b.png")}, QStringLiteral("KOR"), false, false},
        {{QStringLiteral("a.png"), QStringLiteral("--language")}, {QStringLiteral("a.png")}, {}, false, true},
    };
    for (const auto &c : cases) {
        QStringList arguments = c.arguments;
        const runs::TakenOptions taken = runs::takeRecognitionOptions(arguments);
        EXPECT_EQ(arguments, c.left) << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(taken.options.language, c.language);
        EXPECT_EQ(taken.options.codes, c.codes);
        EXPECT_EQ(bool(taken.problem), c.problem);
    }
}

} // namespace
