// Paragraphs and tables from the boxes of what was read: paragraph breaks by
// gap, indent, short last line and column; unruled tables lined up by their
// boxes, ruled ones from the rules drawn on a page, spanning cells in both.
#include "service/structure/paragraphs.h"
#include "service/structure/tables.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <string>

using localocr::Paragraphs;
using localocr::paragraphsOf;
using localocr::Table;
using localocr::TableCell;
using localocr::tablesOf;

namespace {

// A line of text 20 px high at `top`, from `left` to `right`.
cv::Rect line(int left, int top, int right)
{
    return cv::Rect(left, top, right - left, 20);
}

struct ParagraphCase {
    const char *name;
    std::vector<cv::Rect> lines;
    Paragraphs expected;
};

TEST(ParagraphTest, BreaksAtGapsIndentsShortLinesAndColumns)
{
    const ParagraphCase cases[] = {
        {"one block", {line(0, 0, 400), line(0, 28, 400), line(0, 56, 380)}, {{0, 1, 2}}},
        {"a wide gap", {line(0, 0, 400), line(0, 28, 400), line(0, 80, 400), line(0, 108, 400)}, {{0, 1}, {2, 3}}},
        {"a gap wider than the spacing, under a line height",
         {line(0, 0, 400), line(0, 24, 400), line(0, 48, 400), line(0, 82, 400), line(0, 106, 400)},
         {{0, 1, 2}, {3, 4}}},
        {"an indented first line",
         {line(40, 0, 400), line(0, 28, 400), line(0, 56, 400), line(40, 84, 400), line(0, 112, 400)},
         {{0, 1, 2}, {3, 4}}},
        {"a short last line", {line(0, 0, 400), line(0, 28, 150), line(0, 56, 400), line(0, 84, 400)}, {{0, 1}, {2, 3}}},
        {"a short heading over a block", {line(0, 0, 120), line(0, 28, 400), line(0, 56, 400)}, {{0}, {1, 2}}},
        {"two columns, read one after the other",
         {line(0, 0, 300), line(0, 28, 300), line(0, 56, 300), line(340, 0, 640), line(340, 28, 640),
          line(340, 56, 640)},
         {{0, 1, 2}, {3, 4, 5}}},
        {"a single line", {line(10, 10, 200)}, {{0}}},
        {"nothing", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Paragraphs got = paragraphsOf(c.lines);
        EXPECT_EQ(got, c.expected);
        // Every line in exactly one paragraph, in reading order.
        std::size_t next = 0;
        for (const auto &paragraph : got)
            for (const std::size_t i : paragraph) EXPECT_EQ(i, next++);
        EXPECT_EQ(next, c.lines.size());
    }
}

// The cells of a table as "row_start,row_end,col_start,col_end:pieces" strings, row by row.
std::vector<std::string> cellsOf(const Table &table)
{
    std::vector<std::string> out;
    for (const TableCell &cell : table.cells) {
        std::string s = std::to_string(cell.rowStart) + "," + std::to_string(cell.rowEnd) + ","
                        + std::to_string(cell.colStart) + "," + std::to_string(cell.colEnd) + ":";
        for (std::size_t k = 0; k < cell.pieces.size(); ++k)
            s += (k ? " " : "") + std::to_string(cell.pieces[k]);
        out.push_back(s);
    }
    return out;
}

TEST(UnruledTableTest, CellsLineUpAcrossRowsWithTitleAboveAndNoteBelow)
{
    const std::vector<cv::Rect> pieces = {
        line(0, 0, 300),                                         // 0 title
        line(0, 40, 80), line(150, 40, 230), line(300, 40, 380), // 1-3
        line(0, 70, 90), line(160, 70, 220), line(310, 70, 370), // 4-6
        line(0, 100, 60), line(300, 100, 390),                   // 7-8: the middle cell empty
        line(0, 160, 250),                                       // 9 note
    };
    const auto tables = tablesOf(pieces);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].rows, 3);
    EXPECT_EQ(tables[0].columns, 3);
    EXPECT_EQ(cellsOf(tables[0]), (std::vector<std::string>{"0,1,0,1:1", "0,1,1,2:2", "0,1,2,3:3", "1,2,0,1:4",
                                                            "1,2,1,2:5", "1,2,2,3:6", "2,3,0,1:7", "2,3,2,3:8"}));
    EXPECT_EQ(tables[0].header, std::vector<std::vector<std::size_t>>{{0}});
    EXPECT_EQ(tables[0].footer, std::vector<std::vector<std::size_t>>{{9}});
    EXPECT_EQ(tables[0].box, cv::Rect(0, 40, 390, 80));
}

TEST(UnruledTableTest, APieceAcrossTwoColumnsSpansThem)
{
    const std::vector<cv::Rect> pieces = {
        line(0, 0, 80), line(150, 0, 230), line(300, 0, 380),
        line(0, 30, 220), line(300, 30, 380), // the first reaches over two columns
        line(0, 60, 80), line(150, 60, 230), line(300, 60, 380),
    };
    const auto tables = tablesOf(pieces);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(cellsOf(tables[0]), (std::vector<std::string>{"0,1,0,1:0", "0,1,1,2:1", "0,1,2,3:2", "1,2,0,2:3",
                                                            "1,2,2,3:4", "2,3,0,1:5", "2,3,1,2:6", "2,3,2,3:7"}));
}

