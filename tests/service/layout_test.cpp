// Reading order and the shape of a turned page from box geometry alone, on
// synthetic boxes.
#include "service/engine/layout.h"
#include "service/engine/orientation.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <optional>
#include <random>

using localocr::LineOrder;
using localocr::readingOrder;
using localocr::TextFlow;

namespace {

// An upright box from its left, top, right and bottom.
cv::RotatedRect box(float left, float top, float right, float bottom)
{
    return cv::RotatedRect(cv::Point2f((left + right) / 2, (top + bottom) / 2),
                           cv::Size2f(right - left, bottom - top), 0);
}

// A box `length` long and `thickness` thick whose text runs from `start` at
// `degrees` below the horizontal.
cv::RotatedRect tilted(cv::Point2f start, float length, float thickness, float degrees)
{
    const float a = degrees * static_cast<float>(CV_PI) / 180;
    const cv::Point2f centre = start + cv::Point2f(std::cos(a), std::sin(a)) * (length / 2);
    return cv::RotatedRect(centre, cv::Size2f(length, thickness), degrees);
}

TEST(LayoutTest, ATallBoxBesideALabelDoesNotPullTheNextLineIntoItsRow)
{
    // "Name" at the first line's height, a box two lines tall beside it, and
    // the next line's label under "Name".
    const std::vector<cv::RotatedRect> boxes = {box(0, 0, 80, 20), box(120, 0, 400, 46),
                                                box(0, 26, 80, 46)};
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0, 1}, {2}}));
}

TEST(LayoutTest, ABoxSetLowStaysInItsRowAndTheLineBelowStartsItsOwn)
{
    // Rows of two cells, the second set a little low; the next row's first
    // cell touches only that cell's lower part.
    const std::vector<cv::RotatedRect> boxes = {box(0, 0, 60, 20), box(100, 6, 160, 26),
                                                box(0, 24, 60, 44), box(100, 30, 160, 50)};
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0, 1}, {2, 3}}));
}

TEST(LayoutTest, TiltedLinesStayApartAndReadAlongTheirSlope)
{
    // Two lines at 20 degrees, each found as two boxes; their upright bounds
    // overlap in height many times over.
    std::vector<cv::RotatedRect> boxes;
    for (int line = 0; line < 2; ++line) {
        const cv::Point2f start(10, 10 + 40.0f * line / std::cos(20 * CV_PI / 180));
        boxes.push_back(tilted(start, 180, 24, 20));
        const float a = 20 * static_cast<float>(CV_PI) / 180;
        boxes.push_back(tilted(start + cv::Point2f(std::cos(a), std::sin(a)) * 200, 180, 24, 20));
    }
    // Found in any order.
    const std::vector<cv::RotatedRect> shuffled = {boxes[3], boxes[0], boxes[2], boxes[1]};
    EXPECT_EQ(readingOrder(shuffled), (LineOrder{{1, 3}, {2, 0}}));
}

TEST(LayoutTest, ColumnsOfTextReadOneAfterTheOtherUnderTheirTitle)
{
    std::vector<cv::RotatedRect> boxes = {box(200, 0, 500, 36)}; // the title, over both columns
    for (int column = 0; column < 2; ++column)
        for (int line = 0; line < 4; ++line)
            boxes.push_back(box(20 + 360.0f * column, 60 + 32.0f * line, 340 + 360.0f * column,
                                84 + 32.0f * line));
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}}));
}

TEST(LayoutTest, TwoRowsPairingLabelsWithValuesReadAcross)
{
    // A dialog: "Workflow receives current PDF files ... in any application",
    // "Input is entire selection ... Output replaces selected text"; both
    // sides long, far apart. Three such lines on each side are columns.
    std::vector<cv::RotatedRect> boxes;
    for (int row = 0; row < 2; ++row) {
        boxes.push_back(box(20, 20 + 34.0f * row, 300, 44 + 34.0f * row));
        boxes.push_back(box(360, 20 + 34.0f * row, 600, 44 + 34.0f * row));
    }
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0, 1}, {2, 3}}));
    boxes.push_back(box(20, 88, 300, 112));
    boxes.push_back(box(360, 88, 600, 112));
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0}, {2}, {4}, {1}, {3}, {5}}));
    // Lines of a script box under the labels, and one more value far below:
    // the few values beside a long left side still read with their labels.
    boxes.pop_back();
    boxes.pop_back();
    for (int row = 2; row < 9; ++row) boxes.push_back(box(20, 20 + 34.0f * row, 300, 44 + 34.0f * row));
    boxes.push_back(box(360, 20 + 34.0f * 9, 600, 44 + 34.0f * 9));
    boxes.push_back(box(20, 20 + 34.0f * 9, 300, 44 + 34.0f * 9));
    const LineOrder order = readingOrder(boxes);
    ASSERT_EQ(order.size(), 10u);
    EXPECT_EQ(order[0], (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(order[9], (std::vector<std::size_t>{12, 11}));
}

TEST(LayoutTest, CellsOfATableReadRowByRow)
{
    // Short cells level with each other, far apart: a receipt.
    std::vector<cv::RotatedRect> boxes;
    for (int row = 0; row < 4; ++row)
        for (const float left : {20.0f, 200.0f, 320.0f})
            boxes.push_back(box(left, 20 + 34.0f * row, left + 50, 44 + 34.0f * row));
    EXPECT_EQ(readingOrder(boxes),
              (LineOrder{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}}));
}

TEST(LayoutTest, VerticalColumnsReadRightToLeftEachTopToBottom)
{
    // Three columns, each found as two tall boxes one above the other.
    std::vector<cv::RotatedRect> boxes;
    for (const float left : {20.0f, 70.0f, 120.0f}) {
        boxes.push_back(box(left, 20, left + 30, 150));
        boxes.push_back(box(left, 160, left + 30, 300));
    }
    EXPECT_EQ(readingOrder(boxes, TextFlow::Down), (LineOrder{{4, 5}, {2, 3}, {0, 1}}));
}

