#include "service/engine/textmap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace localocr {

namespace {

// A region at least this many line thicknesses thick may hold several lines.
constexpr float kSeveralLines = 1.7f;
// The thresholds tried, in turn, to part it.
constexpr float kPartingThresholds[] = {0.5f, 0.6f, 0.7f};
// Each part is a line: at most this many line thicknesses thick, at least
// this many long, ...
constexpr float kPartThickness = 1.4f;
constexpr float kPartLength = 2.0f;
// ... and together at least this many times as long as the region.
constexpr float kSideBySide = 1.5f;

// A bent line is cut into pieces this many line thicknesses long at most,
// each at most this share of the whole's thickness.
constexpr float kPieceLength = 12.0f;
constexpr float kStraighter = 0.7f;

// The region `contour` outlines: its pixels above `threshold` inside it, in
// a mask the size of its bounds (at the bounds' corner).
cv::Mat regionOf(const cv::Mat &probability, const std::vector<cv::Point> &contour, float threshold, cv::Rect &bounds)
{
    bounds = cv::boundingRect(contour) & cv::Rect(0, 0, probability.cols, probability.rows);
    if (bounds.empty()) return {};
    cv::Mat region = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::fillPoly(region, std::vector<std::vector<cv::Point>>{contour}, cv::Scalar(255), cv::LINE_8, 0, -bounds.tl());
    return region & (probability(bounds) > threshold);
}

// The largest outline in `mask`, moved by `offset`.
std::vector<cv::Point> largestOutline(const cv::Mat &mask, cv::Point offset)
{
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(mask, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, offset);
    if (outlines.empty()) return {};
    return *std::max_element(outlines.begin(), outlines.end(),
                             [](const auto &a, const auto &b) { return cv::contourArea(a) < cv::contourArea(b); });
}

cv::Mat edgeStrength(const cv::Mat &bgr)
{
    cv::Mat gray, dx, dy, strength;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Sobel(gray, dx, CV_32F, 1, 0);
    cv::Sobel(gray, dy, CV_32F, 0, 1);
    cv::magnitude(dx, dy, strength);
    return strength;
}

float thicknessOf(const cv::RotatedRect &box) { return std::min(box.size.width, box.size.height); }
float lengthOf(const cv::RotatedRect &box) { return std::max(box.size.width, box.size.height); }

} // namespace

std::vector<std::vector<cv::Point>> partedLines(const cv::Mat &probability, const std::vector<cv::Point> &contour,
                                                float threshold, float lineThickness)
{
    const cv::RotatedRect whole = cv::minAreaRect(contour);
    if (lineThickness <= 0 || thicknessOf(whole) < kSeveralLines * lineThickness) return {};
    cv::Rect bounds;
    const cv::Mat region = regionOf(probability, contour, threshold, bounds);
    if (region.empty()) return {};
    const cv::Mat map = probability(bounds);

    for (const float higher : kPartingThresholds) {
        cv::Mat cores = region & (map > higher), labels, stats, centres;
        const int found = cv::connectedComponentsWithStats(cores, labels, stats, centres, 8, CV_32S);
        // The lines among the cores; specks are left to join one of them.
        std::vector<int> lines;
        bool clean = true;
        float lengths = 0;
        for (int k = 1; k < found && clean; ++k) {
            if (stats.at<int>(k, cv::CC_STAT_AREA) < lineThickness * lineThickness / 4) continue;
            std::vector<cv::Point> points;
            cv::findNonZero(labels == k, points);
            const cv::RotatedRect core = cv::minAreaRect(points);
            clean = thicknessOf(core) <= kPartThickness * lineThickness && lengthOf(core) >= kPartLength * lineThickness;
            lines.push_back(k);
            lengths += lengthOf(core);
        }
        // Lines lie side by side, across the region, not end to end.
        if (!clean || lines.size() < 2 || lengths < kSideBySide * lengthOf(whole)) continue;

        // Each line grows over the region's pixels, one step at a time, so
        // each pixel goes to the line nearest it.
        cv::Mat owner = cv::Mat::zeros(labels.size(), CV_32F);
        for (std::size_t n = 0; n < lines.size(); ++n) owner.setTo(float(n + 1), labels == lines[n]);
        const cv::Mat step = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
        for (int i = 0; i < bounds.width + bounds.height; ++i) {
            cv::Mat grown;
            cv::dilate(owner, grown, step);
            const cv::Mat taken = (owner == 0) & region & (grown > 0);
            if (cv::countNonZero(taken) == 0) break;
            grown.copyTo(owner, taken);
        }
        std::vector<std::vector<cv::Point>> parts;
        for (std::size_t n = 0; n < lines.size(); ++n)
            if (auto outline = largestOutline(owner == float(n + 1), bounds.tl()); !outline.empty())
                parts.push_back(std::move(outline));
        return parts;
    }
    return {};
}

