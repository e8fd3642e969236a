// The service's parts without a network: form and Base64 decoding, line
// clean-up, reply layouts, byte ranges, the command line, signed tokens and
// the state folder.
#include "service/engine/cjktext.h"
#include "service/engine/recogniser.h"
#include "service/http/byterange.h"
#include "service/http/form.h"
#include "service/http/ocrrequest.h"
#include "service/options.h"
#include "service/http/replies.h"
#include "service/state/state.h"
#include "service/state/tokens.h"
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <sys/stat.h>

namespace {

using namespace localocr;
using namespace std::string_literals;

const std::filesystem::path kData = MOLAN_TEST_DATA;

TEST(PercentDecode, DecodesEscapesAndPlusAndRefusesBrokenEscapes)
{
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"ab%2B%2F%3D9Z", "ab+/=9Z"},
        {"%e4%b8%ad", "中"},
        {"a+b", "a b"},
        {"", ""},
        {"100%", std::nullopt},
        {"%2", std::nullopt},
        {"%G0", std::nullopt},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(percentDecode(in), out) << in;
}

TEST(ParseForm, SplitsFieldsAndKeepsTheFirstOfRepeatedNames)
{
    const auto form = parseForm("image=ab%2Bc&x=1&&image=second&flag");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->at("image"), "ab+c");
    EXPECT_EQ(form->at("x"), "1");
    EXPECT_EQ(form->at("flag"), "");
    EXPECT_EQ(form->size(), 3u);
    EXPECT_FALSE(parseForm("image=%zz"));
    EXPECT_TRUE(parseForm("")->empty());
}

TEST(DecodeBase64, AcceptsOnlyStrictStandardBase64)
{
    const std::pair<const char *, std::optional<std::string>> cases[] = {
        {"", ""},
        {"YQ==", "a"},
        {"YWI=", "ab"},
        {"YWJj", "abc"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"YWJ", std::nullopt},       // length not a multiple of 4
        {"YW Jj", std::nullopt},     // blank
        {"YW\nJj", std::nullopt},    // line break
        {"Y=Jj", std::nullopt},      // padding inside
        {"Y===", std::nullopt},      // too much padding
        {"YW-j", std::nullopt},      // URL-safe alphabet
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(decodeBase64(in), out) << in;
}

TEST(JoinCjk, RemovesBlanksOnlyBetweenTwoCjkCharacters)
{
    const std::pair<const char *, const char *> cases[] = {
        {"春 天 的 早 晨", "春天的早晨"},
        {"阳光 ， 照在", "阳光，照在"},
        {"牛奶 Milk 1L", "牛奶 Milk 1L"},
        {"Milk  牛奶", "Milk  牛奶"},
        {"a  b", "a  b"},
        {"中 \t 文", "中文"},
        {"（ 注 ）", "（注）"},
        {"\xE4\xB8 \xE4\xB8\xAD", "\xE4\xB8 \xE4\xB8\xAD"}, // a broken sequence is not CJK
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(joinCjk(in), out) << in;
}

TEST(CleanLines, TrimsJoinsAndDropsEmptyLines)
{
    EXPECT_EQ(cleanLines("  出 口 EXIT \n\n \t\n请 勿 吸 烟\r\nNo Smoking\n"),
              (std::vector<std::string>{"出口 EXIT", "请勿吸烟", "No Smoking"}));
    EXPECT_TRUE(cleanLines("\n \n").empty());
}

TEST(Replies, WordsReplyHasTheCloudLayoutWithBlanksAfterColons)
{
    EXPECT_EQ(wordsReply(42, {"甲 \"a\"", "乙"}),
              R"({"log_id": 42, "words_result_num": 2, "words_result": [{"words": "甲 \"a\""}, )"
              R"({"words": "乙"}]})");
    // The desktop program's zero test looks for exactly these bytes.
    EXPECT_EQ(wordsReply(7, {}), R"({"log_id": 7, "words_result_num": 0, "words_result": []})");
    EXPECT_EQ(errorReply(kImageSize), R"({"error_code": 216202, "error_msg": "image size error"})");
}