TEST(LayoutTest, AColumnFoundInPiecesReadsOnceAndABoxOverTwoLinesJoinsNeither)
{
    // A page of seven columns as the detector found it, in pieces; the third
    // column's pieces overlap, and one of them (about a "，") is thinner than
    // the rest: each column one line, read once, right to left.
    const std::vector<cv::RotatedRect> fragments = {
        {{157.0f, 738.8f}, {36.1f, 28.2f}, 90.0f}, {{347.5f, 747.2f}, {92.5f, 35.2f}, 90.0f},
        {{285.0f, 747.2f}, {93.5f, 37.1f}, 90.0f}, {{348.5f, 696.9f}, {37.9f, 29.9f}, 90.0f},
        {{284.0f, 696.9f}, {31.4f, 38.4f}, 0.0f}, {{220.5f, 713.2f}, {162.5f, 37.0f}, 90.0f},
        {{285.0f, 653.4f}, {45.9f, 23.1f}, 90.0f}, {{350.9f, 656.9f}, {53.5f, 19.8f}, 90.0f},
        {{412.8f, 707.7f}, {40.2f, 175.4f}, 1.3f}, {{284.5f, 552.3f}, {168.5f, 37.1f}, 90.0f},
        {{348.2f, 531.6f}, {211.1f, 38.7f}, 89.3f}, {{285.0f, 451.6f}, {24.0f, 59.6f}, 0.0f},
        {{349.5f, 429.4f}, {13.8f, 13.8f}, 90.0f}, {{156.5f, 552.3f}, {331.5f, 38.2f}, 90.0f},
        {{349.5f, 399.8f}, {46.7f, 24.9f}, 90.0f}, {{158.5f, 369.7f}, {56.5f, 21.9f}, 90.0f},
        {{92.0f, 566.6f}, {462.5f, 40.9f}, 90.0f}, {{220.5f, 435.3f}, {429.5f, 38.5f}, 90.0f},
        {{284.5f, 324.7f}, {34.8f, 219.7f}, 0.5f}, {{221.5f, 221.1f}, {11.8f, 7.9f}, 0.0f},
        {{348.5f, 287.2f}, {37.7f, 209.6f}, 0.7f}, {{156.5f, 269.5f}, {37.2f, 173.5f}, 0.0f},
        {{223.0f, 198.9f}, {43.0f, 19.3f}, 90.0f}, {{412.5f, 392.4f}, {495.7f, 38.6f}, 90.0f},
        {{283.9f, 186.5f}, {34.5f, 80.0f}, 1.2f}, {{92.5f, 250.7f}, {211.4f, 37.6f}, 90.0f},
        {{220.0f, 165.3f}, {34.6f, 30.6f}, 90.0f},
    };
    EXPECT_EQ(readingOrder(fragments, TextFlow::Down),
              (LineOrder{{23, 8}, {20, 14, 12, 10, 7, 3, 1}, {24, 18, 11, 9, 6, 4, 2}, {26, 22, 19, 17, 5},
                         {21, 15, 13, 0}, {25, 16}}));

    // A character found alone, narrower than its column, over the top of the
    // column's box: part of that column, not a line of its own.
    const std::vector<cv::RotatedRect> alone = {
        {{145.5f, 735.5f}, {41.0f, 335.0f}, 0.0f}, {{145.0f, 563.5f}, {26.0f, 29.0f}, 0.0f},
        {{202.5f, 723.5f}, {39.0f, 355.0f}, 0.0f}};
    EXPECT_EQ(readingOrder(alone, TextFlow::Down), (LineOrder{{2}, {1, 0}}));

    // Two lines of two pieces each, and a box two lines thick lying over
    // the gap between the pieces: it joins the first line, and the second
    // stays a line of its own.
    const std::vector<cv::RotatedRect> boxes = {box(0, 0, 100, 20), box(110, 0, 200, 20), box(0, 30, 100, 50),
                                                box(110, 30, 200, 50), box(90, 0, 120, 50)};
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0, 4, 1}, {2, 3}}));
}

// Pages of columns, each line a box: where a line is read.
struct PageCase {
    const char *what;
    std::vector<cv::RotatedRect> boxes;
    LineOrder expected;
};

// Lines 24 high, one under the other every 32.
float rowTop(int row) { return 20 + 32.0f * row; }

// Two columns of ten lines; a picture over both columns' inner halves from
// the third line to the eighth, its caption of two lines under it, across
// the gutter: the columns, then the caption.
PageCase captionAcrossTheGutter()
{
    PageCase page{"a caption under a picture set between the columns", {}, {}};
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 10; ++row) {
            const bool besidePicture = row >= 2 && row < 8;
            const float left = column == 0 ? 20 : (besidePicture ? 920 : 680);
            const float right = column == 0 ? (besidePicture ? 380 : 620) : 1280;
            page.boxes.push_back(box(left, rowTop(row), right, rowTop(row) + 24));
        }
    page.boxes.push_back(box(520, rowTop(6), 780, rowTop(6) + 24));
    page.boxes.push_back(box(560, rowTop(7), 740, rowTop(7) + 24));
    for (std::size_t i = 0; i < page.boxes.size(); ++i) page.expected.push_back({i});
    return page;
}

// Two columns, each two lines of text, a table of four rows of three short
// cells, and four lines more: each column whole, its table row by row.
PageCase tablesInColumns()
{
    PageCase page{"a table in each of two columns", {}, {}};
    for (const float left : {20.0f, 560.0f}) {
        for (int row = 0; row < 10; ++row) {
            const float top = rowTop(row);
            if (row < 2 || row >= 6) {
                page.expected.push_back({page.boxes.size()});
                page.boxes.push_back(box(left, top, left + 480, top + 24));
                continue;
            }
            std::vector<std::size_t> cells;
            for (const float cell : {0.0f, 150.0f, 300.0f}) {
                cells.push_back(page.boxes.size());
                page.boxes.push_back(box(left + cell, top, left + cell + 60, top + 24));
            }
            page.expected.push_back(cells);
        }
    }
    return page;
}

