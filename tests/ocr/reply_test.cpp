/*
 * Checks that readReply turns a recognition reply body into CRLF-joined lines, a counted flag and
 * an optional error, and that readCodesReply does the same for code replies with a count of
 * payloads. Each case feeds a literal body and compares every field it returns. Anything that is
 * not a usable result, such as plain text, an array, broken JSON or entries without words, comes
 * back as the whole body on one line.
 */
#include "ocr/reply.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(ReadReply, LinesAndCount)
{
    // counted is false only when the reply says zero results or the body is empty; the text is
    // then empty even if stray entries follow a count of zero. Only the words of each array entry
    // count: nested or top-level "words" and non-object entries are ignored, and of duplicate keys
    // the later one wins.
    const struct {
        const char *what;
        QByteArray body;
        QStringList lines;
        bool counted;
    } cases[] = {
        {"two lines, blank after the colon",
         R"({"log_id": 1, "words_result_num": 2, "words_result": [{"words": "甲"}, {"words": "second line"}]})",
         {u"甲"_qs, u"second line"_qs}, true},
        {"two lines, compact",
         R"({"words_result":[{"words":"one"},{"words":"two"}],"words_result_num":2,"log_id":7})",
         {u"one"_qs, u"two"_qs}, true},
        {"zero results with a blank", R"({"log_id": 1, "words_result_num": 0, "words_result": []})",
         {QString()}, false},
        {"zero results compact", R"({"words_result":[],"words_result_num":0,"log_id":1})", {QString()}, false},
        {"error reply",
         R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})",
         {uR"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})"_qs}, true},
        {"escapes in a line",
         R"({"words_result":[{"words":"say \"hi\" a\\b c\/d\ne \u4E2D"}],"words_result_num":1})",
         {u"say \"hi\" a\\b c/d\ne 中"_qs}, true},
        {"an empty words value is an empty line",
         R"({"words_result":[{"words":""},{"words":"x"}]})", {QString(), u"x"_qs}, true},
        {"entries without words show the reply",
         R"({"words_result":[{"location":{}}]})", {uR"({"words_result":[{"location":{}}]})"_qs}, true},
        {"plain text", "Service Unavailable", {u"Service Unavailable"_qs}, true},
        {"a JSON array is not a reply object", "[1,2]", {u"[1,2]"_qs}, true},
        {"empty body", "", {QString()}, false},
        {"invalid UTF-8", "\xC3\x28\xFF ok", {QString::fromUtf8("\xC3\x28\xFF ok")}, true},
        {"invalid UTF-8 inside a words value", "{\"words_result\":[{\"words\":\"\xFF\"},{\"words\":\"a\xC3(b\"}]}",
         {u"\uFFFD"_qs, u"a\uFFFD(b"_qs}, true},
        {"zero results without an array", R"({"log_id": 1, "words_result_num": 0})", {QString()}, false},
        {"zero results, compact, without an array", R"({"words_result_num":0,"log_id":1})", {QString()}, false},
        {"a count of zero wins over stray lines",
         R"({"words_result_num": 0, "words_result": [{"words": "x"}]})", {QString()}, false},
        {"a count without an array is no result",
         R"({"words_result_num": 2})", {uR"({"words_result_num": 2})"_qs}, true},
        {"only the entries' own words are lines",
         R"({"words":"top","words_result":[{"words":"a","location":{"words":"deep"}},["words"],{"x":{"words":"y"}}]})",
         {u"a"_qs}, true},
        {"a later words_result replaces an earlier one",
         R"({"words_result":[{"words":"old"}],"words_result":[{"words":"new"}]})", {u"new"_qs}, true},
        {"words_result that is no array", R"({"words_result":{"words":"x"}})",
         {uR"({"words_result":{"words":"x"}})"_qs}, true},
        {"broken JSON after the lines", R"({"words_result":[{"words":"a"}])", {uR"({"words_result":[{"words":"a"}])"_qs}, true},
    };
    for (const auto &c : cases) {
        const ocr::ReplyLines reply = ocr::readReply(c.body);
        // A list holding one empty string joins to an empty text, which is how the zero-result and
        // empty-body cases expect nothing.
        EXPECT_EQ(reply.text, c.lines.join(QStringLiteral("\r\n"))) << c.what;
        EXPECT_EQ(reply.counted, c.counted) << c.what;
    }
}