TEST(Replies, CredentialReplyIsKeyedText)
{
    EXPECT_EQ(credentialReply("id", "secret", ""), "!=!APIKey!=!id!=!SecretKey!=!secret");
    EXPECT_EQ(credentialReply("id", "secret", "通知"),
              "!=!APIKey!=!id!=!SecretKey!=!secret!=!showts!=!通知");
}

TEST(Replies, TokenReplyPutsTheTokenRightAfterItsKey)
{
    const std::string reply = tokenReply("24.abc", "25.def", "key", "secret");
    EXPECT_NE(reply.find(R"("access_token": "24.abc")"), std::string::npos);
    EXPECT_NE(reply.find(R"("expires_in": 2592000)"), std::string::npos);
    EXPECT_EQ(oauthErrorReply("invalid_client", "unknown client id"),
              R"({"error": "invalid_client", "error_description": "unknown client id"})");
}

TEST(ResolveRange, ClampsToTheFileAndRefusesRangesOutsideIt)
{
    using R = std::optional<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        std::int64_t first, last, size;
        R expected;
    };
    const Case cases[] = {
        {0, 9, 100, R{{0, 9}}},
        {90, 100, 100, R{{90, 99}}},  // a continued download asks up to the length
        {90, -1, 100, R{{90, 99}}},
        {-1, 10, 100, R{{90, 99}}},
        {-1, 500, 100, R{{0, 99}}},
        {99, 99, 100, R{{99, 99}}},
        {100, 200, 100, std::nullopt},
        {-1, 0, 100, std::nullopt},
        {5, 4, 100, std::nullopt},
        {0, -1, 0, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolveRange(c.first, c.last, c.size), c.expected)
            << c.first << "-" << c.last << "/" << c.size;
}

