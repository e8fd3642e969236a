// The real localocr binary on loopback: credential service, token endpoint,
// recognition with its error replies, update server, robustness and stop.
#include "tests/service/codepictures.h"
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"
#include "tests/service/rawconnection.h"

#include "service/engine/cjktext.h"
#include "service/state/state.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <thread>

using localocrtest::LocalOcrProcess;
using localocrtest::RawConnection;
using localocrtest::readFile;
using localocrtest::TempDir;
using localocrtest::base64;
using localocrtest::characterErrorRate;
using localocrtest::imageForm;
using localocrtest::splitLines;
using nlohmann::json;

namespace {

// The token is appended straight after "access_token=", so an empty token sends an empty value;
// the "no token" case depends on that.
constexpr const char *kOcrPath = "/rest/2.0/ocr/v1/general_basic?access_token=";
constexpr const char *kCodesPath = "/rest/2.0/ocr/v1/qrcode?access_token=";
constexpr const char *kForm = "application/x-www-form-urlencoded";
// The suite's service is started with this notice and must end its credential reply with it under
// "showts"; the second start, which passes no notice, must end its reply after the secret.
constexpr const char *kNotice = "服务正常 service up";
// Passed as --update-reply and compared byte for byte with the update check's body; like the
// credential reply, its fields are joined by "!=!".
constexpr const char *kUpdateReply = "!=!softpath!=!http://127.0.0.1/soft/new.exe!=!bookver!=!1.0.3.0";

// A blank white picture of the given size, encoded as PNG.
std::string pngOfSize(int width, int height)
{
    // Used for the size limits: 14x200 and 4097x16 must fail with 216202, while 15x15 and 4096x15
    // must pass the checks.
    return localocrtest::png(localocrtest::whitePage(width, height));
}

// One service for the whole suite: starting the engines is the slow part.
class LocalOcrTest : public ::testing::Test {
protected:
    // Runs once before the first LocalOcrTest test. Every test shares the static members set here,
    // so tests that read the state directory rely on this one process having created it.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        updateFile_ = dir_->path() / "new.exe";
        std::string payload;
        // Builds exactly 10000 bytes from the index, so whole-file and range checks compare
        // against known content; the range cases assume this length, with 9999 as the last byte
        // index.
        for (int i = 0; i < 10000; ++i) payload += static_cast<char>((i * 131 + i / 7) & 0xFF);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // service is started with --update-file naming the file.
        std::ofstream(updateFile_, std::ios::binary) << payload;
        // Three workers match the three parallel recognitions in later tests; the 2 s per-read
        // time-out and the 4 s deadline are what the stalled and slow client tests wait out.
        service_ = new LocalOcrProcess(dir_->path() / "state",
                                       {"--workers", "3", "--timeout", "2", "--deadline", "4",
                                        "--notice", kNotice,
                                        "--update-reply", kUpdateReply, "--update-file",
                                        updateFile_.string()});
    }
    // The service is deleted before the directory, so the process stops before its state directory
    // goes away.
    static void TearDownTestSuite()
    {
        delete service_;
        delete dir_;
    }

    static std::filesystem::path state() { return dir_->path() / "state"; }
    static std::filesystem::path cert() { return state() / "cert.pem"; }

    // Reads the name=value lines the service wrote to its state directory; an absent name gives an
    // empty string. Example: for "client_id=abc\n", at is 0, start is 10 and the substring runs up
    // to the newline, giving "abc". With no newline after the value, find yields npos and substr
    // takes the rest of the text.
    static std::string credential(const std::string &name)
    {
        const std::string text = readFile(state() / "credentials");
        const size_t at = text.find(name + "=");
        if (at == std::string::npos) return {};
        const size_t start = at + name.size() + 1;
        return text.substr(start, text.find('\n', start) - start);
    }

    // The three values go into the query without escaping; the grant defaults to the one grant
    // type the service accepts.
    static std::string tokenQuery(const std::string &id, const std::string &secret,
                                  const std::string &grant = "client_credentials")
    {
        return "/oauth/2.0/token?grant_type=" + grant + "&client_id=" + id
               + "&client_secret=" + secret;
    }

    // Asks the suite's service for a fresh token with the stored pair. A transport failure, a
    // non-200 status or a reply without access_token all give an empty string, so callers assert
    // on emptiness.
    static std::string accessToken()
    {
        auto client = service_->https(cert());
        auto res = client->Get(tokenQuery(credential("client_id"), credential("client_secret")));
        if (!res || res->status != 200) return {};
        return json::parse(res->body).value("access_token", "");
    }

