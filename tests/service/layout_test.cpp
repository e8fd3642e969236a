// Reading order and the shape of a turned page from box geometry alone, on
// synthetic boxes.
#include "service/engine/layout.h"
#include "service/engine/orientation.h"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