// Short labels each with a long value far to their right: rows.
PageCase labelsWithValues()
{
    PageCase page{"labels with their values", {}, {}};
    for (int row = 0; row < 5; ++row) {
        page.expected.push_back({page.boxes.size(), page.boxes.size() + 1});
        page.boxes.push_back(box(20, rowTop(row), 120, rowTop(row) + 24));
        page.boxes.push_back(box(600, rowTop(row), 900, rowTop(row) + 24));
    }
    return page;
}

// A header row of wider cells over rows of short ones: rows, the header one of them.
PageCase tableUnderItsHeader()
{
    PageCase page{"a table under its header row", {}, {}};
    page.expected.push_back({0, 1, 2});
    page.boxes = {box(20, rowTop(0), 220, rowTop(0) + 24), box(300, rowTop(0), 420, rowTop(0) + 24),
                  box(500, rowTop(0), 640, rowTop(0) + 24)};
    for (int row = 1; row < 6; ++row) {
        page.expected.push_back({page.boxes.size(), page.boxes.size() + 1, page.boxes.size() + 2});
        for (const float left : {20.0f, 330.0f, 540.0f})
            page.boxes.push_back(box(left, rowTop(row), left + 50, rowTop(row) + 24));
    }
    return page;
}

// A title over two columns of four lines: the title, then each column.
PageCase titleOverColumns()
{
    PageCase page{"a title over two columns", {box(200, 0, 900, 36)}, {{0}}};
    for (const float left : {20.0f, 640.0f})
        for (int row = 1; row < 5; ++row) {
            page.expected.push_back({page.boxes.size()});
            page.boxes.push_back(box(left, 20 + rowTop(row), left + 560, 44 + rowTop(row)));
        }
    return page;
}

// A title over the middle two of four columns of six short lines: the
// title, then each column.
PageCase titleOverSomeColumns()
{
    PageCase page{"a title over the middle two of four columns", {box(360, 0, 680, 36)}, {{0}}};
    for (const float left : {20.0f, 270.0f, 520.0f, 770.0f})
        for (int row = 1; row < 7; ++row) {
            page.expected.push_back({page.boxes.size()});
            page.boxes.push_back(box(left, 20 + rowTop(row), left + 210, 44 + rowTop(row)));
        }
    return page;
}

// A page photographed from its right, so that its lines fan out from a
// point far to its left: four lines across it, then two columns of eight.
// Each line runs along its own slope (up to 2 degrees off the page's), over
// more than a line's height from end to end: the columns still read one
// after the other.
PageCase fannedLines()
{
    PageCase page{"lines fanning out on a page photographed from its side", {}, {}};
    const cv::Point2f vanishing(-6000, 300);
    const auto line = [&](float left, float right, int row) {
        // The line through the vanishing point and the row's place at the page's right edge.
        const cv::Point2f edge(1220, rowTop(row) + 12);
        const auto at = [&](float x) { return vanishing + (edge - vanishing) * ((x - vanishing.x) / (edge.x - vanishing.x)); };
        const cv::Point2f from = at(left), to = at(right);
        page.expected.push_back({page.boxes.size()});
        page.boxes.emplace_back((from + to) * 0.5f, cv::Size2f(static_cast<float>(cv::norm(to - from)), 24),
                                static_cast<float>(std::atan2(to.y - from.y, to.x - from.x) * 180 / CV_PI));
    };
    for (int row = 0; row < 4; ++row) line(20, 1220, row);
    for (const auto &[left, right] : {std::pair{20.0f, 600.0f}, std::pair{640.0f, 1220.0f}})
        for (int row = 4; row < 12; ++row) line(left, right, row);
    return page;
}

TEST(LayoutTest, PagesOfColumnsReadInTheirOrder)
{
    for (const PageCase &page : {captionAcrossTheGutter(), tablesInColumns(), labelsWithValues(),
                                 tableUnderItsHeader(), titleOverColumns(), titleOverSomeColumns(), fannedLines()})
        EXPECT_EQ(readingOrder(page.boxes), page.expected) << page.what;
}

// A page of six lines set close (24 high, every 30), each found as pieces
// with narrow gaps between them, as a detector breaks the long lines of a
// photographed page.
struct BrokenLines {
    const char *what;
    float degrees; // the page's skew
    float curl;    // how far the middle of a line rises over its ends, in line heights
    float wobble;  // how far each piece's box turns off its line, in degrees, one way and the other
    int pieces;    // per line
};

PageCase brokenLines(const BrokenLines &page)
{
    PageCase out{page.what, {}, {}};
    const float thickness = 24, spacing = 30, piece = 160, space = 8;
    const float width = page.pieces * piece + (page.pieces - 1) * space;
    const float slope = std::tan(page.degrees * static_cast<float>(CV_PI) / 180);
    const float bend = page.curl * thickness / (width * width / 4);
    for (int line = 0; line < 6; ++line) {
        std::vector<std::size_t> pieces;
        for (int p = 0; p < page.pieces; ++p) {
            const float x = p * (piece + space) + piece / 2, off = x - width / 2;
            const float y = 40 + spacing * line + slope * x + bend * off * off;
            const float degrees = std::atan(slope + 2 * bend * off) * 180 / static_cast<float>(CV_PI)
                                  + (p % 2 ? -page.wobble : page.wobble);
            pieces.push_back(out.boxes.size());
            out.boxes.push_back(cv::RotatedRect(cv::Point2f(20 + x, y), cv::Size2f(piece, thickness), degrees));
        }
        out.expected.push_back(pieces);
    }
    return out;
}

TEST(LayoutTest, LinesBrokenIntoPiecesStayApartOnSkewedAndCurledPages)
{
    for (const BrokenLines &page : std::initializer_list<BrokenLines>{
             {"skewed 3 degrees, four pieces a line", 3, 0, 0, 4},
             {"skewed 6 degrees the other way, five pieces a line", -6, 0, 0, 5},
             {"skewed 5 degrees, each piece's box turned 3 off its line", 5, 0, 3, 4},
             {"level, each piece's box turned 4 off its line", 0, 0, 4, 4},
             {"curled, the middle of each line a line height high", 0, 1, 0, 5},
             {"curled the other way", 0, -1, 0, 5},
             {"skewed 4 degrees and curled", 4, 1.5f, 0, 4},
             {"skewed 3 degrees, curled a little, three pieces a line", 3, 0.7f, 0, 3},
             {"skewed, curled and each box turned off its line", -4, 1, 2, 5}}) {
        const PageCase broken = brokenLines(page);
        EXPECT_EQ(readingOrder(broken.boxes), broken.expected) << broken.what;
    }
}