std::vector<LinePiece> bentLinePieces(const cv::Mat &probability, const cv::Mat &picture,
                                      const std::vector<cv::Point> &contour, float threshold)
{
    const cv::RotatedRect whole = cv::minAreaRect(contour);
    const float length = lengthOf(whole);
    cv::Rect bounds;
    const cv::Mat region = regionOf(probability, contour, threshold, bounds);
    if (region.empty() || length <= 0) return {};
    // How thick the line itself is: its area over its length.
    const float lineThickness = static_cast<float>(cv::countNonZero(region)) / length;
    if (lineThickness < 1 || thicknessOf(whole) < kSeveralLines * lineThickness) return {};

    // Where each pixel lies along the line, and how much ink (edges, of
    // either polarity) each step along it holds.
    const cv::Mat edges = edgeStrength(picture(bounds));
    cv::Point2f corners[4];
    whole.points(corners);
    cv::Point2f along = corners[1] - corners[0];
    if (cv::norm(along) < cv::norm(corners[2] - corners[1])) along = corners[2] - corners[1];
    along /= static_cast<float>(cv::norm(along));
    const int steps = static_cast<int>(std::ceil(length)) + 1;
    std::vector<float> ink(steps, 0.0f);
    cv::Mat position(region.size(), CV_32S, cv::Scalar(-1));
    const cv::Point2f start = whole.center - along * (length / 2);
    for (int y = 0; y < region.rows; ++y)
        for (int x = 0; x < region.cols; ++x) {
            if (!region.at<uchar>(y, x)) continue;
            const cv::Point2f p(float(x + bounds.x), float(y + bounds.y));
            const int s = std::clamp(static_cast<int>((p - start).dot(along)), 0, steps - 1);
            position.at<int>(y, x) = s;
            ink[s] += edges.at<float>(y, x);
        }
    // Cuts near evenly spaced places, each within a quarter of a piece of
    // it, in the middle of the widest stretch holding the least ink there
    // (none, on a clean picture): between words where there are words, else
    // between characters.
    const int pieces = static_cast<int>(std::ceil(length / (kPieceLength * lineThickness)));
    if (pieces < 2) return {};
    const float piece = length / pieces;
    std::vector<int> cuts = {0};
    for (int k = 1; k < pieces; ++k) {
        const int from = static_cast<int>(k * piece - piece / 4), to = static_cast<int>(k * piece + piece / 4);
        const auto least = std::min_element(ink.begin() + from, ink.begin() + to);
        int cut = static_cast<int>(least - ink.begin()), widest = 0;
        for (int s = from; s < to;) {
            int end = s;
            while (end < to && ink[end] <= *least) ++end;
            if (end - s > widest) {
                widest = end - s;
                cut = (s + end) / 2;
            }
            s = std::max(end, s + 1);
        }
        cuts.push_back(cut);
    }
    cuts.push_back(steps);
    std::vector<LinePiece> out;
    for (int k = 0; k < pieces; ++k) {
        LinePiece part{largestOutline((position >= cuts[k]) & (position < cuts[k + 1]), bounds.tl()), along, k == 0,
                       k == pieces - 1};
        if (part.outline.empty()) continue;
        // A line thick all along (a heading, a word with tall letters) is
        // not bent: its pieces are as thick as the whole.
        if (thicknessOf(cv::minAreaRect(part.outline)) > kStraighter * thicknessOf(whole)) return {};
        out.push_back(std::move(part));
    }
    return out;
}

} // namespace localocr