TEST(ParseOptions, ReadsEveryOptionAndRefusesBadOnes)
{
    const Options o = parseOptions({"--http", "0", "--https", "9443", "--state", "/tmp/s",
                                    "--update-reply", "!=!softpath!=!x", "--update-file", "/f",
                                    "--notice", "hi", "--workers", "3", "--timeout", "4",
                                    "--deadline", "7", "--connections", "20",
                                    "--token-lifetime", "5", "--metrics-port", "8781"});
    EXPECT_EQ(o.httpPort, 0);
    EXPECT_EQ(o.metricsPort, 8781);
    EXPECT_EQ(o.httpsPort, 9443);
    EXPECT_EQ(o.stateDir, "/tmp/s");
    EXPECT_EQ(o.updateReply, "!=!softpath!=!x");
    EXPECT_EQ(o.updateFile, "/f");
    EXPECT_EQ(o.notice, "hi");
    EXPECT_EQ(o.workers, 3);
    EXPECT_EQ(o.timeoutSeconds, 4);
    EXPECT_EQ(o.deadlineSeconds, 7);
    EXPECT_EQ(o.connections, 20);
    EXPECT_EQ(o.tokenLifetimeSeconds, 5);
    EXPECT_FALSE(o.help);

    const Options defaults = parseOptions({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.httpPort, 8780);
    EXPECT_EQ(defaults.httpsPort, 8743);
    EXPECT_EQ(defaults.metricsPort, -1);
    EXPECT_TRUE(parseOptions({"--help"}).help);
    EXPECT_EQ(defaults.engine, Engine::PpOcr);
    EXPECT_EQ(defaults.recognitionSeconds, 60);
    const Options engine = parseOptions({"--engine", "tesseract", "--models", "/m",
                                         "--recognition-timeout", "5"});
    EXPECT_EQ(engine.engine, Engine::Tesseract);
    EXPECT_EQ(engine.modelsDir, "/m");
    EXPECT_EQ(engine.recognitionSeconds, 5);

    const std::vector<std::vector<std::string>> bad = {
        {"--http"}, {"--http", "65536"}, {"--https", "-1"}, {"--workers", "0"},
        {"--timeout", "2s"}, {"--unknown", "1"}, {"--token-lifetime", "0"},
        {"--connections", "0"}, {"--deadline", "-1"},
        {"--timeout", "2s"}, {"--unknown", "1"}, {"--engine", "paddle"},
        {"--recognition-timeout", "0"}, {"--metrics-port", "-1"},
    };
    for (const auto &args : bad) EXPECT_THROW(parseOptions(args), UsageError) << args[0];
}

TEST(TokenSigner, AcceptsItsOwnTokensUntilTheyExpire)
{
    const TokenSigner signer(std::string(32, 'k'), 100);
    const std::int64_t issued = 1700000000;
    const std::string token = signer.issue(issued);
    EXPECT_TRUE(token.starts_with("24."));
    EXPECT_LT(token.size(), 240u); // the desktop program keeps at most 239 characters
    EXPECT_NE(token.find(".100.1700000000."), std::string::npos) << token;
    EXPECT_NE(signer.issue(issued), token);

    EXPECT_EQ(signer.check(token, issued), TokenCheck::Valid);
    EXPECT_EQ(signer.check(token, issued + 99), TokenCheck::Valid);
    EXPECT_EQ(signer.check(token, issued + 100), TokenCheck::Expired);
    // Another key, or the same key with a longer lifetime, does not make it valid.
    EXPECT_EQ(TokenSigner(std::string(32, 'x'), 100).check(token, issued), TokenCheck::Invalid);
    EXPECT_EQ(TokenSigner(std::string(32, 'k'), 1000).check(token, issued + 500),
              TokenCheck::Expired);
}

TEST(TokenSigner, RefusesAlteredAndMalformedTokens)
{
    const TokenSigner signer("key", 100);
    const std::int64_t now = 1700000000;
    const std::string token = signer.issue(now);
    // Every single-character change: signature, lifetime, issue time, serial.
    for (size_t i = 0; i < token.size(); ++i) {
        std::string altered = token;
        altered[i] = altered[i] == '1' ? '2' : '1';
        EXPECT_EQ(signer.check(altered, now), TokenCheck::Invalid) << altered;
    }
    const size_t claims = token.find('.', 3) + 1;
    const std::string longer = token.substr(0, claims) + "1000000" + token.substr(claims + 3);
    const std::string cases[] = {
        "", "24.", token.substr(0, claims), token + "0", token + ".", "x" + token,
        token.substr(0, 3) + std::string(64, 'a') + token.substr(claims - 1), longer,
        "24.not-issued",
    };
    for (const std::string &bad : cases) EXPECT_EQ(signer.check(bad, now), TokenCheck::Invalid) << bad;
}

// Sets the umask for one test and restores it.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t modeOf(const std::filesystem::path &path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(ServiceState, FilesGetTheirFinalModesWhateverTheUmask)
{
    const Umask open(0);
    localocrtest::TempDir dir;
    const auto state = dir.path() / "nested" / "state";
    const ServiceState made = loadOrCreateState(state);
    EXPECT_EQ(modeOf(state), 0700u);
    for (const char *name : {"key.pem", "credentials", "token.key", "update-key.pem"})
        EXPECT_EQ(modeOf(state / name), 0600u) << name;
    for (const char *name : {"cert.pem", "update-public.pem"})
        EXPECT_EQ(modeOf(state / name), 0644u) << name;
    EXPECT_EQ(made.tokenKey.size(), 32u);
    // No temporary file is left beside them; the lock that orders first starts stays.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(state))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".lock", "cert.pem", "credentials", "key.pem", "token.key",
                                            "update-key.pem", "update-public.pem"}));

    const ServiceState again = loadOrCreateState(state);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.tokenKey, made.tokenKey);
    EXPECT_EQ(again.clientSecret, made.clientSecret);
}

TEST(ServiceState, WriteStateFileReplacesOnlyWhenAsked)
{
    localocrtest::TempDir dir;
    const auto path = dir.path() / "file";
    EXPECT_TRUE(writeStateFile(path, "first", 0600, false));
    EXPECT_FALSE(writeStateFile(path, "second", 0600, false));
    EXPECT_EQ(localocrtest::readFile(path), "first");
    EXPECT_TRUE(writeStateFile(path, "third", 0640, true));
    EXPECT_EQ(localocrtest::readFile(path), "third");
    EXPECT_EQ(modeOf(path), 0640u);
}

