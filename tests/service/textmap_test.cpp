// Regions of the detector's map that hold several lines, or one bending.
#include "service/engine/textmap.h"

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr float kThreshold = 0.3f;

// The outlines of the map's regions above the threshold.
std::vector<std::vector<cv::Point>> regions(const cv::Mat &map)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(cv::Mat(map > kThreshold), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    return contours;
}

float thickness(const std::vector<cv::Point> &outline)
{
    const cv::RotatedRect box = cv::minAreaRect(outline);
    return std::min(box.size.width, box.size.height);
}

// A map with bars across it: each from `top`, `height` rows of `value`.
cv::Mat bars(std::initializer_list<std::tuple<int, int, float>> rows)
{
    cv::Mat map = cv::Mat::zeros(80, 240, CV_32F);
    for (const auto &[top, height, value] : rows) map(cv::Rect(10, top, 220, height)).setTo(value);
    return map;
}

} // namespace

TEST(TextMapTest, ARegionOfLinesRunTogetherIsPartedAtItsValleys)
{
    const struct {
        const char *what;
        cv::Mat map;
        std::vector<float> middles; // of the lines found, top to bottom; none when not parted
    } cases[] = {
        {"two lines joined by a weaker band", bars({{10, 12, 0.9f}, {22, 4, 0.45f}, {26, 12, 0.9f}}), {18, 30}},
        {"three lines", bars({{10, 12, 0.9f}, {22, 3, 0.4f}, {25, 12, 0.9f}, {37, 3, 0.55f}, {40, 12, 0.9f}}),
         {17, 31, 46}},
        {"one line", bars({{10, 12, 0.9f}}), {}},
        {"a heading as thick as two lines, no valley in it", bars({{10, 28, 0.9f}}), {}},
        {"two lines joined as strongly as they are text", bars({{10, 12, 0.9f}, {22, 4, 0.9f}, {26, 12, 0.9f}}), {}},
    };
    // A heading twice as thick as the page's lines, its words apart: the
    // pieces a higher threshold leaves lie end to end, not side by side.
    cv::Mat heading = bars({{10, 26, 0.9f}});
    heading.colRange(80, 84).rowRange(10, 36).setTo(0.4f);
    heading.colRange(160, 164).rowRange(10, 36).setTo(0.4f);
    const auto one = regions(heading);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(localocr::partedLines(heading, one[0], kThreshold, 12.0f).empty());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = regions(c.map);
        ASSERT_EQ(found.size(), 1u);
        auto lines = localocr::partedLines(c.map, found[0], kThreshold, 12.0f);
        ASSERT_EQ(lines.size(), c.middles.size());
        std::sort(lines.begin(), lines.end(),
                  [](const auto &a, const auto &b) { return cv::minAreaRect(a).center.y < cv::minAreaRect(b).center.y; });
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NEAR(cv::minAreaRect(lines[i]).center.y, c.middles[i], 2.0f);
            EXPECT_LE(thickness(lines[i]), 17.0f);
            EXPECT_GE(cv::minAreaRect(lines[i]).size.width + cv::minAreaRect(lines[i]).size.height, 200.0f);
        }
    }
}

TEST(TextMapTest, ABentLineIsCutIntoStraightPiecesBetweenItsCharactersOrWords)
{
    // A line 12 thick along a parabola sagging 60 pixels over 560, its
    // characters 10 wide (strokes a pixel apart) with gaps of 4 between them.
    cv::Mat map = cv::Mat::zeros(140, 600, CV_32F);
    cv::Mat picture(140, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    const auto middle = [](int x) { return 100 - 0.00075f * (x - 300) * (x - 300); };
    std::vector<cv::Point> centre;
    for (int x = 20; x <= 580; ++x) centre.emplace_back(x, static_cast<int>(std::lround(middle(x))));
    cv::polylines(map, centre, false, cv::Scalar(0.9), 12);
    for (int x = 20; x + 10 <= 580; x += 14)
        for (int stroke = x; stroke < x + 10; stroke += 2)
            cv::line(picture, cv::Point(stroke, static_cast<int>(middle(x + 5)) - 5),
                     cv::Point(stroke, static_cast<int>(middle(x + 5)) + 5), cv::Scalar(0, 0, 0));
    const auto found = regions(map);
    ASSERT_EQ(found.size(), 1u);
    const float whole = thickness(found[0]);
    ASSERT_GT(whole, 50.0f);

    const auto pieces = localocr::bentLinePieces(map, picture, found[0], kThreshold);
    ASSERT_GE(pieces.size(), 3u);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].start, i == 0);
        EXPECT_EQ(pieces[i].end, i + 1 == pieces.size());
        EXPECT_LE(thickness(pieces[i].outline), 0.4f * whole) << i;
        // Cut between characters: no stroke on either side of the cut (in a
        // character no two columns side by side are blank).
        if (i + 1 < pieces.size()) {
            const int end = cv::boundingRect(pieces[i].outline).br().x;
            const auto blank = [&](int x) {
                return picture.at<cv::Vec3b>(static_cast<int>(middle(x)), x) == cv::Vec3b(255, 255, 255);
            };
            EXPECT_TRUE(blank(end - 1) && blank(end)) << "piece " << i << " ends in a character at " << end;
        }
    }
    // Pieces run the line from one end to the other, in order.
    EXPECT_GT(pieces.front().along.x, 0.99f);
    EXPECT_LT(cv::boundingRect(pieces.front().outline).x, 30);
    EXPECT_GT(cv::boundingRect(pieces.back().outline).br().x, 570);

    // Latin words: letters 8 wide, 2 apart, words 10 apart. The cuts fall
    // between words, where a blank goes when the pieces are read.
    cv::Mat words(140, 600, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int x = 20; x + 8 <= 580;) {
        for (int letter = 0; letter < 5 && x + 8 <= 580; ++letter, x += 10)
            for (int stroke = x; stroke < x + 8; stroke += 2)
                cv::line(words, cv::Point(stroke, static_cast<int>(middle(x + 4)) - 5),
                         cv::Point(stroke, static_cast<int>(middle(x + 4)) + 5), cv::Scalar(0, 0, 0));
        x += 8;
    }
    const auto wordPieces = localocr::bentLinePieces(map, words, found[0], kThreshold);
    ASSERT_GE(wordPieces.size(), 3u);
    for (std::size_t i = 0; i + 1 < wordPieces.size(); ++i) {
        const int end = cv::boundingRect(wordPieces[i].outline).br().x;
        for (int x = end - 2; x <= end + 2; ++x)
            EXPECT_EQ(words.at<cv::Vec3b>(static_cast<int>(middle(x)), x), cv::Vec3b(255, 255, 255))
                << "piece " << i << " ends at " << end << ", not between words";
    }

    // Straight lines, thick or thin, stay whole.
    for (const cv::Mat &straight : {bars({{10, 12, 0.9f}}), bars({{10, 28, 0.9f}})}) {
        const auto one = regions(straight);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_TRUE(localocr::bentLinePieces(straight, picture(cv::Rect(0, 0, 240, 80)), one[0], kThreshold).empty());
    }
}