    // Opens a new client on each call, so parallel callers never share one connection.
    static httplib::Result postOcr(const std::string &token, const std::string &body,
                                   const std::string &contentType = kForm)
    {
        auto client = service_->https(cert());
        return client->Post(kOcrPath + token, body, contentType.c_str());
    }

    // Created in SetUpTestSuite and freed in TearDownTestSuite; null outside the suite's run.
    static inline TempDir *dir_ = nullptr;
    static inline std::filesystem::path updateFile_;
    static inline LocalOcrProcess *service_ = nullptr;
};

TEST_F(LocalOcrTest, CredentialReplyCarriesTheStoredPairAndTheNoticeOnBothPorts)
{
    // Each field is preceded by "!=!", names and values alternating: APIKey, the id, SecretKey,
    // the secret, showts, the notice.
    const std::string expected = "!=!APIKey!=!" + credential("client_id") + "!=!SecretKey!=!"
                                 + credential("client_secret") + "!=!showts!=!" + kNotice;
    // The lengths are checked first, so a wrong credentials file fails here rather than as an
    // opaque body mismatch.
    ASSERT_EQ(credential("client_id").size(), 24u);
    ASSERT_EQ(credential("client_secret").size(), 32u);
    EXPECT_NE(service_->banner().find(cert().string()), std::string::npos);

    auto plain = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_EQ(plain->body, expected);
    // rfind from position 0 is a prefix test: it returns 0 only when the header starts with
    // text/plain, so a charset parameter after it still passes.
    EXPECT_EQ(plain->get_header_value("Content-Type").rfind("text/plain", 0), 0u);

    auto secure = service_->https(cert())->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->body, expected);

    // Only mark=bdocr yields the credentials; any other mark is a 404.
    auto other = service_->http()->Get("/bdocr/getapi.asp?mark=other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
}

TEST_F(LocalOcrTest, CertificateIsAcceptedForItsNamesAndOnlyWithItselfAsAnchor)
{
    // The certificate must verify for both the address and the name a client may use.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        auto res = service_->https(cert(), host)->Get("/bdocr/getapi.asp?mark=bdocr");
        ASSERT_TRUE(res) << host << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200) << host;
    }

    // Another certificate of the same kind as trust anchor must not do.
    TempDir other;
    // A freshly made self-signed certificate with its own key; as the only trust anchor it must
    // make the handshake fail, so no result comes back at all.
    localocr::makeSelfSignedCertificate(other.path() / "cert.pem", other.path() / "key.pem");
    auto res = service_->https(other.path() / "cert.pem")->Get("/bdocr/getapi.asp?mark=bdocr");
    EXPECT_FALSE(res);
}

TEST_F(LocalOcrTest, TokenEndpointIssuesFreshTokensForTheRightPair)
{
    auto client = service_->https(cert());
    const auto query = tokenQuery(credential("client_id"), credential("client_secret"));
    auto first = client->Get(query);
    auto second = client->Get(query);
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->status, 200);
    const json reply = json::parse(first->body);
    // Every field the cloud reply has must be present and be a string.
    for (const char *key : {"refresh_token", "session_key", "access_token", "scope",
                            "session_secret"})
        EXPECT_TRUE(reply.contains(key) && reply[key].is_string()) << key;
    // 2592000 seconds is 30 days (30 x 86400).
    EXPECT_EQ(reply["expires_in"], 2592000);
    const std::string token = reply["access_token"];
    // The desktop program reads at most 239 characters of it.
    EXPECT_GT(token.size(), 20u);
    EXPECT_LT(token.size(), 240u);
    // The raw bytes are checked as well as the parsed value: one blank after the colon, as the
    // body is laid out.
    EXPECT_NE(first->body.find("\"access_token\": \"" + token + "\""), std::string::npos);
    // Two requests with the same pair must give different tokens.
    EXPECT_NE(token, json::parse(second->body)["access_token"]);
}

