// The service's pure parts: form and Base64 decoding, line clean-up, reply
// layouts, byte ranges and the command line.
#include "service/byterange.h"
#include "service/options.h"
#include "service/replies.h"
#include "service/text.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace localocr;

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
                                    "--notice", "hi", "--workers", "3", "--timeout", "4"});
    EXPECT_EQ(o.httpPort, 0);
    EXPECT_EQ(o.httpsPort, 9443);
    EXPECT_EQ(o.stateDir, "/tmp/s");
    EXPECT_EQ(o.updateReply, "!=!softpath!=!x");
    EXPECT_EQ(o.updateFile, "/f");
    EXPECT_EQ(o.notice, "hi");
    EXPECT_EQ(o.workers, 3);
    EXPECT_EQ(o.timeoutSeconds, 4);
    EXPECT_FALSE(o.help);

    const Options defaults = parseOptions({});
    EXPECT_EQ(defaults.host, "127.0.0.1");
    EXPECT_EQ(defaults.httpPort, 8780);
    EXPECT_EQ(defaults.httpsPort, 8743);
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
        {"--timeout", "2s"}, {"--unknown", "1"}, {"--engine", "paddle"},
        {"--recognition-timeout", "0"},
    };
    for (const auto &args : bad) EXPECT_THROW(parseOptions(args), UsageError) << args[0];
}

} // namespace