TEST(LayoutTest, AShortBoxLeaningWithinItsOwnUncertaintyStaysInItsRow)
{
    // A terminal's rows set 22 pixels apart: text at the left, a file:line
    // at the right end whose short box the detector found leaning 2 degrees
    // (within what a box 95 long and 21 thick can tell), 900 pixels away.
    const cv::RotatedRect leaning(cv::Point2f(1375, 185), cv::Size2f(95, 21), -1.9f);
    const std::vector<cv::RotatedRect> boxes = {box(67, 174, 440, 196),  leaning, box(106, 196, 870, 218),
                                                box(1258, 196, 1422, 218), box(110, 218, 870, 240),
                                                box(1258, 218, 1422, 240)};
    EXPECT_EQ(readingOrder(boxes), (LineOrder{{0, 1}, {2, 3}, {4, 5}}));
}

// Every box of a page, however laid out, is read exactly once: in one line,
// once in it. Pages are made at random (a fixed seed, so a failure repeats)
// from rows of cells, runs of text in columns with and without a title, boxes
// that overlap or stand thicker than their neighbours and lone marks, then
// tilted (steeply too), and turned as a page lying on its side or upside down is.
std::vector<cv::RotatedRect> randomPage(std::mt19937 &random)
{
    const auto uniform = [&](float from, float to) {
        return std::uniform_real_distribution<float>(from, to)(random);
    };
    const auto chance = [&](double p) { return std::bernoulli_distribution(p)(random); };
    std::vector<cv::RotatedRect> boxes;
    const float height = uniform(8, 40);
    const int columns = std::uniform_int_distribution<int>(1, 4)(random);
    const float columnWidth = uniform(6, 30) * height;
    const float gutter = uniform(0.2f, 3.0f) * height;
    float top = 0;
    if (chance(0.4)) { // a title, over some of the columns or beyond them
        boxes.push_back(box(uniform(0, columnWidth), 0, uniform(1, columns + 0.5f) * columnWidth, 1.6f * height));
        top = 2.4f * height;
    }
    const int rows = std::uniform_int_distribution<int>(1, 14)(random);
    for (int c = 0; c < columns; ++c) {
        const float left = c * (columnWidth + gutter);
        for (int r = 0; r < rows; ++r) {
            const float y = top + r * height * uniform(1.0f, 1.8f) + uniform(-0.3f, 0.3f) * height;
            // A line as one box, or as cells with gaps between them.
            float x = left + uniform(0, 0.2f) * columnWidth;
            const int cells = chance(0.5) ? 1 : std::uniform_int_distribution<int>(2, 4)(random);
            for (int k = 0; k < cells && x < left + columnWidth; ++k) {
                const float width = uniform(0.5f, 1.0f) * columnWidth / cells;
                const float thick = chance(0.1) ? uniform(1.5f, 3.5f) : uniform(0.8f, 1.2f);
                boxes.push_back(box(x, y, x + width, y + thick * height));
                x += width + uniform(-0.2f, 1.5f) * height; // may overlap the next cell
            }
            if (chance(0.1)) // a mark found alone, or a box laid over another
                boxes.push_back(chance(0.5) ? box(x, y + 0.5f * height, x + 0.4f * height, y + 0.9f * height)
                                            : box(left, y - 0.5f * height, left + 0.6f * columnWidth, y + 0.6f * height));
        }
    }
    // Tilt the page about its origin (some steeply, as a phone held at an
    // angle takes it), then perhaps turn it as a picture.
    const float degrees = chance(0.5) ? 0 : chance(0.7) ? uniform(-35, 35) : uniform(-89, 89);
    for (auto &b : boxes) {
        const float a = degrees * static_cast<float>(CV_PI) / 180;
        b.center = cv::Point2f(std::cos(a) * b.center.x - std::sin(a) * b.center.y + 2000,
                               std::sin(a) * b.center.x + std::cos(a) * b.center.y + 2000);
        b.angle += degrees;
    }
    const int turns[] = {-1, cv::ROTATE_90_CLOCKWISE, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180};
    const int turn = turns[std::uniform_int_distribution<int>(0, 3)(random)];
    return turn < 0 ? boxes : localocr::turnBoxes(boxes, cv::Size(6000, 6000), turn);
}

TEST(LayoutTest, EveryBoxIsReadExactlyOnceWhateverTheLayout)
{
    std::mt19937 random(20261213);
    for (int page = 0; page < 3000; ++page) {
        const std::vector<cv::RotatedRect> boxes = randomPage(random);
        for (const TextFlow flow : {TextFlow::Across, TextFlow::Down}) {
            std::vector<int> seen(boxes.size(), 0);
            for (const auto &line : readingOrder(boxes, flow)) {
                EXPECT_FALSE(line.empty()) << "page " << page;
                for (const std::size_t i : line) {
                    ASSERT_LT(i, boxes.size()) << "page " << page;
                    ++seen[i];
                }
            }
            for (std::size_t i = 0; i < boxes.size(); ++i)
                ASSERT_EQ(seen[i], 1) << "page " << page << ", box " << i << " of " << boxes.size()
                                      << (flow == TextFlow::Across ? ", across" : ", down");
        }
    }
}

// The shape of a page whose lines run up or down.