TEST_F(LocalOcrTest, TokenEndpointRefusesWrongCredentials)
{
    struct Case {
        std::string id, secret, grant;
        int status;
        std::string error, description;
    };
    const std::string id = credential("client_id"), secret = credential("client_secret");
    // An unknown id, the empty one included, gives "unknown client id"; a known id with a wrong or
    // empty secret gives "Client authentication failed"; the right pair with another grant type
    // gives a 400.
    const Case cases[] = {
        {"someone-else", secret, "client_credentials", 401, "invalid_client", "unknown client id"},
        {"", "", "client_credentials", 401, "invalid_client", "unknown client id"},
        {id, secret + "x", "client_credentials", 401, "invalid_client",
         "Client authentication failed"},
        {id, "", "client_credentials", 401, "invalid_client", "Client authentication failed"},
        {id, secret, "password", 400, "unsupported_grant_type",
         "The authorization grant type is not supported"},
    };
    auto client = service_->https(cert());
    for (const Case &c : cases) {
        auto res = client->Get(tokenQuery(c.id, c.secret, c.grant));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << c.id << " / " << c.secret;
        const json reply = json::parse(res->body);
        EXPECT_EQ(reply["error"], c.error);
        EXPECT_EQ(reply["error_description"], c.description);
        // No refused reply may carry a token.
        EXPECT_FALSE(reply.contains("access_token"));
    }
}

// Measured with Tesseract 5.3.0 and the Debian chi_sim/eng models: 2.1 % on
// the receipt (a full-width colon read as " : ", 找零 read as "HB"), 0 % on the
// others. 5 % leaves room for other model builds while a lost language, a
// dropped or doubled line, or garbled Chinese would exceed it many times over.
constexpr double kMaxCharacterErrorRate = 0.05;

TEST_F(LocalOcrTest, RecognisesTheSamplesLineByLine)
{
    const std::string token = accessToken();
    ASSERT_FALSE(token.empty());
    for (const char *name : {"receipt.jpg", "prose.jpg", "sign.bmp", "notice.png"}) {
        SCOPED_TRACE(name);
        const auto picture = localocrtest::kSamples / name;
        // Each sample has its expected text beside it, e.g. receipt.jpg is compared with
        // receipt.txt.
        const std::string expected =
            readFile(std::filesystem::path(picture).replace_extension(".txt"));
        auto res = postOcr(token, imageForm(readFile(picture)));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The desktop program scans these bytes, blank after the colon included.
        EXPECT_NE(res->body.find("\"words_result_num\": "), std::string::npos);
        const json reply = json::parse(res->body);
        ASSERT_TRUE(reply.contains("words_result")) << res->body;
        // nlohmann marks non-negative integers as unsigned, so a negative or fractional log id
        // fails here.
        EXPECT_TRUE(reply["log_id"].is_number_unsigned());

        std::string got;
        const auto &words = reply["words_result"];
        // The count field must equal the array's length.
        EXPECT_EQ(reply["words_result_num"], words.size());
        for (const auto &entry : words) {
            const std::string line = entry["words"];
            EXPECT_FALSE(line.empty());
            // Lines must be trimmed at both ends.
            EXPECT_NE(line.front(), ' ');
            EXPECT_NE(line.back(), ' ');
            // Each line must already be in the form joinCjk gives it.
            EXPECT_EQ(localocr::joinCjk(line), line) << "blank between Chinese characters";
            got += line + "\n";
        }
        // The line count must match exactly; the error rate allows, for a 200-character text, up
        // to 10 wrong characters.
        EXPECT_EQ(words.size(), splitLines(expected).size()) << got;
        EXPECT_LE(characterErrorRate(got, expected), kMaxCharacterErrorRate) << got;
    }
}

