// The text of a recognition as paragraphs, TSV, HTML and the --json document.
#include "runs/textformats.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace runs;

namespace {

// joinParagraph trims each line and skips empty ones. Latin lines join with a space; CJK lines,
// and a CJK line followed by digits, join with nothing. A hyphen closing a line is dropped before
// a lowercase continuation ("ex-" + "plains"), kept with no space before a capital ("Jean-" +
// "Paul"), and kept with a space when it stands alone.
TEST(ParagraphJoinTest, LatinCjkAndHyphens)
{
    const struct {
        QStringList lines;
        QString expected;
    } cases[] = {
        {{QStringLiteral("The engine ex-"), QStringLiteral("plains its result.")}, QStringLiteral("The engine explains its result.")},
        {{QStringLiteral("meet Jean-"), QStringLiteral("Paul today")}, QStringLiteral("meet Jean-Paul today")},
        {{QStringLiteral("a dash -"), QStringLiteral("then more")}, QStringLiteral("a dash - then more")},
        {{QStringLiteral("  one  "), QStringLiteral("two"), QString(), QStringLiteral("three ")}, QStringLiteral("one two three")},
        {{QStringLiteral("这是第一行，"), QStringLiteral("这是第二行。")}, QStringLiteral("这是第一行，这是第二行。")},
        {{QStringLiteral("日本語の文は"), QStringLiteral("つながる")}, QStringLiteral("日本語の文はつながる")},
        {{QStringLiteral("价格"), QStringLiteral("100元")}, QStringLiteral("价格100元")},
        {{QStringLiteral("-"), QStringLiteral("x")}, QStringLiteral("- x")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines.join(u'|').toStdString());
        EXPECT_EQ(joinParagraph(c.lines), c.expected);
    }
}

// Each group of indices becomes one joined line, and lines named by no group stay as their own
// lines in order. With no groups the lines are joined by the separator.
TEST(ParagraphTextTest, OneLinePerParagraphAndUnnamedLinesStay)
{
    const QStringList lines = {QStringLiteral("Title"), QStringLiteral("first half"), QStringLiteral("second half"),
                               QStringLiteral("loose"), QStringLiteral("end")};
    EXPECT_EQ(paragraphText(lines, {{0}, {1, 2}, {4}}, QStringLiteral("\n")),
              QStringLiteral("Title\nfirst half second half\nloose\nend"));
    EXPECT_EQ(paragraphText(lines, {}, QStringLiteral("\r\n")), lines.join(QStringLiteral("\r\n")));
    // An index out of range or named twice changes nothing else.
    EXPECT_EQ(paragraphText(lines, {{0, 9}, {1, 2, 0}, {3, 4}}, QStringLiteral("\n")),
              QStringLiteral("Title\nfirst half second half\nloose end"));
}

ocr::ReplyTable spanningTable()
{
    // Row 0: a | b\tc | d; row 1: a cell over two columns with a line break, then e.
    ocr::ReplyTable table;
    // The first four fields are row start, row end, column start and column end, with the ends
    // exclusive; {1, 2, 0, 2} therefore spans columns 0 and 1 of row 1.
    table.cells = {{0, 1, 0, 1, QStringLiteral("a"), {}},
                   {0, 1, 1, 2, QStringLiteral("b\tc"), {}},
                   {0, 1, 2, 3, QStringLiteral("d"), {}},
                   {1, 2, 0, 2, QStringLiteral("x <&> \"y\"\nz"), {}},
                   {1, 2, 2, 3, QStringLiteral("e"), {}}};
    return table;
}

// Tabs and line breaks inside a cell become spaces. A cell over two columns is followed by an
// empty column, which is why two tabs come before e. Each row ends with the given line end, "\n"
// by default, and an empty table gives an empty string.
TEST(TableTextTest, TsvKeepsTheGridAndBlanksTabsAndBreaks)
{
    EXPECT_EQ(tableTsv(spanningTable()), QStringLiteral("a\tb c\td\nx <&> \"y\" z\t\te\n"));
    EXPECT_EQ(tableTsv(spanningTable(), QStringLiteral("\r\n")).count(QStringLiteral("\r\n")), 2);
    EXPECT_EQ(tableTsv(ocr::ReplyTable{}), QString());
}

// The HTML keeps tabs and breaks as they are and escapes <, &, > and ". colspan and rowspan appear
// only above 1, and a position covered by a rowspan from above gets no td, so the second row of
// tall holds only "2".
TEST(TableTextTest, HtmlHasSpansAndEscapedText)
{
    EXPECT_EQ(tableHtml(spanningTable()),
              QStringLiteral("<table>\n<tr><td>a</td><td>b\tc</td><td>d</td></tr>\n"
                             "<tr><td colspan=\"2\">x &lt;&amp;&gt; &quot;y&quot;\nz</td><td>e</td></tr>\n</table>\n"));
    ocr::ReplyTable tall;
    tall.cells = {{0, 2, 0, 1, QStringLiteral("both"), {}}, {0, 1, 1, 2, QStringLiteral("1"), {}},
                  {1, 2, 1, 2, QStringLiteral("2"), {}}};
    EXPECT_EQ(tableHtml(tall), QStringLiteral("<table>\n<tr><td rowspan=\"2\">both</td><td>1</td></tr>\n"
                                              "<tr><td>2</td></tr>\n</table>\n"));
}

// Raw UTF-8 and the key order are checked on the bytes; the values are checked after parsing. A
// missing box or confidence is written as null, page appears only when it is set, and an entry
// with an error has no lines.
TEST(JsonDocumentTest, EntriesInOrderWithStableKeysAndRawUtf8)
{
    ocr::StructuredReply reply;
    reply.lines = {{QStringLiteral("你好 world"), QRect(10, 20, 300, 40), ocr::Probability{0.9, 0.5, 0.01}},
                   {QStringLiteral("plain \"quoted\""), std::nullopt, std::nullopt}};
    reply.paragraphs = {{0, 1}};
    const QByteArray document = jsonDocument({{QStringLiteral("a.png"), std::nullopt, reply, std::nullopt},
                                              {QStringLiteral("b.pdf"), 2, std::nullopt, QStringLiteral("识别失败:216202 image size error")}});
    ASSERT_TRUE(document.endsWith('\n'));
    // Raw UTF-8, not \u escapes, and keys in the documented order.
    EXPECT_TRUE(document.contains("\"text\": \"你好 world\""));
    const qsizetype text = document.indexOf("\"text\""), box = document.indexOf("\"box\""),
                    confidence = document.indexOf("\"confidence\""), paragraphs = document.indexOf("\"paragraphs\"");
    EXPECT_LT(document.indexOf("\"file\""), text);
    EXPECT_LT(text, box);
    EXPECT_LT(box, confidence);
    EXPECT_LT(confidence, paragraphs);

    const auto parsed = nlohmann::json::parse(document.toStdString());
    const auto &files = parsed.at("files");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].at("file"), "a.png");
    EXPECT_EQ(files[0].at("lines")[0].at("box"), (nlohmann::json{{"left", 10}, {"top", 20}, {"width", 300}, {"height", 40}}));
    // Of the three Probability values, the first is the one written as confidence.
    EXPECT_DOUBLE_EQ(files[0].at("lines")[0].at("confidence").get<double>(), 0.9);
    EXPECT_EQ(files[0].at("lines")[1].at("text"), "plain \"quoted\"");
    EXPECT_TRUE(files[0].at("lines")[1].at("box").is_null());
    EXPECT_TRUE(files[0].at("lines")[1].at("confidence").is_null());
    EXPECT_EQ(files[0].at("paragraphs"), nlohmann::json::parse("[[0, 1]]"));
    EXPECT_FALSE(files[0].contains("page"));
    EXPECT_EQ(files[1].at("page"), 2); // a PDF's page
    EXPECT_EQ(files[1].at("error"), "识别失败:216202 image size error");
    EXPECT_FALSE(files[1].contains("lines"));
    // No files: still one document.
    EXPECT_EQ(nlohmann::json::parse(jsonDocument({}).toStdString()), nlohmann::json::parse(R"({"files": []})"));
}