TEST(OrientationTest, LinesEndingLevelAtTheBottomStartThere)
{
    // Lines of a page turned a quarter anticlockwise start level at the
    // bottom and end ragged at the top; vertical Chinese starts level at the top.
    std::vector<cv::RotatedRect> turned, vertical;
    const float lengths[] = {300, 220, 260, 180};
    for (int k = 0; k < 4; ++k) {
        turned.push_back(box(20 + 40.0f * k, 320 - lengths[k], 50 + 40.0f * k, 320));
        vertical.push_back(box(20 + 40.0f * k, 20, 50 + 40.0f * k, 20 + lengths[k]));
    }
    EXPECT_TRUE(localocr::mostlyTall(turned));
    EXPECT_TRUE(localocr::tallLinesStartAtTheBottom(turned));
    EXPECT_FALSE(localocr::tallLinesStartAtTheBottom(vertical));
}

TEST(OrientationTest, CharactersFoundOneByOneStackDownInColumnsNotAcrossInRows)
{
    // Three columns of five characters, 30 pixels apart down and 50 across;
    // the same characters turned into rows (30 across, 50 down) stack across.
    std::vector<cv::RotatedRect> columns, rows;
    for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 5; ++k) {
            columns.push_back(box(20 + 50.0f * c, 20 + 30.0f * k, 44 + 50.0f * c, 44 + 30.0f * k));
            rows.push_back(box(20 + 30.0f * k, 20 + 50.0f * c, 44 + 30.0f * k, 44 + 50.0f * c));
        }
    EXPECT_TRUE(localocr::charactersStackDown(columns));
    EXPECT_FALSE(localocr::charactersStackDown(rows));
    // Lines of text among them are read across.
    for (int k = 0; k < 8; ++k) columns.push_back(box(200, 20 + 30.0f * k, 500, 44 + 30.0f * k));
    EXPECT_FALSE(localocr::charactersStackDown(columns));
    // Numbers of a calendar's grid, nearer above than beside but apart.
    std::vector<cv::RotatedRect> grid;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) grid.push_back(box(20 + 90.0f * c, 20 + 50.0f * r, 50 + 90.0f * c, 50 + 50.0f * r));
    EXPECT_FALSE(localocr::charactersStackDown(grid));
}

TEST(OrientationTest, MarksTellAColumnFromALineRunningUp)
{
    // A tall crop of characters (squares) with a small mark after the second
    // and the fourth, right of the middle: close under the character before
    // it (set in a column), or close over the one after it (a line of a page
    // turned anticlockwise); left of the middle it tells nothing.
    const auto crop = [](int markX, bool closeAbove) {
        cv::Mat tall(5 * 50 + 2 * 30, 40, CV_8UC3, cv::Scalar(255, 255, 255));
        int y = 5;
        for (int k = 0; k < 5; ++k) {
            cv::rectangle(tall, cv::Rect(5, y, 30, 30), cv::Scalar(0, 0, 0), cv::FILLED);
            y += 40;
            if (k == 1 || k == 3) {
                cv::rectangle(tall, cv::Rect(markX, closeAbove ? y - 5 : y + 15, 6, 6), cv::Scalar(0, 0, 0), cv::FILLED);
                y += 30;
            }
        }
        return tall;
    };
    const auto column = localocr::markPlaces(crop(28, true));
    EXPECT_EQ(column.column, 2);
    EXPECT_EQ(column.runningUp, 0);
    const auto up = localocr::markPlaces(crop(28, false));
    EXPECT_EQ(up.column, 0);
    EXPECT_EQ(up.runningUp, 2);
    const auto left = localocr::markPlaces(crop(6, false));
    EXPECT_EQ(left.column + left.runningUp, 0);
}

