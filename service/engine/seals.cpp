#include "service/engine/seals.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace localocr {

namespace {

// Seals are looked for on a copy with its longer side at most this long.
constexpr int kLookSide = 1000;
// Red ink: a hue within kRedHues of pure red (OpenCV's hue runs 0-180) with
// at least this saturation and value (0-255); a seal's own ink: within
// kInkHues of its ring's hue, a little paler allowed.
constexpr int kRedFrom = 150, kRedTo = 5; // 300 to 10 degrees
constexpr int kRedSaturation = 40, kRedValue = 80;
constexpr int kInkHues = 8;
constexpr int kInkSaturation = 20;
// A seal beside the page: each side at least this share of the page's shorter
// side, at most this share of the page's side along it, at most this much
// longer than wide; red ink lies within kOnEllipse of its semi-minor axis of
// kRingShare of kRingSamples points along the ellipse fitted to its outline
// (invoice seals are round or oval; a red table frame is not), and fills at
// most kMaxFill of that ellipse (a red disc is a logo).
constexpr double kMinSide = 0.06, kMaxSide = 0.8, kMaxAspect = 2.2;
// Smaller than this (in the copy looked at), a stamp's words are too small
// to read anyway.
constexpr double kMinPixels = 16;
constexpr double kOnEllipse = 0.05, kRingShare = 0.75, kMaxFill = 0.5;
constexpr int kRingSamples = 180;
// Round it, on the ellipse grown by kOutside, red ink lies near at most this
// share of the points.
constexpr double kOutside = 1.15, kOutsideShare = 0.25;
// Its pale fringe: next to its ink, of a hue within kTintHues of it and at
// least this saturation.
constexpr int kTintHues = 8, kTintSaturation = 12;
// Dark pixels are print whatever their tint: a JPEG's colour blur tints black
// strokes crossing a seal red.
constexpr int kMinInkValue = 130;

// How far apart two hues lie on OpenCV's wrapping 0-180 circle.
int hueDistance(int a, int b)
{
    const int d = std::abs(a - b) % 180;
    return std::min(d, 180 - d);
}

cv::Mat redInk(const cv::Mat &hsv)
{
    cv::Mat red(hsv.size(), CV_8U);
    for (int y = 0; y < hsv.rows; ++y) {
        const auto *p = hsv.ptr<cv::Vec3b>(y);
        auto *out = red.ptr<uchar>(y);
        for (int x = 0; x < hsv.cols; ++x)
            out[x] = (p[x][0] >= kRedFrom || p[x][0] <= kRedTo) && p[x][1] >= kRedSaturation && p[x][2] >= kRedValue ? 255 : 0;
    }
    return red;
}

int median(std::vector<int> values)
{
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Whether red ink runs along most of the ellipse fitted to `contour` (a ring,
// though print across it may break it) and fills little of what it encloses.
bool redRing(const cv::Mat &red, const std::vector<cv::Point> &contour)
{
    if (contour.size() < 5) return false;
    const cv::RotatedRect e = cv::fitEllipse(contour);
    const double a = e.size.width / 2, b = e.size.height / 2;
    if (std::min(a, b) < 4) return false;
    const double angle = e.angle * CV_PI / 180, c = std::cos(angle), s = std::sin(angle);
    const int reach = std::max(2, static_cast<int>(std::min(a, b) * kOnEllipse));
    const cv::Rect page(0, 0, red.cols, red.rows);
    // How many points along the ellipse grown by `grow` have red ink near.
    const auto redAlong = [&](double grow) {
        int on = 0;
        for (int k = 0; k < kRingSamples; ++k) {
            const double t = 2 * CV_PI * k / kRingSamples, u = grow * a * std::cos(t), v = grow * b * std::sin(t);
            const cv::Point p(static_cast<int>(e.center.x + u * c - v * s),
                              static_cast<int>(e.center.y + u * s + v * c));
            const cv::Rect near = cv::Rect(p.x - reach, p.y - reach, 2 * reach + 1, 2 * reach + 1) & page;
            on += !near.empty() && cv::countNonZero(red(near)) > 0;
        }
        return on;
    };
    // A ring, and clear paper round it: a block of red text is red on
    // both sides of any ellipse fitted to it.
    if (redAlong(1.0) < kRingShare * kRingSamples || redAlong(kOutside) > kOutsideShare * kRingSamples)
        return false;
    cv::Mat inside = cv::Mat::zeros(red.size(), CV_8U);
    cv::ellipse(inside, e, cv::Scalar(255), cv::FILLED);
    return cv::countNonZero(inside & red) <= kMaxFill * cv::countNonZero(inside);
}

} // namespace

std::vector<Seal> findSeals(const cv::Mat &bgr)
{
    if (bgr.empty()) return {};
    const double scale = std::min(1.0, double(kLookSide) / std::max(bgr.cols, bgr.rows));
    cv::Mat small, hsv;
    cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
    const cv::Mat red = redInk(hsv);
    // Text printed across a ring breaks it; closing mends such gaps.
    const int shorter = std::min(small.cols, small.rows);
    const int k = std::max(5, shorter / 100) | 1;
    cv::Mat closed;
    cv::morphologyEx(red, closed, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_ELLIPSE, {k, k}));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(closed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);

    std::vector<Seal> seals;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const cv::Rect r = cv::boundingRect(contours[i]);
        if (std::min(r.width, r.height) < std::max(kMinSide * shorter, kMinPixels) || r.width > kMaxSide * small.cols
            || r.height > kMaxSide * small.rows
            || std::max(r.width, r.height) > kMaxAspect * std::min(r.width, r.height))
            continue;
        if (!redRing(red, contours[i])) continue;
        cv::Mat inside = cv::Mat::zeros(small.size(), CV_8U);
        cv::drawContours(inside, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
        // The hue of its red ink, on the circle turned by 90 so red does not
        // straddle its ends.
        std::vector<int> hues;
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x)
                if (inside.at<uchar>(y, x) && red.at<uchar>(y, x))
                    hues.push_back((hsv.at<cv::Vec3b>(y, x)[0] + 90) % 180);
        Seal seal;
        seal.hue = (median(hues) + 90) % 180;
        for (const cv::Point &p : contours[i])
            seal.outline.emplace_back(static_cast<int>(std::lround(p.x / scale)),
                                      static_cast<int>(std::lround(p.y / scale)));
        seals.push_back(std::move(seal));
    }
    return seals;
}