TEST(WindowTextTest, PaneParagraphsAndClipboardTablesFromReplies)
{
    // paragraphPaneText joins each paragraphs_result group into one CRLF-separated line. It gives
    // no value for an error reply or for a reply with no words.
    const QByteArray lines = R"({"words_result": [{"words": "one ex-"}, {"words": "ample"}, {"words": "two"}],
                                 "paragraphs_result": [{"words_result_idx": [0, 1]}, {"words_result_idx": [2]}]})";
    EXPECT_EQ(paragraphPaneText(lines), QStringLiteral("one example\r\ntwo"));
    // What followed the reply's lines in the pane (the codes) follows the paragraphs.
    EXPECT_EQ(paragraphPaneText(lines, QStringLiteral("one ex-\r\nample\r\ntwo\r\n[QR_CODE] x")),
              QStringLiteral("one example\r\ntwo\r\n[QR_CODE] x"));
    EXPECT_FALSE(paragraphPaneText(R"({"error_code": 18, "error_msg": "Open api qps request limit reached"})"));
    EXPECT_FALSE(paragraphPaneText(R"({"words_result": []})"));

    // In the TSV each row ends in CRLF and the tables are separated by an empty line. In the HTML,
    // cell text is escapes such as &amp;, and no tables gives no clip.
    const QByteArray tables = R"({"table_num": 2, "tables_result": [
        {"body": [{"row_start": 0, "row_end": 1, "col_start": 0, "col_end": 1, "words": "a"},
                  {"row_start": 0, "row_end": 1, "col_start": 1, "col_end": 2, "words": "b"}]},
        {"body": [{"row_start": 0, "row_end": 1, "col_start": 0, "col_end": 1, "words": "c&d"}]}]})";
    const auto clip = tableClip(tables);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->tsv, QStringLiteral("a\tb\r\n\r\nc&d\r\n"));
    EXPECT_EQ(clip->html, QStringLiteral("<table>\n<tr><td>a</td><td>b</td></tr>\n</table>\n"
                                         "<table>\n<tr><td>c&amp;d</td></tr>\n</table>\n"));
    EXPECT_FALSE(tableClip(R"({"table_num": 0, "tables_result": []})"));
}

} // namespace