TEST(UnruledTableTest, WordsFoundApartStayOneCell)
{
    // An engine that finds words: the header row's cells are single words, the second row's first
    // cell is four words set a blank apart.
    const std::vector<cv::Rect> pieces = {
        line(0, 0, 60), line(200, 0, 260), line(350, 0, 410),
        line(0, 30, 50), line(56, 30, 100), line(106, 30, 150), line(156, 30, 190), line(350, 30, 400),
        line(0, 60, 60), line(200, 60, 250), line(350, 60, 400),
    };
    const auto tables = tablesOf(pieces);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0].columns, 3);
    EXPECT_EQ(cellsOf(tables[0]), (std::vector<std::string>{"0,1,0,1:0", "0,1,1,2:1", "0,1,2,3:2", "1,2,0,1:3 4 5 6",
                                                            "1,2,2,3:7", "2,3,0,1:8", "2,3,1,2:9", "2,3,2,3:10"}));
}

TEST(UnruledTableTest, RunningTextIsNoTable)
{
    const std::vector<cv::Rect> pieces = {line(0, 0, 400), line(0, 28, 400), line(0, 56, 300)};
    EXPECT_TRUE(tablesOf(pieces).empty());
    // A lone row of two pieces is a line with a gap, not a table.
    EXPECT_TRUE(tablesOf({line(0, 0, 100), line(200, 0, 300), line(0, 40, 400)}).empty());
}

// A white page with a ruled table: 3 rows of 3 columns, 60 px tall and 160 px
// wide from (40, 60); in the middle row the rule between the first two
// columns is missing, so that row's first cell spans two columns. Each cell
// holds a word drawn in it; `pieces` gets the drawn words' boxes, padded as a detector finds them
// or, when `tight`, hugging the letters as Tesseract's do.
cv::Mat ruledPage(std::vector<cv::Rect> &pieces, bool tight = false)
{
    cv::Mat page(400, 640, CV_8UC1, cv::Scalar(255));
    const int left = 40, top = 60, width = 160, height = 60;
    for (int r = 0; r <= 3; ++r)
        cv::line(page, {left, top + r * height}, {left + 3 * width, top + r * height}, cv::Scalar(0), 2);
    for (int c = 0; c <= 3; ++c)
        for (int r = 0; r < 3; ++r)
            if (!(c == 1 && r == 1))
                cv::line(page, {left + c * width, top + r * height}, {left + c * width, top + (r + 1) * height},
                         cv::Scalar(0), 2);
    const auto word = [&](const std::string &text, int x, int y) {
        int baseline = 0;
        const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, 0.8, 2, &baseline);
        cv::putText(page, text, {x, y}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0), 2);
        if (tight)
            pieces.emplace_back(x, y - size.height, size.width, size.height);
        else
            pieces.emplace_back(x - 2, y - size.height - 3, size.width + 4, size.height + baseline + 6);
    };
    word("Title line", 40, 35);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            if (r == 1 && c == 1) continue;
            word(r == 1 && c == 0 ? "spanning all" : "cell" + std::to_string(r) + std::to_string(c),
                 left + c * width + 12, top + r * height + 40);
        }
    word("Note below", 40, 300);
    return page;
}

TEST(RuledTableTest, CellsComeFromTheRulesAndAMissingRuleJoinsTwoCells)
{
    std::vector<cv::Rect> pieces;
    const cv::Mat page = ruledPage(pieces);
    const auto tables = tablesOf(pieces, page);
    ASSERT_EQ(tables.size(), 1u);
    const Table &table = tables[0];
    EXPECT_EQ(table.rows, 3);
    EXPECT_EQ(table.columns, 3);
    EXPECT_EQ(cellsOf(table), (std::vector<std::string>{"0,1,0,1:1", "0,1,1,2:2", "0,1,2,3:3", "1,2,0,2:4",
                                                        "1,2,2,3:5", "2,3,0,1:6", "2,3,1,2:7", "2,3,2,3:8"}));
    EXPECT_EQ(table.header, std::vector<std::vector<std::size_t>>{{0}});
    EXPECT_EQ(table.footer, std::vector<std::vector<std::size_t>>{{9}});
    // The box runs along the rules, give or take their thickness.
    EXPECT_NEAR(table.box.x, 40, 2);
    EXPECT_NEAR(table.box.y, 60, 2);
    EXPECT_NEAR(table.box.width, 480, 3);
    EXPECT_NEAR(table.box.height, 180, 3);
    // The spanning cell's box is the two columns' boxes together.
    EXPECT_NEAR(table.cells[3].box.width, 320, 3);

    // Boxes that hug the letters: their strokes, as tall as the boxes, are still no rules.
    std::vector<cv::Rect> tight;
    const auto tables2 = tablesOf(tight, ruledPage(tight, true));
    ASSERT_EQ(tables2.size(), 1u);
    EXPECT_EQ(cellsOf(tables2[0]), cellsOf(table));
}

TEST(RuledTableTest, AnEmptyGridOrUnderlinedTextIsNoTable)
{
    std::vector<cv::Rect> pieces;
    cv::Mat page(300, 600, CV_8UC1, cv::Scalar(255));
    cv::rectangle(page, cv::Rect(300, 100, 200, 100), cv::Scalar(0), 2);
    cv::line(page, {300, 150}, {500, 150}, cv::Scalar(0), 2);
    cv::putText(page, "Some text", {20, 60}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0), 2);
    cv::line(page, {20, 66}, {160, 66}, cv::Scalar(0), 2);
    pieces.push_back(cv::Rect(18, 40, 150, 30));
    EXPECT_TRUE(tablesOf(pieces, page).empty());
}

} // namespace