// A column 40 pixels wide of characters drawn one to a cell, top to bottom:
// '#' a solid square, '1' '2' '3' one to three flat bars (一, 二, 三), ','
// a mark in the upper right of its cell, ' ' an empty cell; `pitch` pixels
// a cell, `above` blank rows over the first.
cv::Mat drawnColumn(const std::string &cells, int pitch, int above = 10)
{
    cv::Mat column(above + pitch * static_cast<int>(cells.size()) + 10, 40, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(0, 0, 0);
    for (std::size_t k = 0; k < cells.size(); ++k) {
        const int top = above + pitch * static_cast<int>(k), middle = top + pitch / 2;
        const char c = cells[k];
        if (c == '#') cv::rectangle(column, cv::Rect(4, middle - 16, 32, 32), ink, cv::FILLED);
        if (c == ',') cv::rectangle(column, cv::Rect(26, top + 2, 7, 8), ink, cv::FILLED);
        if (c >= '1' && c <= '3') {
            const int bars = c - '0';
            for (int b = 0; b < bars; ++b)
                cv::rectangle(column, cv::Rect(4, middle - 14 + (bars == 1 ? 14 : b * 28 / (bars - 1)), 32, 3), ink,
                              cv::FILLED);
        }
    }
    return column;
}

// The strokes of each cell of a column laid out as a row (40 pixels a
// cell): the runs of rows with ink in it.
std::vector<int> strokesPerCell(const cv::Mat &row)
{
    std::vector<int> strokes;
    for (int x = 0; x + 40 <= row.cols; x += 40) {
        cv::Mat gray, profile;
        cv::cvtColor(row.colRange(x, x + 40), gray, cv::COLOR_BGR2GRAY);
        cv::reduce(gray < 128, profile, 1, cv::REDUCE_MAX);
        int runs = 0;
        for (int y = 0; y < profile.rows; ++y)
            if (profile.at<uchar>(y) && (y == 0 || !profile.at<uchar>(y - 1))) ++runs;
        strokes.push_back(runs);
    }
    return strokes;
}

TEST(OrientationTest, AColumnIsCutIntoItsCharacters)
{
    const struct {
        const char *what, *cells;
        int pitch;
        std::vector<int> strokes; // of each character cut out
    } cases[] = {
        {"solid characters and a mark", "##,##", 44, {1, 1, 1, 1, 1}},
        // 一 over 二 spans no more than one character: cut by the cells the
        // solid characters keep to.
        {"flat characters over solid ones", "123####", 46, {1, 2, 3, 1, 1, 1, 1}},
        {"flat characters between solid ones", "#1##2#3#", 46, {1, 1, 1, 1, 2, 1, 3, 1}},
        // Too few solid characters to show a grid: strokes within a
        // character's height of each other are one.
        {"a flat character alone", "3", 46, {3}},
    };
    for (const auto &c : cases) {
        const cv::Mat row = localocr::columnAsRow(drawnColumn(c.cells, c.pitch));
        EXPECT_EQ(row.rows, 40) << c.what;
        // Each character in a square cell as wide as the column, and half a
        // cell after the last.
        EXPECT_EQ(row.cols, 40 * static_cast<int>(c.strokes.size()) + 20) << c.what;
        EXPECT_EQ(strokesPerCell(row), c.strokes) << c.what;
    }
}

TEST(OrientationTest, AColumnTakesInWhatItsBoxLeftOutAtItsEnds)
{
    // Cells 44 pixels high, drawn from 30 rows down; a box four cells long
    // from `shift` rows under the first cell's top, in a crop 30 rows longer
    // at each end: what lies in those rows decides what is kept.
    const int spare = 30, pitch = 44, box = 4 * pitch;
    const auto kept = [&](const std::string &cells, int shift) {
        const cv::Mat drawn = drawnColumn(cells, pitch, spare);
        cv::Mat longer(box + 2 * spare, drawn.cols, drawn.type(), cv::Scalar(255, 255, 255));
        const int rows = std::min(drawn.rows - shift, longer.rows);
        drawn.rowRange(shift, shift + rows).copyTo(longer.rowRange(0, rows));
        return localocr::columnWithEnds(longer, spare).rows;
    };
    // Nothing past the box: the box's own rows.
    EXPECT_EQ(kept("####", 0), box);
    // A mark close under the last character: taken in, to its end (8 rows
    // from 2 under the box).
    EXPECT_EQ(kept("####,", 0), box + 10);
    // A character under the box (not a mark): left to the detector, which
    // found it a box of its own or none.
    EXPECT_EQ(kept("#####", 0), box);
    // The box cut its first character (drawn from 6 rows under the cell's
    // top, 14 over the box): taken whole.
    EXPECT_EQ(kept("####", 20), box + 14);
}

TEST(OrientationTest, BoxesTurnWithTheirPicture)
{
    // A wide box near the top left of a 400 x 300 picture.
    const std::vector<cv::RotatedRect> boxes = {box(10, 20, 110, 40)};
    const struct {
        int turn;
        cv::Rect2f expected;
    } cases[] = {
        {cv::ROTATE_90_CLOCKWISE, {260, 10, 20, 100}},
        {cv::ROTATE_90_COUNTERCLOCKWISE, {20, 290, 20, 100}},
        {cv::ROTATE_180, {290, 260, 100, 20}},
    };
    for (const auto &c : cases) {
        const cv::Rect2f got = localocr::turnBoxes(boxes, cv::Size(400, 300), c.turn)[0].boundingRect2f();
        EXPECT_NEAR(got.x, c.expected.x, 0.5) << c.turn;
        EXPECT_NEAR(got.y, c.expected.y, 0.5) << c.turn;
        EXPECT_NEAR(got.width, c.expected.width, 0.5) << c.turn;
        EXPECT_NEAR(got.height, c.expected.height, 0.5) << c.turn;
    }
}

TEST(OrientationTest, AStandingCropHasTheBoxsSideNearestLevelOnTop)
{
    // A box `length` along its angle and `thickness` across it, at the
    // middle of the page; its crop's top side.
    const struct {
        const char *what;
        float length, thickness, degrees;
        bool longSideOnTop;
    } cases[] = {
        {"a line", 600, 40, 0, true},
        {"a line falling 8 degrees", 600, 40, 8, true},
        {"a line rising 8 degrees", 600, 40, -8, true},
        {"a column", 600, 40, 90, false},
        // Its two leftmost corners are its bottom ones (or its top ones).
        {"a long column leaning 4 degrees right", 780, 44, 86, false},
        {"a long column leaning 4 degrees left", 780, 44, 94, false},
        {"a square", 50, 50, 30, true},
    };
    for (const auto &c : cases) {
        const cv::RotatedRect box(cv::Point2f(500, 500), cv::Size2f(c.length, c.thickness), c.degrees);
        const auto corners = localocr::standingCorners(box);
        const cv::Point2f top = corners[1] - corners[0], left = corners[3] - corners[0];
        EXPECT_NEAR(cv::norm(top), c.longSideOnTop ? c.length : c.thickness, 0.5) << c.what;
        // Top left first, clockwise: the top runs rightwards, the left side down.
        EXPECT_GT(top.x, std::abs(top.y)) << c.what;
        EXPECT_GT(left.y, std::abs(left.x)) << c.what;
        EXPECT_NEAR(cv::norm(corners[2] - corners[1]), cv::norm(left), 0.5) << c.what;
    }
}

TEST(OrientationTest, APagesTiltIsTheWayItsBoxesGatherIntoRows)
{
    // Lines (300 x 30) at the given angles, a few characters (30 x 30) far
    // from each other, which show no direction, and perhaps a line found
    // only as its characters, each 36 from the next, or a receipt's short
    // words (60 x 24) set 90 apart along their rows and 30 across them, so
    // that each word's nearest neighbour lies in the row above or below.
    const struct {
        std::vector<float> lines;
        std::optional<float> characters, receipt;
        float tilt, agreementFrom, agreementTo;
    } cases[] = {
        {{0, 0, 0}, {}, {}, 0, 0.75f, 1},
        {{12, 11, 13}, {}, {}, 12, 0.75f, 1},
        {{-30, -30, -30}, {}, {}, -30, 0.75f, 1},
        {{60, 60, 60}, 60, {}, 60, 0.75f, 1},
        {{}, 45, {}, 45, 0.75f, 1},
        {{}, {}, 120, -60, 0.55f, 1}, // its columns gather too, but less
        {{}, {}, -60, -60, 0.55f, 1},
        {{89, -89, 90}, {}, {}, 90, 0.75f, 1}, // about upright, whichever way round each was found
        {{0, 90, 45, -45}, {}, {}, 0, 0, 0.5f}, // words scattered every way over a photo
    };
    for (const auto &c : cases) {
        std::vector<cv::RotatedRect> boxes;
        for (std::size_t k = 0; k < c.lines.size(); ++k)
            boxes.push_back(tilted(cv::Point2f(100, 100 + 50.0f * k), 300, 30, c.lines[k]));
        for (const float degrees : {-70.0f, 25.0f, 50.0f})
            boxes.push_back(tilted(cv::Point2f(800, 200 * degrees), 30, 30, degrees));
        const auto along = [](float degrees) {
            const float a = degrees * static_cast<float>(CV_PI) / 180;
            return cv::Point2f(std::cos(a), std::sin(a));
        };
        if (c.characters)
            for (int k = 0; k < 8; ++k)
                boxes.push_back(tilted(cv::Point2f(400, 600) + along(*c.characters) * 36.0f * k, 30, 30, *c.characters));
        if (c.receipt)
            for (int row = 0; row < 8; ++row)
                for (int word = 0; word < 3; ++word)
                    boxes.push_back(tilted(cv::Point2f(1500, 1500) + along(*c.receipt) * 90.0f * word
                                               + along(*c.receipt + 90) * 30.0f * row,
                                           60, 24, *c.receipt));
        const localocr::Tilt tilt = localocr::pageTilt(boxes);
        const std::string lines = ::testing::PrintToString(c.lines);
        SCOPED_TRACE(lines + " characters " + ::testing::PrintToString(c.characters) + " receipt "
                     + ::testing::PrintToString(c.receipt));
        // Directions 180 degrees apart are one (90 is -90).
        if (c.agreementFrom > 0) {
            EXPECT_NEAR(std::remainder(tilt.degrees - c.tilt, 180.0f), 0, 0.5);
        }
        EXPECT_GE(tilt.agreement, c.agreementFrom);
        EXPECT_LE(tilt.agreement, c.agreementTo);
    }
    EXPECT_EQ(localocr::pageTilt({}).agreement, 0.0f);
}

TEST(OrientationTest, AStraightenedPageHasItsLinesLevelAndMapsBackOntoThePicture)
{
    // A black bar 240 x 24 at the given angle on a white page; straightened,
    // the bar lies level, as long as it was, and its ends map back onto the
    // picture's.
    for (const float degrees : {30.0f, 60.0f, -60.0f, 120.0f}) {
        SCOPED_TRACE(degrees);
        const cv::Size size(400, 300);
        cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
        const cv::RotatedRect bar(cv::Point2f(200, 150), cv::Size2f(240, 24), degrees);
        cv::Point2f corners[4];
        bar.points(corners);
        cv::fillConvexPoly(page, std::vector<cv::Point>(corners, corners + 4), cv::Scalar(0, 0, 0), cv::LINE_AA);
        const localocr::Straightened straight =
            localocr::straighten(page, {bar}, localocr::pageTilt({bar}).degrees, cv::Scalar(255, 255, 255));
        ASSERT_FALSE(straight.page.empty());
        EXPECT_LE(std::max(straight.page.cols, straight.page.rows), std::max(size.width, size.height));
        cv::Mat gray, ink;
        cv::cvtColor(straight.page, gray, cv::COLOR_BGR2GRAY);
        cv::findNonZero(gray < 128, ink);
        const cv::Rect found = cv::boundingRect(ink);
        EXPECT_NEAR(found.width, 240, 4);
        EXPECT_NEAR(found.height, 24, 4);
        // The bar's middle, in the straightened page, is the picture's (200, 150).
        const cv::Point2f middle(found.x + found.width / 2.0f, found.y + found.height / 2.0f);
        const cv::Point2f back(straight.toPage * cv::Vec3d(middle.x, middle.y, 1));
        EXPECT_NEAR(back.x, 200, 2);
        EXPECT_NEAR(back.y, 150, 2);
    }
    // A page tilted 45 degrees with text all over it keeps no more than its own size.
    const cv::Mat page(300, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::RotatedRect all(cv::Point2f(200, 150), cv::Size2f(480, 40), 45);
    const localocr::Straightened straight = localocr::straighten(page, {all}, 45, cv::Scalar(255, 255, 255));
    EXPECT_LE(std::max(straight.page.cols, straight.page.rows), 400);
}

TEST(OrientationTest, LinesStandingAmongRowsAreReadBesideThemOrInTheMargin)
{
    // An advert: a title (0), three rows of a label (1-3), two slogans set
    // upright left of the label (4, 5) and one right of it (6); a line
    // standing between two rows with none beside it (7); a row at the foot
    // (8). In the left margin a line turned to read downwards, in two pieces
    // (9 over 10), with another right of it (11); in the right margin a line
    // turned to read upwards, in two pieces (12 under 13), with another left
    // of it (14). A slogan's second piece under the right one (15), and an
    // upright line under the foot row (16).
    const std::vector<cv::RotatedRect> boxes = {
        box(100, 20, 700, 60),  box(300, 200, 500, 230), box(300, 240, 500, 270), box(300, 280, 500, 310),
        box(120, 170, 160, 330), box(50, 190, 90, 320),  box(600, 160, 640, 340), box(380, 380, 410, 520),
        box(100, 600, 700, 630), box(10, 150, 40, 300),  box(10, 320, 40, 450),  box(45, 150, 75, 500),
        box(750, 300, 780, 450), box(750, 150, 780, 280), box(715, 150, 745, 450), box(602, 400, 638, 560),
        box(600, 640, 640, 690)};
    const cv::Size page(800, 700);
    const LineOrder rows = {{0}, {1}, {2}, {3}, {8}};
    const struct {
        localocr::StandingLines standing;
        LineOrder expected;
    } cases[] = {
        {{}, rows},
        // Left of the rows beside them, read left to right before them; right of them, after.
        {{{4, 5, 6}, {}, {}}, {{0}, {5}, {4}, {1}, {2}, {3}, {6}, {8}}},
        {{{6, 5}, {}, {}}, {{0}, {5}, {1}, {2}, {3}, {6}, {8}}},
        // The pieces of an upright slogan read as one, top to bottom; not
        // across a row between them.
        {{{15, 6}, {}, {}}, {{0}, {1}, {2}, {3}, {6, 15}, {8}}},
        {{{16, 15, 6}, {}, {}}, {{0}, {1}, {2}, {3}, {6, 15}, {8}, {16}}},
        // Beside no row: where its middle falls, upright or turned.
        {{{7}, {}, {}}, {{0}, {1}, {2}, {3}, {7}, {8}}},
        {{{}, {7}, {}}, {{0}, {1}, {2}, {3}, {7}, {8}}},
        // Turned lines in a margin come after the rows, in their own order:
        // downwards from the right, each top to bottom; upwards from the
        // left, each bottom to top.
        {{{}, {10, 9, 11}, {}}, {{0}, {1}, {2}, {3}, {8}, {11}, {9, 10}}},
        {{{}, {}, {13, 12, 14}}, {{0}, {1}, {2}, {3}, {8}, {14}, {12, 13}}},
        {{{4}, {9, 10}, {12, 13}}, {{0}, {4}, {1}, {2}, {3}, {8}, {9, 10}, {12, 13}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localocr::withStandingLines(rows, boxes, page, c.standing), c.expected)
            << ::testing::PrintToString(c.standing.upright) << ::testing::PrintToString(c.standing.down)
            << ::testing::PrintToString(c.standing.up);
}

TEST(OrientationTest, LinesLyingAcrossAVerticalPageAreReadWhereTheyStand)
{
    // Three columns read right to left (0-2), a headline over them (3), a
    // page number under them (4), a caption lying between the second and the
    // third at their middle (5).
    const std::vector<cv::RotatedRect> boxes = {
        box(500, 100, 540, 500), box(400, 100, 440, 400), box(200, 100, 240, 500),
        box(150, 20, 550, 60),   box(330, 540, 370, 560), box(260, 280, 380, 310)};
    const LineOrder columns = {{0}, {1}, {2}};
    EXPECT_EQ(localocr::withLyingLines(columns, {{3}, {5}, {4}}, boxes),
              (LineOrder{{3}, {0}, {1}, {5}, {2}, {4}}));
    EXPECT_EQ(localocr::withLyingLines(columns, {}, boxes), columns);
    EXPECT_EQ(localocr::withLyingLines({}, {{3}, {4}}, boxes), (LineOrder{{3}, {4}}));
}

// The page decisions weigh readings, not the classifier alone.

// A judge whose classifier finds every line upside down and whose recogniser
// reads a crop fully only when its ink (a black bar) is at the top, or only
// when it is at the bottom.
class Judge : public localocr::LineJudge {
public:
    explicit Judge(bool readableAtTop) : readableAtTop_(readableAtTop) {}
    localocr::Reading readLine(const cv::Mat &crop) const override
    {
        const bool inkAtTop = crop.at<cv::Vec3b>(0, 0)[0] == 0;
        return inkAtTop == readableAtTop_ ? localocr::Reading{0.95f, 40} : localocr::Reading{0.55f, 3};
    }
    float upsideDown(const cv::Mat &) const override { return 0.97f; }

private:
    bool readableAtTop_;
};

TEST(OrientationTest, APageIsTurnedOverOnlyWhenItsLinesReadClearlyBetterTurned)
{
    // Lines with their ink at the top: turned over, the ink is at the bottom.
    std::vector<cv::Mat> crops;
    for (int k = 0; k < 5; ++k) {
        cv::Mat crop(30, 300 + 40 * k, CV_8UC3, cv::Scalar(255, 255, 255));
        crop.rowRange(0, 10).setTo(cv::Scalar(0, 0, 0));
        crops.push_back(crop);
    }
    crops.emplace_back(); // a box too small to crop
    const auto noStop = [] {};
    // The classifier says every line is upside down; as they stand they read
    // well, so the page stays as it is, and the classifier's word on each line
    // is kept for the line's own check.
    const localocr::UpsideDown upright = localocr::judgeUpsideDown(crops, Judge(true), noStop);
    EXPECT_FALSE(upright.page);
    ASSERT_EQ(upright.lines.size(), crops.size());
    EXPECT_FLOAT_EQ(upright.lines[0], 0.97f);
    EXPECT_FLOAT_EQ(upright.lines.back(), 0.0f);
    // Lines that read well only turned over: the page is turned.
    EXPECT_TRUE(localocr::judgeUpsideDown(crops, Judge(false), noStop).page);
}

// A judge that reads every crop alike, whichever way it is turned or cut.
class EvenJudge : public localocr::LineJudge {
public:
    explicit EvenJudge(localocr::Reading reading) : reading_(reading) {}
    localocr::Reading readLine(const cv::Mat &) const override { return reading_; }
    float upsideDown(const cv::Mat &) const override { return 0.0f; }

private:
    localocr::Reading reading_;
};

TEST(OrientationTest, ColumnsReadingAsWellTurnedAreChineseUnlessTheyReadAsLatin)
{
    // Four tall lines starting level at the top, which read as well turned
    // as cut into characters: Chinese set in columns, unless what they read
    // is Latin text, which is never set so.
    const auto decide = [](localocr::Reading reading) {
        cv::Mat page(400, 400, CV_8UC3, cv::Scalar(255, 255, 255));
        std::vector<cv::RotatedRect> boxes;
        for (int k = 0; k < 4; ++k) boxes.push_back(box(50 + 60.0f * k, 20, 80 + 60.0f * k, 300 - 30.0f * k));
        return localocr::turnUpright(page, boxes, EvenJudge(reading), [] {});
    };
    const localocr::Upright chinese = decide({0.95f, 20, 0});
    EXPECT_EQ(chinese.flow, localocr::TextFlow::Down);
    EXPECT_FALSE(chinese.turn);
    const localocr::Upright latin = decide({0.95f, 20, 15});
    EXPECT_EQ(latin.flow, localocr::TextFlow::Across);
    EXPECT_TRUE(latin.turn);
}

} // namespace