TEST_F(LocalOcrTest, RecognitionErrorsUseTheCloudLayoutWithStatus200)
{
    const std::string token = accessToken();
    ASSERT_FALSE(token.empty());
    struct Case {
        const char *what;
        std::string token, body, contentType;
        int code;
        const char *message;
    };
    const std::string picture = readFile(localocrtest::kSamples / "notice.png");
    // Cases run from the token check (110) through form parsing (216100), empty image (216200) and
    // format (216201) to size (216202). "Broken percent escape" has a single hex digit after %,
    // while %2A in "bad Base64" is a valid escape for a character outside Base64. The 8 MiB case
    // is 8388612 characters, a length divisible by 4 and only 4 over the limit.
    const Case cases[] = {
        {"unknown token", "24.not-issued", imageForm(picture), kForm, 110,
         "Access token invalid or no longer valid"},
        {"no token", "", imageForm(picture), kForm, 110,
         "Access token invalid or no longer valid"},
        {"no image field", token, "picture=abc", kForm, 216100, "invalid param"},
        {"empty body", token, "", kForm, 216100, "invalid param"},
        {"broken percent escape", token, "image=ab%2", kForm, 216100, "invalid param"},
        {"not a form", token, imageForm(picture).substr(6), "image/png", 216100,
         "invalid param"},
        {"empty image", token, "image=", kForm, 216200, "empty image"},
        {"bad Base64", token, "image=ab%2Acd", kForm, 216201, "image format error"},
        {"Base64 of text", token, imageForm("just some text, not a picture"), kForm, 216201,
         "image format error"},
        {"JPEG start, then nothing", token, imageForm("\xFF\xD8\xFF\xE0garbage"), kForm, 216201,
         "image format error"},
        {"GIF", token, imageForm("GIF89a\x10\x01\x10\x01;"), kForm, 216201,
         "image format error"},
        {"side under 15", token, imageForm(pngOfSize(14, 200)), kForm, 216202,
         "image size error"},
        {"side over 4096", token, imageForm(pngOfSize(4097, 16)), kForm, 216202,
         "image size error"},
        {"encoding over 8 MB", token, "image=" + std::string(8 * 1024 * 1024 + 4, 'A'), kForm,
         216202, "image size error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto res = postOcr(c.token, c.body, c.contentType);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        // The whole body is compared byte for byte: braces, one blank after each colon and after
        // the comma.
        EXPECT_EQ(res->body, "{\"error_code\": " + std::to_string(c.code)
                                 + ", \"error_msg\": \"" + c.message + "\"}");
    }

    // The smallest and largest sides still pass the checks.
    for (const auto &[w, h] : {std::pair{15, 15}, std::pair{4096, 15}}) {
        auto res = postOcr(token, imageForm(pngOfSize(w, h)));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.find("error_code"), std::string::npos) << w << "x" << h;
    }
}

// The qrcode route in the cloud's layout: the codes beside text, none where
// there are none, and the same error objects as general_basic.
TEST_F(LocalOcrTest, QrcodeRouteAnswersWithTheCodesInTheCloudLayout)
{
    const std::string token = accessToken();
    ASSERT_FALSE(token.empty());
    auto client = service_->https(cert());
    // A failed request is recorded by EXPECT and gives an empty body, so the later comparisons
    // fail instead of dereferencing a missing result.
    const auto post = [&](const std::string &tokenToUse, const std::string &body) {
        auto res = client->Post(kCodesPath + tokenToUse, body, kForm);
        EXPECT_TRUE(res);
        EXPECT_EQ(res ? res->status : 0, 200);
        return res ? res->body : std::string();
    };
    // The cloud's layout with its blanks, log id aside.
    const auto withoutLogId = [](const std::string &body) {
        const size_t comma = body.find(", ");
        return body.starts_with("{\"log_id\": ") && comma != std::string::npos
                   ? "{" + body.substr(comma + 2)
                   : body;
    };

    // Text, a QR code with non-ASCII content and an EAN-13 on one page: the text must not appear
    // among the codes, and the expected order is the QR code, then the EAN-13.
    cv::Mat page = localocrtest::whitePage(720, 420);
    localocrtest::drawText(page, "Wi-Fi:", 30, 50);
    localocrtest::drawCode(page, ZXing::BarcodeFormat::QRCode, "WIFI:S:咖啡馆;T:WPA;P:密码;;", 30,
                           70, 220, 220);
    localocrtest::drawCode(page, ZXing::BarcodeFormat::EAN13, "4006381333931", 360, 120, 300, 120);
    localocrtest::drawText(page, "Thank you", 30, 380);
    EXPECT_EQ(withoutLogId(post(token, imageForm(localocrtest::png(page)))),
              R"({"codes_result_num": 2, "codes_result": [)"
              R"({"type": "QR_CODE", "text": ["WIFI:S:咖啡馆;T:WPA;P:密码;;"]}, )"
              R"({"type": "EAN_13", "text": ["4006381333931"]}]})");

    // A sample with text but no codes gives a zero count and an empty array, not an error.
    EXPECT_EQ(withoutLogId(post(token, imageForm(readFile(localocrtest::kSamples / "sign.bmp")))),
              R"({"codes_result_num": 0, "codes_result": []})");

    // Halving the PNG keeps its start but cuts off the rest, which must be a format error rather
    // than a size error.
    std::string damaged = localocrtest::png(page);
    damaged.resize(damaged.size() / 2);
    // Each post runs while the array is built, in the order written.
    const std::pair<std::string, std::string> errors[] = {
        {post("24.not-issued", imageForm(localocrtest::png(page))),
         R"({"error_code": 110, "error_msg": "Access token invalid or no longer valid"})"},
        {post(token, "picture=abc"), R"({"error_code": 216100, "error_msg": "invalid param"})"},
        {post(token, "image="), R"({"error_code": 216200, "error_msg": "empty image"})"},
        {post(token, imageForm(damaged)),
         R"({"error_code": 216201, "error_msg": "image format error"})"},
        {post(token, imageForm(pngOfSize(14, 200))),
         R"({"error_code": 216202, "error_msg": "image size error"})"},
    };
    for (const auto &[got, expected] : errors) EXPECT_EQ(got, expected);
}

