// Reading the structure of recognition replies: boxes, scores, paragraphs and tables, and what a
// damaged or hostile reply leaves of them.
#include "ocr/structure.h"

#include <gtest/gtest.h>

using ocr::readStructuredReply;

namespace {

TEST(StructuredReplyTest, GeneralReplyWithLocationProbabilityAndParagraphs)
{
    const QByteArray body = R"({"log_id": 1, "words_result_num": 2, "words_result": [
        {"words": "第一行", "location": {"top": 20, "left": 10, "width": 300, "height": 40},
         "probability": {"average": 0.93, "min": 0.61, "variance": 0.02}},
        {"words": "second"}],
        "paragraphs_result_num": 1, "paragraphs_result": [{"words_result_idx": [0, 1, 7, -1]}]})";
    const auto reply = readStructuredReply(body);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->lines.size(), 2);
    EXPECT_EQ(reply->lines[0].text, QStringLiteral("第一行"));
    // The location's left, top, width and height become QRect(10, 20, 300, 40), with x from left
    // and y from top.
    EXPECT_EQ(reply->lines[0].box, QRect(10, 20, 300, 40));
    ASSERT_TRUE(reply->lines[0].probability);
    EXPECT_DOUBLE_EQ(reply->lines[0].probability->min, 0.61);
    // A line without location or probability leaves those optionals empty rather than zero-filled.
    EXPECT_FALSE(reply->lines[1].box);
    EXPECT_FALSE(reply->lines[1].probability);
    // Indexes outside the lines are dropped.
    EXPECT_EQ(reply->paragraphs, (QList<QList<int>>{{0, 1}}));
}

TEST(StructuredReplyTest, TableReplyCellsHeaderAndFooter)
{
    const QByteArray body = R"({"log_id": 2, "table_num": 1, "tables_result": [{
        "table_location": [{"x": 40, "y": 60}, {"x": 520, "y": 60}, {"x": 520, "y": 240}, {"x": 40, "y": 240}],
        "header": [{"location": [], "words": "Title"}],
        "body": [{"row_start": 0, "row_end": 1, "col_start": 0, "col_end": 2, "words": "wide",
                  "cell_location": [{"x": 40, "y": 60}, {"x": 360, "y": 60}, {"x": 360, "y": 120}, {"x": 40, "y": 120}]},
                 {"row_start": 0, "row_end": 1, "col_start": 2, "col_end": 3, "words": "c"},
                 {"row_start": 1, "row_end": 0, "col_start": 0, "col_end": 1, "words": "backwards"},
                 {"row_start": 0, "row_end": 1, "col_start": 3, "col_end": 2000000000, "words": "huge"}],
        "footer": [{"words": "Note"}]}]})";
    const auto reply = readStructuredReply(body);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->tables.size(), 1);
    const auto &table = reply->tables[0];
    // The four corner points span x 40 to 520 and y 60 to 240, so the box is 480 by 180 from (40,
    // 60).
    EXPECT_EQ(table.box, QRect(40, 60, 480, 180));
    EXPECT_EQ(table.header, QStringList{QStringLiteral("Title")});
    EXPECT_EQ(table.footer, QStringList{QStringLiteral("Note")});
    // Of the four body cells, the one whose row_end lies before its row_start and the one with an
    // enormous col_end are dropped, leaving two.
    ASSERT_EQ(table.cells.size(), 2);
    EXPECT_EQ(table.cells[0].colEnd, 2);
    EXPECT_EQ(table.cells[0].text, QStringLiteral("wide"));
    // The cell corners span x 40 to 360 and y 60 to 120, giving a box of 320 by 60.
    EXPECT_EQ(table.cells[0].box, QRect(40, 60, 320, 60));
}

TEST(StructuredReplyTest, ErrorObjectsAndNonObjectsGiveNothing)
{
    for (const QByteArray &body : {QByteArray(R"({"error_code": 216201, "error_msg": "image format error"})"),
                                  QByteArray("[1, 2]"), QByteArray("{\"words_result\": "), QByteArray()})
        EXPECT_FALSE(readStructuredReply(body)) << body.toStdString();
    // Wrong types inside an object are skipped, not fatal.
    const auto odd = readStructuredReply(R"({"words_result": [7, {"words": 5}, {"words": "ok", "location": 3}],
                                            "paragraphs_result": "x", "tables_result": [1]})");
    ASSERT_TRUE(odd);
    // The bare 7 is no object and gives no line, while {"words": 5} still gives one, so "ok" is
    // the second line. A location that is not an object leaves no box, and a non-array
    // paragraphs_result or a tables_result of non-objects yields nothing.
    ASSERT_EQ(odd->lines.size(), 2);
    EXPECT_EQ(odd->lines[1].text, QStringLiteral("ok"));
    EXPECT_FALSE(odd->lines[1].box);
    EXPECT_TRUE(odd->tables.isEmpty());
}

} // namespace