// A start killed between writing and renaming leaves a temporary file; the next write of that
// file removes it, and nothing of the user's.
TEST(ServiceState, AKilledWritersLeftoverGoesAtTheNextWrite)
{
    const Umask strict(077);
    localocrtest::TempDir dir;
    const auto leftover = dir.path() / ".cert.pem.writing-Ab12Zq";
    const auto kept = dir.path() / "cert.pem.Ab12Zq";
    for (const auto &path : {leftover, kept})
        std::ofstream(path) << "half";
    EXPECT_TRUE(writeStateFile(dir.path() / "cert.pem", "whole", 0644, true));
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_EQ(localocrtest::readFile(kept), "half");
    EXPECT_EQ(modeOf(dir.path() / "cert.pem"), 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST(ServiceState, RefusesSecretsOthersCanReachAndSaysHowToFixIt)
{
    localocrtest::TempDir dir;
    const auto state = dir.path() / "state";
    loadOrCreateState(state);
    const std::pair<const char *, mode_t> cases[] = {
        {"key.pem", 0640}, {"credentials", 0604}, {"token.key", 0620},
        {"update-key.pem", 0644}, {".", 0777},
    };
    for (const auto &[name, mode] : cases) {
        const auto path = name == std::string(".") ? state : state / name;
        const mode_t before = modeOf(path);
        ::chmod(path.c_str(), mode);
        try {
            loadOrCreateState(state);
            ADD_FAILURE() << name << " was used";
        } catch (const std::runtime_error &e) {
            const std::string fix = std::string("chmod ") + (path == state ? "700 " : "600 ")
                                    + path.string();
            EXPECT_NE(std::string(e.what()).find(fix), std::string::npos) << e.what();
        }
        ::chmod(path.c_str(), before);
    }
    EXPECT_NO_THROW(loadOrCreateState(state));
}

TEST(ServiceState, AFolderOthersCanReadIsMadePrivateAndItsLockIsNeverFollowed)
{
    localocrtest::TempDir dir;
    const auto state = dir.path() / "state";
    std::filesystem::create_directory(state);
    ::chmod(state.c_str(), 0755);
    loadOrCreateState(state);
    EXPECT_EQ(modeOf(state), 0700u);

    // A link in the lock's place would have it made wherever it points.
    const auto elsewhere = dir.path() / "elsewhere";
    std::filesystem::remove(state / ".lock");
    std::filesystem::create_symlink(elsewhere, state / ".lock");
    try {
        loadOrCreateState(state);
        ADD_FAILURE() << "a linked .lock was used";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find((state / ".lock").string() + " is a symbolic link"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST(ServiceState, RefusesStateOwnedByAnotherUserAndSaysWhichChownFixesIt)
{
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    localocrtest::TempDir dir;
    const auto state = dir.path() / "state";
    loadOrCreateState(state);
    const uid_t other = 65534; // nobody
    for (const char *name : {"key.pem", "credentials", "token.key", "update-key.pem", "."}) {
        SCOPED_TRACE(name);
        const auto path = name == std::string(".") ? state : state / name;
        ASSERT_EQ(::chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
        try {
            loadOrCreateState(state);
            ADD_FAILURE() << name << " was used";
        } catch (const std::runtime_error &e) {
            const std::string fix = std::string("chown ") + (path == state ? "-R " : "") + "root "
                                    + path.string();
            EXPECT_NE(std::string(e.what()).find(fix), std::string::npos) << e.what();
        }
        ASSERT_EQ(::chown(path.c_str(), 0, static_cast<gid_t>(-1)), 0);
    }
    EXPECT_NO_THROW(loadOrCreateState(state));
}

TEST(ServiceState, RefusesStateFilesThatAreNotRegularFilesWithoutWaiting)
{
    struct Case {
        const char *what;
        std::function<void(const std::filesystem::path &)> make;
    };
    const Case cases[] = {
        {"FIFO", [](const std::filesystem::path &p) { ::mkfifo(p.c_str(), 0600); }},
        {"symbolic link to a good key",
         [](const std::filesystem::path &p) {
             const auto target = p.parent_path().parent_path() / "elsewhere.key";
             writeStateFile(target, std::string(32, 'k'), 0600, true);
             std::filesystem::create_symlink(target, p);
         }},
        {"folder",
         [](const std::filesystem::path &p) {
             std::filesystem::create_directory(p);
             std::filesystem::permissions(p, std::filesystem::perms::owner_all);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        localocrtest::TempDir dir;
        const auto state = dir.path() / "state";
        loadOrCreateState(state);
        const auto tokenKey = state / "token.key";
        std::filesystem::remove(tokenKey);
        c.make(tokenKey);
        auto loading = std::async(std::launch::async, [&] {
            try {
                loadOrCreateState(state);
                return std::string("used");
            } catch (const std::runtime_error &e) {
                return std::string(e.what());
            }
        });
        if (loading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the start waits on " << c.what;
            // Let the blocked open go on, so the test can end.
            const int fd = ::open(tokenKey.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        const std::string message = loading.get();
        EXPECT_NE(message.find(tokenKey.string() + " is not a regular file"), std::string::npos)
            << message;
    }
}

TEST(ServiceState, UpdateSignaturesVerifyWithThePublishedPublicKey)
{
    localocrtest::TempDir dir;
    const ServiceState state = loadOrCreateState(dir.path() / "state");
    const std::string file = "program bytes\0\x01\xFF"s;
    const std::string signature = signDetached(state.updateKeyPath, file);
    ASSERT_EQ(signature.size(), 64u);

    BIO *bio = BIO_new_file(state.updatePublicKeyPath.c_str(), "rb");
    ASSERT_NE(bio, nullptr);
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_ED25519);
    const auto verifies = [key](const std::string &bytes, const std::string &sig) {
        EVP_MD_CTX *ctx = EVP_MD_CTX_new();
        const bool ok =
            EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1
            && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char *>(sig.data()), sig.size(),
                                reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())
                   == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    };
    EXPECT_TRUE(verifies(file, signature));
    EXPECT_FALSE(verifies(file + "x", signature));
    EVP_PKEY_free(key);

    // The key stays across starts, so a signature stays good.
    EXPECT_EQ(signDetached(loadOrCreateState(dir.path() / "state").updateKeyPath, file), signature);
}

// The recognition request answered in-process by a recogniser the test builds
// itself: Tesseract reads the sentence, a stop ends it with the cloud's
// recognition error, and a missing PP-OCR folder falls back to Tesseract.
TEST(Recogniser, AnswersTheRecognitionRequestWithItsOwnEngine)
{
    const Recogniser tesseract(Engine::PpOcr, "/nonexistent/ppocr");
    EXPECT_EQ(tesseract.engine(), Engine::Tesseract);
    EXPECT_NE(tesseract.description().find("PP-OCR unavailable"), std::string::npos)
        << tesseract.description();

    const std::string form =
        localocrtest::imageForm(localocrtest::readFile(kData / "english.png"));
    const auto read = nlohmann::json::parse(
        answerOcr(tesseract, OcrRoute::GeneralBasic, "application/x-www-form-urlencoded", form, 7));
    ASSERT_TRUE(read.contains("words_result")) << read.dump();
    std::string text;
    for (const auto &line : read["words_result"]) text += line["words"].get<std::string>() + "\n";
    EXPECT_LT(localocrtest::characterErrorRate(text, localocrtest::readFile(kData / "english.txt")),
              0.05)
        << text;

    const auto stopped = nlohmann::json::parse(answerOcr(
        tesseract, OcrRoute::GeneralBasic, "application/x-www-form-urlencoded", form, 7, [] { return true; }));
    EXPECT_EQ(stopped.value("error_code", 0), kRecognizeError.code) << stopped.dump();
}

} // namespace