TEST_F(LocalOcrTest, MultipartUploadIsAnInvalidParamAndTheConnectionStaysUsable)
{
    const std::string token = accessToken();
    auto client = service_->https(cert());
    // With keep-alive the next request can reuse the same connection, so the following GET checks
    // that the refused upload left it usable.
    client->set_keep_alive(true);
    // The image field arrives as multipart instead of a URL-encoded form, which the route treats
    // as an invalid parameter.
    httplib::MultipartFormDataItems items = {{"image", base64("abc"), "", ""}};
    auto res = client->Post(kOcrPath + token, items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"error_code\": 216100, \"error_msg\": \"invalid param\"}");
    auto next = client->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(LocalOcrTest, OversizedBodyIsRefusedAndServiceGoesOn)
{
    // 13 MiB is above the 12 MiB limit that the chunked test probes, and it is sent over plain
    // HTTP.
    auto res = service_->http()->Post(kOcrPath + accessToken(),
                                      "image=" + std::string(13 * 1024 * 1024, 'A'), kForm);
    // The service drains the body before it answers, so the reply arrives.
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
    auto after = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(LocalOcrTest, GarbageRequestGetsA400)
{
    RawConnection raw(service_->httpPort());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.send("THIS IS NOT HTTP\r\n\r\n"));
    bool closed = false;
    // Reads until the service closes the connection or the time limit passes; the reply must begin
    // with a 400 status line.
    const std::string reply = raw.readUntilClosed(10000, closed);
    EXPECT_EQ(reply.rfind("HTTP/1.1 400", 0), 0u) << reply;
}

TEST_F(LocalOcrTest, StalledClientIsDroppedWhileOthersAreServed)
{
    // Headers announce a body that never comes, and a request line that
    // never ends: the service runs with a 2 s time-out.
    RawConnection body(service_->httpPort());
    RawConnection head(service_->httpPort());
    ASSERT_TRUE(body.connected() && head.connected());
    // Declares 5000 bytes of body but sends only the ten of "image=AAAA", so the service waits on
    // the body.
    ASSERT_TRUE(body.send(std::string("POST ") + kOcrPath
                          + "x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kForm
                          + "\r\nContent-Length: 5000\r\n\r\nimage=AAAA"));
    // A request line with no end.
    ASSERT_TRUE(head.send("GET /bdocr/getapi.asp?mark=bd"));

    // Served while both stalled connections are open, so they do not block the others.
    auto meanwhile = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->status, 200);

    for (RawConnection *raw : {&body, &head}) {
        bool closed = false;
        // The limit is far above the 2 s time-out, so a connection still open here was not
        // dropped.
        raw->readUntilClosed(20000, closed);
        EXPECT_TRUE(closed);
    }
    auto after = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(LocalOcrTest, ConcurrentRecognitionsAgree)
{
    const std::string token = accessToken();
    const std::string form = imageForm(readFile(localocrtest::kSamples / "prose.jpg"));
    // Three at once, as many as the workers.
    std::vector<std::future<std::string>> replies;
    for (int i = 0; i < 3; ++i)
        replies.push_back(std::async(std::launch::async, [&] {
            auto res = postOcr(token, form);
            // The dumped words_result arrays are compared, so the replies must agree in every line
            // and in their order.
            return res ? json::parse(res->body)["words_result"].dump() : std::string("failed");
        }));
    const std::string first = replies[0].get();
    EXPECT_NE(first.find("words"), std::string::npos) << first;
    for (size_t i = 1; i < replies.size(); ++i) EXPECT_EQ(replies[i].get(), first);
}

TEST_F(LocalOcrTest, UpdateCheckAnswersTheConfiguredText)
{
    // The query values do not change the reply; it is the configured text as it is.
    auto res = service_->http()->Get(
        "/soft/bdorcupdate/softupdate/softup.asp?bookid=qzpicocr&filever=1.0.2.0");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, kUpdateReply);
}