// An error object is a failed recognition, named by its code and message; nothing else is one.
TEST(ReadReply, AnErrorObjectIsAFailedRecognition)
{
    // The error text is the code, a blank and the message, or the code alone when there is no
    // message, with a string code kept as written and JSON escapes decoded. An error_code of 0
    // beside lines, one nested in another object, and text that only looks like a key give no
    // error.
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"error_code": 216630, "error_msg": "recognize error"})", u"216630 recognize error"_qs},
        {R"({"error_msg":"Open api qps request limit reached","error_code":18,"log_id":5})",
         u"18 Open api qps request limit reached"_qs},
        {R"({"error_code": "SDK100"})", u"SDK100"_qs},
        {R"({"error_code":110,"error_msg":"Access token invalid \u4E2D"})", u"110 Access token invalid 中"_qs},
        {R"({"words_result":[{"words":"a"}],"words_result_num":1})", {}},
        {R"({"words_result":[{"words":"a"}],"error_code":0})", {}},
        {R"({"x":{"error_code": 1}})", {}},
        {"error_code: 1", {}},
        {"", {}},
    };
    for (const auto &[body, error] : cases) {
        const ocr::ReplyLines reply = ocr::readReply(body);
        EXPECT_EQ(reply.error.value_or(QString()), error) << body.constData();
        // Requiring has_value to match a non-empty expectation also rules out an error that is
        // present but empty.
        EXPECT_EQ(reply.error.has_value(), !error.isEmpty()) << body.constData();
    }
}

// 20000 entries check that no limit truncates the lines and that their order is kept from first to
// last.
TEST(ReadReply, LargeReplyKeepsEveryLine)
{
    QByteArray body = R"({"words_result":[)";
    for (int i = 0; i < 20000; ++i)
        body += (i ? "," : "") + QByteArray(R"({"words":"line )") + QByteArray::number(i) + "\"}";
    body += "]}";
    const QStringList lines = ocr::readReply(body).text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 20000);
    EXPECT_EQ(lines.first(), u"line 0"_qs);
    EXPECT_EQ(lines.last(), u"line 19999"_qs);
}

// Each code's payload becomes "[type] text", and payloads are joined with CRLF. A missing or
// non-string type leaves empty brackets, non-string payloads and entries that are not objects are
// dropped, and codes counts the lines produced, not codes_result_num. An error object gives "code
// message", and a body that is not JSON becomes the error verbatim.
TEST(ReadCodesReply, EachPayloadIsALineMarkedWithItsKindAndAnythingElseIsAnError)
{
    const struct {
        QByteArray body;
        QString text;
        qsizetype codes;
        std::optional<QString> error;
    } cases[] = {
        {R"({"codes_result_num": 2, "codes_result": [{"type": "QR_CODE", "text": ["BEGIN:VCARD\nFN:张三\nEND:VCARD"]}, )"
         R"({"type": "UPC_A", "text": ["036000291452"]}]})",
         QStringLiteral("[QR_CODE] BEGIN:VCARD\nFN:张三\nEND:VCARD\r\n[UPC_A] 036000291452"), 2, std::nullopt},
        {R"({"codes_result_num": 0, "codes_result": []})", QString(), 0, std::nullopt},
        {R"({"codes_result": [{"type": "QR_CODE"}, 7, {"type": 1, "text": ["x", 2]}]})", QStringLiteral("[] x"), 1, std::nullopt},
        {R"({"error_code": 216200, "error_msg": "empty image"})", QString(), 0, QStringLiteral("216200 empty image")},
        {"<html>busy</html>", QString(), 0, QStringLiteral("<html>busy</html>")},
    };
    for (const auto &c : cases) {
        const ocr::CodesReply read = ocr::readCodesReply(c.body);
        EXPECT_EQ(read.text, c.text) << c.body.constData();
        EXPECT_EQ(read.codes, c.codes) << c.body.constData();
        EXPECT_EQ(read.error, c.error) << c.body.constData();
    }
}

} // namespace