cv::Mat withoutSeals(const cv::Mat &bgr, const std::vector<Seal> &seals)
{
    if (seals.empty()) return bgr;
    cv::Mat out = bgr.clone();
    for (const Seal &seal : seals) {
        const cv::Rect r = cv::boundingRect(seal.outline) & cv::Rect(0, 0, bgr.cols, bgr.rows);
        if (r.empty()) continue;
        cv::Mat inside = cv::Mat::zeros(r.size(), CV_8U);
        cv::fillPoly(inside, std::vector<std::vector<cv::Point>>{seal.outline}, cv::Scalar(255), cv::LINE_8, 0,
                     -r.tl());
        cv::Mat hsv;
        cv::cvtColor(bgr(r), hsv, cv::COLOR_BGR2HSV);
        cv::Mat ink = cv::Mat::zeros(r.size(), CV_8U), tinted = ink.clone();
        // The paper: the brightest pale pixels inside the outline.
        cv::Vec3d paper(0, 0, 0);
        int paperCount = 0;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x) {
                if (!inside.at<uchar>(y, x)) continue;
                const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
                const int d = p[2] >= kMinInkValue ? hueDistance(p[0], seal.hue) : 90;
                if (d <= kInkHues && p[1] >= kInkSaturation) ink.at<uchar>(y, x) = 255;
                if (d <= kTintHues && p[1] >= kTintSaturation) tinted.at<uchar>(y, x) = 255;
                else if (p[1] < kInkSaturation && p[2] >= 160) {
                    paper += cv::Vec3d(bgr(r).at<cv::Vec3b>(y, x));
                    ++paperCount;
                }
            }
        // The pale fringe of its strokes, which a JPEG's blurred colour
        // spreads, goes with them.
        cv::Mat fringe;
        cv::dilate(ink, fringe, cv::Mat(), {-1, -1}, 2);
        ink |= fringe & tinted;
        const cv::Scalar fill = paperCount > 0 ? cv::Scalar(paper / paperCount) : cv::Scalar(255, 255, 255);
        out(r).setTo(fill, ink);
    }
    return out;
}

} // namespace localocr