TEST_F(LocalOcrTest, UpdateFileIsServedWholeByHeadAndInRanges)
{
    const std::string file = readFile(updateFile_);
    const std::string total = std::to_string(file.size());
    const std::string path = "/soft/bdorcupdate/files/new.exe";
    auto client = service_->http();

    auto head = client->Head(path);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), total);
    // A HEAD answer gives the length with no body.
    EXPECT_TRUE(head->body.empty());

    auto whole = client->Get(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, file);

    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    const Case cases[] = {
        {"bytes=100-199", 206, "bytes 100-199/" + total, file.substr(100, 100)},
        // A continued download asks from the last stored byte up to the length.
        {"bytes=4999-" + total, 206, "bytes 4999-9999/" + total, file.substr(4999)},
        {"bytes=9990-", 206, "bytes 9990-9999/" + total, file.substr(9990)},
        {"bytes=-5", 206, "bytes 9995-9999/" + total, file.substr(9995)},
        {"bytes=10000-10010", 416, "bytes */" + total, ""},
    };
    for (const Case &c : cases) {
        auto res = client->Get(path, {{"Range", c.range}});
        ASSERT_TRUE(res) << c.range;
        EXPECT_EQ(res->status, c.status) << c.range;
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange) << c.range;
        // Compared with == so a failure does not print the binary bodies.
        EXPECT_TRUE(res->body == c.body) << c.range;
    }

    auto missing = client->Get("/soft/bdorcupdate/files/other.exe");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(LocalOcrTest, RequestsAreLoggedWithoutSecrets)
{
    const std::string token = accessToken();
    ASSERT_FALSE(token.empty());
    const std::string log = service_->output();
    EXPECT_NE(log.find("https 127.0.0.1:"), std::string::npos) << log;
    // The logged path must stop before its query, where the secret sits.
    EXPECT_NE(log.find(" GET /oauth/2.0/token 200 "), std::string::npos) << log;
    EXPECT_EQ(log.find(credential("client_secret")), std::string::npos);
    EXPECT_EQ(log.find(token), std::string::npos);
}

TEST_F(LocalOcrTest, SecondStartKeepsTheStateAndDefaultsToNoUpdate)
{
    const std::string certificate = readFile(cert());
    // A second process on the same state directory with no options.
    LocalOcrProcess again(state(), {});
    // "certificate: " at the start, rather than the "certificate (new): " that a fresh state
    // prints, shows the stored certificate was reused; the file itself must be unchanged.
    EXPECT_EQ(again.banner().rfind("certificate: " + cert().string(), 0), 0u) << again.banner();
    EXPECT_EQ(readFile(cert()), certificate);

    auto credentials = again.http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(credentials);
    // Without --notice the reply has no showts field.
    EXPECT_EQ(credentials->body, "!=!APIKey!=!" + credential("client_id") + "!=!SecretKey!=!"
                                     + credential("client_secret"));

    // Without --update-reply the update check is an empty 200.
    auto update = again.http()->Get("/soft/bdorcupdate/softupdate/softup.asp");
    ASSERT_TRUE(update);
    EXPECT_EQ(update->status, 200);
    EXPECT_TRUE(update->body.empty());

    // A token issued before the restart is still good: the reply judges the picture.
    auto res = again.https(cert())->Post(kOcrPath + accessToken(), "image=", kForm);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"error_code\": 216200, \"error_msg\": \"empty image\"}");
}

TEST_F(LocalOcrTest, TokensFromElsewhereAlteredOrExpiredAreRefused)
{
    const std::string token = accessToken();
    ASSERT_FALSE(token.empty());
    TempDir elsewhere;
    // An independent service with its own state and tokens that live one second.
    LocalOcrProcess other(elsewhere.path() / "state", {"--token-lifetime", "1"});
    const std::string credentials = readFile(elsewhere.path() / "state" / "credentials");
    const auto value = [&](const std::string &name) {
        // No npos check: the file just written holds both names.
        const size_t start = credentials.find(name + "=") + name.size() + 1;
        return credentials.substr(start, credentials.find('\n', start) - start);
    };
    auto issued = other.http()->Get(tokenQuery(value("client_id"), value("client_secret")));
    ASSERT_TRUE(issued);
    const json reply = json::parse(issued->body);
    EXPECT_EQ(reply["expires_in"], 1);
    const std::string foreign = reply["access_token"];

    const std::string invalid = "{\"error_code\": 110, \"error_msg\": \"Access token invalid or no longer valid\"}";
    std::string altered = token;
    // Index 10 is switched between 'a' and 'b', so the altered token always differs from the
    // issued one; this needs a token longer than ten characters, as the token test checks.
    altered[10] = altered[10] == 'a' ? 'b' : 'a';
    // A token from the other state, an altered one and a truncated one must all be refused as
    // invalid (110), not as expired.
    for (const std::string &bad : {foreign, altered, token.substr(0, token.size() - 1)}) {
        auto res = postOcr(bad, "image=");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, invalid) << bad;
    }

    // 2.1 s is past the one-second lifetime with room to spare; the foreign token, on its own
    // service, must then be expired (111) rather than invalid.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto expired = other.http()->Post(kOcrPath + foreign, "image=", kForm);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 200);
    EXPECT_EQ(expired->body, "{\"error_code\": 111, \"error_msg\": \"Access token expired\"}");
}

// Sends a chunked recognition upload in 256 KiB chunks, up to `limit` bytes,
// until the service answers; returns the answer and how much body was sent.
std::string uploadChunkedUntilAnswered(int port, const std::string &token, size_t limit,
                                       size_t &sent)
{
    RawConnection raw(port);
    EXPECT_TRUE(raw.connected());
    raw.send(std::string("POST ") + kOcrPath + token
             + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + kForm
             + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    // Chunk sizes are in hex: 0x40000 is 262144 bytes, 256 KiB, so 12 MiB is 48 chunks and 64 MiB
    // is 256.
    const std::string chunk = "40000\r\n" + std::string(0x40000, 'A') + "\r\n";
    std::string answer;
    bool closed = false;
    // The loop stops at the limit, once the answer holds the end of its headers, or when the
    // connection closes. A chunk that fails to send breaks out before sent grows, so sent counts
    // only the chunks that went through.
    for (sent = 0; sent < limit && answer.find("\r\n\r\n") == std::string::npos && !closed;
         sent += 0x40000) {
        // A brief wait before the first chunk, after that only what has already arrived.
        answer += raw.readUntilClosed(sent == 0 ? 200 : 0, closed);
        if (!raw.send(chunk)) break;
    }
    // The rest of the answer, however the connection ends.
    answer += raw.readUntilClosed(5000, closed);
    EXPECT_TRUE(closed) << "the connection should end after a refused body";
    return answer;
}

TEST_F(LocalOcrTest, UploadWithABadTokenIsAnsweredBeforeItsBodyIsRead)
{
    size_t sent = 0;
    const std::string answer =
        uploadChunkedUntilAnswered(service_->httpPort(), "24.not-issued", 64u << 20, sent);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("\"error_code\": 110"), std::string::npos) << answer.substr(0, 400);
    // Fewer than 48 chunks may have gone out before the 110 answer.
    EXPECT_LT(sent, 12u << 20) << "the body was read before the token was judged";
}

TEST_F(LocalOcrTest, ChunkedBodyOverTwelveMebibytesIsRefused)
{
    size_t sent = 0;
    const std::string answer =
        uploadChunkedUntilAnswered(service_->httpPort(), accessToken(), 64u << 20, sent);
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    // Refusal may come no sooner than 12 MiB and must come before 64 MiB.
    EXPECT_GE(sent, 12u << 20);
    EXPECT_LT(sent, 64u << 20) << "no answer while the body kept coming";
    auto after = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST_F(LocalOcrTest, SlowClientsNeitherHoldTheServiceNorKeepTheirConnections)
{
    // More trickling clients than workers, each sending one byte of its
    // request line every second: within the 2 s per-read time-out, but never
    // done within the 4 s deadline. A cheap request is served meanwhile, while
    // the workers recognise.
    std::vector<std::unique_ptr<RawConnection>> slow;
    // Eight connections, more than the three workers, alternating HTTPS (even) and HTTP (odd).
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<RawConnection>(i % 2 ? service_->httpPort()
                                                              : service_->httpsPort()));
        ASSERT_TRUE(slow.back()->connected());
    }
    const std::string line = "GET /bdocr/getapi.asp?mark=bdocr HTTP/1.1\r\n";
    std::vector<bool> ended(slow.size(), false);
    bool servedMeanwhile = false;
    const std::string token = accessToken();
    const std::string form = imageForm(readFile(localocrtest::kSamples / "prose.jpg"));
    std::vector<std::future<bool>> recognitions;
    // At most 20 steps of about one second each, well past the 4 s deadline; the loop ends early
    // once every connection has ended.
    for (size_t step = 0; step < 20 && std::count(ended.begin(), ended.end(), false) > 0; ++step) {
        for (size_t i = 0; i < slow.size(); ++i) {
            if (ended[i]) continue;
            bool closed = false;
            slow[i]->readUntilClosed(1, closed);
            // One byte per step, taken in turn from the 43-character request line, so no request
            // is finished within 20 steps. A connection counts as ended when it has closed or a
            // send fails.
            ended[i] = closed || !slow[i]->send(line.substr(step % line.size(), 1));
        }
        // At step 1 the recognitions start, and a cheap request is tried 200 ms later while the
        // workers are busy with them.
        if (step == 1) {
            // Every worker busy with a recognition as well.
            for (int i = 0; i < 3; ++i)
                recognitions.push_back(std::async(std::launch::async, [&] {
                    auto res = postOcr(token, form);
                    return res && res->body.find("words_result") != std::string::npos;
                }));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            auto res = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
            servedMeanwhile = res && res->status == 200;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(servedMeanwhile);
    for (size_t i = 0; i < slow.size(); ++i) EXPECT_TRUE(ended[i]) << "slow client " << i;
    for (auto &recognised : recognitions) EXPECT_TRUE(recognised.get());
}

TEST_F(LocalOcrTest, BusyPortStopsASecondInstance)
{
    TempDir dir;
    const auto errors = dir.path() / "errors";
    // One port at a time is taken from the running service, so each of the two starts collides on
    // one port only.
    for (const auto &ports : {std::vector<std::string>{"--http", std::to_string(service_->httpPort()), "--https", "0"},
                              std::vector<std::string>{"--http", "0", "--https", std::to_string(service_->httpsPort())}}) {
        std::vector<std::string> args = ports;
        args.insert(args.end(), {"--state", (dir.path() / "state").string()});
        const int status = localocrtest::runToEnd(args, errors);
        // A busy port must end the second instance with exit status 1 and the message in its error
        // output.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_NE(readFile(errors).find("the port is in use"), std::string::npos) << readFile(errors);
    }
    // The running service still answers.
    auto res = service_->http()->Get("/bdocr/getapi.asp?mark=bdocr");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(LocalOcrTest, UpdateFileSignatureIsServedBesideIt)
{
    auto res = service_->http()->Get("/soft/bdorcupdate/files/new.exe.sig");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The signature must be exactly 64 bytes.
    ASSERT_EQ(res->body.size(), 64u);

    // The public key is read from the suite's state directory.
    BIO *bio = BIO_new_file((state() / "update-public.pem").c_str(), "rb");
    ASSERT_NE(bio, nullptr);
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    const std::string file = readFile(updateFile_);
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    // Init gets no digest, so the key's type decides the scheme; the one-shot DigestVerify checks
    // the 64-byte body against the whole file.
    EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(res->body.data()), 64,
                               reinterpret_cast<const unsigned char *>(file.data()), file.size()),
              1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);

    // A signature is served only beside the configured file.
    auto missing = service_->http()->Get("/soft/bdorcupdate/files/other.exe.sig");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST(LocalOcrProcessTest, StopsCleanlyOnSignals)
{
    // A fresh state per signal, so the banner must report a new certificate; stop must return a
    // wait status with exit code 0, and the log must report the stop.
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        LocalOcrProcess service(dir.path() / "state", {});
        EXPECT_NE(service.banner().find("certificate (new): "), std::string::npos);
        const int status = service.stop(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal << ": " << status;
        EXPECT_NE(service.log().find("localocr: stopped"), std::string::npos);
    }
}

TEST(LocalOcrProcessTest, RefusesBadCommandLines)
{
    // Each line is one bad start: a port above 65535, a non-numeric worker count, an unknown
    // option, an update file that does not exist, and a --certificate option; all must exit with
    // status 2.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"--http", "70000"}, {"--workers", "x"},
                                               {"--bogus"}, {"--update-file", "/no/such/file"},
                                               {"--certificate", "cert.pem"}}) {
        const int status = localocrtest::runToEnd(args);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
    }
}

} // namespace
