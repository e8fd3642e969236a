#include "service/engine/orientation.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace localocr {

namespace {

// A page whose lines lie on their side is judged on this many of its longest
// lines, and so is a page the direction classifier finds upside down; a page
// is turned only when its lines read turned are worth this much more than
// read as they stand.
constexpr std::size_t kTurnSamples = 3;
constexpr std::size_t kFlipSamples = 4;
constexpr float kClearlyBetter = 1.25f;
// Columns that read at least this share as well as their lines turned on
// their side are taken for columns (when nothing else tells).
constexpr float kAsWell = 0.9f;
// A page's lines read another way keep as much of their text when they keep
// this share of its characters at least.
constexpr float kKeptAsMuch = 0.8f;
// Characters found one by one stack into a column when their nearest
// neighbour lies above or below them, at most this many of their heights away
// (their boxes hold a margin round them).
constexpr float kStacked = 1.3f;
// A mark is a run of ink rows less than kMarkSize of the column's width high
// and wide; it stands to one side when its middle is kMarkOffCentre of that
// width off the column's, and close to a neighbour when its gap to it is less
// than kMarkClose of the gap to the other.
constexpr float kMarkSize = 0.45f;
constexpr float kMarkOffCentre = 0.1f;
constexpr float kMarkClose = 0.6f;
// This many marks at least tell how a page's tall lines run.
constexpr int kMarksTelling = 2;
// The marks of this many of a page's longest tall lines are looked at.
constexpr std::size_t kMarkSamples = 24;
// The way a page's rows run is found to the whole degree, then to a tenth
// within this many tenths of it.
constexpr int kFineTenths = 25;
// A straightened page keeps kStraightMargin line heights around its text.
constexpr float kStraightMargin = 2.0f;
// A column's box may stop short of its ends: a character cut by it is taken
// whole when it ends within kCutShort of the column's width past the box, and
// a mark no more than kMarkGap of that width further on is taken with it.
constexpr float kCutShort = 0.6f;
constexpr float kMarkGap = 1.0f;
// Ink rows of a column belong to one character while they span at most this
// much of the column's width (some characters are a little taller than the
// column's widest is wide).
constexpr float kCharacterHeight = 1.15f;
// A column's characters keep to a grid when at least kGridSteps steps
// between neighbouring solid ones (at least kSolid of the column's width
// high), each up to kGridCells pitches, give pitches from kPitchLeast to
// kPitchMost of that width, and each solid one's middle lies within
// kOffGrid of a pitch of its cell's.
constexpr float kSolid = 0.6f;
constexpr float kPitchLeast = 0.9f;
constexpr float kPitchMost = 1.6f;
constexpr std::size_t kGridSteps = 2;
constexpr int kGridCells = 3;
constexpr float kOffGrid = 0.25f;

// Indexes of the `count` non-empty crops that are longest for their height.
std::vector<std::size_t> longestCrops(const std::vector<cv::Mat> &crops, std::size_t count)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < crops.size(); ++i)
        if (!crops[i].empty()) order.push_back(i);
    const auto length = [&](std::size_t i) { return double(crops[i].cols) / crops[i].rows; };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return length(a) > length(b); });
    order.resize(std::min(count, order.size()));
    return order;
}

std::vector<cv::Point2f> mappedCorners(const cv::RotatedRect &box, const cv::Matx23d &map)
{
    cv::Point2f corners[4];
    box.points(corners);
    std::vector<cv::Point2f> out;
    for (const auto &c : corners) out.emplace_back(map * cv::Vec3d(c.x, c.y, 1));
    return out;
}

} // namespace

namespace {

// `turnedOver`: the page is judged again turned over, its columns having
// read well only so.
Upright judgeTurn(cv::Mat &page, std::vector<cv::RotatedRect> &boxes, const LineJudge &judge,
                  const std::function<void()> &checkStop, bool turnedOver)
{
    if (!mostlyTall(boxes)) return {charactersStackDown(boxes) ? TextFlow::Down : TextFlow::Across, {}};
    // Lines running up or down: a page turned by a quarter, or Chinese set
    // in columns. Its longest lines read all three ways tell which, and read
    // as columns upside down too.
    Reading counterclockwise, clockwise;
    float column = 0, columnOver = 0;
    for (const std::size_t i : longestTallBoxes(boxes, kTurnSamples)) {
        const cv::Mat crop = standingCropOf(page, boxes[i]);
        if (crop.empty() || crop.rows < crop.cols) continue;
        checkStop();
        cv::Mat turned;
        cv::rotate(crop, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        counterclockwise += judge.readLine(turned);
        cv::rotate(crop, turned, cv::ROTATE_90_CLOCKWISE);
        clockwise += judge.readLine(turned);
        column += judge.readLine(columnAsRow(crop)).confidence;
        if (turnedOver) continue;
        cv::rotate(crop, turned, cv::ROTATE_180);
        columnOver += judge.readLine(columnAsRow(turned)).confidence;
    }
    // The marks of more of its lines, which cost no reading.
    MarkPlaces marks;
    for (const std::size_t i : longestTallBoxes(boxes, kMarkSamples))
        marks += markPlaces(standingCropOf(page, boxes[i]));
    const Reading &sideways = counterclockwise.confidence >= clockwise.confidence ? counterclockwise : clockwise;
    // Columns upside down read well as columns only turned over (and their
    // characters on their sides about as well): the page turned over is
    // judged again, and kept so when it is columns then.
    if (columnOver > kClearlyBetter * column && columnOver >= kAsWell * sideways.confidence) {
        cv::Mat over = page;
        std::vector<cv::RotatedRect> overBoxes = boxes;
        turnPage(over, overBoxes, cv::ROTATE_180);
        if (judgeTurn(over, overBoxes, judge, checkStop, true).flow == TextFlow::Down) {
            page = over;
            boxes = std::move(overBoxes);
            return {TextFlow::Down, cv::ROTATE_180};
        }
    }
    if (std::max(sideways.confidence, column) == 0) return {}; // nothing read any way
    // The recogniser reads a Chinese character turned by a quarter nearly as
    // surely as an upright one, and cut into its characters: columns that
    // read about as well either way are taken for vertical Chinese, unless
    // their lines start level at the bottom (and no marks say columns), or
    // marks sit where no column has them (the lines run up), or they read as
    // Latin text turned, which is not set in columns.
    const bool runningUp = clockwise.confidence > counterclockwise.confidence && marks.runningUp >= kMarksTelling
                           && marks.runningUp > marks.column;
    const bool latin = 2 * sideways.latin >= sideways.characters;
    // Marks close under the character before them and right of the middle
    // are set so in columns alone (a row turned either way puts them
    // elsewhere): they tell columns whatever their ends do.
    const bool columnMarks = marks.column >= kMarksTelling && marks.column > 2 * marks.runningUp;
    // Turned over, a page is columns only when something tells so: marks,
    // or columns that start level at the top (a line of Chinese on its side
    // reads about as well either way, and more often lies so).
    const bool told = !turnedOver || columnMarks
                      || tallLinesStartAtTheBottom(turnBoxes(boxes, page.size(), cv::ROTATE_180));
    if (column >= kAsWell * sideways.confidence && (columnMarks || !tallLinesStartAtTheBottom(boxes)) && !runningUp
        && !latin && told)
        return {TextFlow::Down, {}};
    const int turn = &sideways == &counterclockwise ? cv::ROTATE_90_COUNTERCLOCKWISE : cv::ROTATE_90_CLOCKWISE;
    turnPage(page, boxes, turn);
    return {TextFlow::Across, turn};
}

} // namespace

Upright turnUpright(cv::Mat &page, std::vector<cv::RotatedRect> &boxes, const LineJudge &judge,
                    const std::function<void()> &checkStop)
{
    return judgeTurn(page, boxes, judge, checkStop, false);
}

std::optional<int> columnMarksOnTheirSide(const std::vector<cv::Mat> &lines)
{
    MarkPlaces clockwise, counterclockwise; // the lines turned so
    for (const std::size_t i : longestCrops(lines, kMarkSamples)) {
        cv::Mat turned;
        cv::rotate(lines[i], turned, cv::ROTATE_90_CLOCKWISE);
        clockwise += markPlaces(turned);
        cv::rotate(lines[i], turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        counterclockwise += markPlaces(turned);
    }
    const auto columns = [](const MarkPlaces &m, const MarkPlaces &other) {
        return m.column >= kMarksTelling && m.column > 2 * (m.runningUp + other.runningUp + other.column);
    };
    if (columns(clockwise, counterclockwise)) return cv::ROTATE_90_CLOCKWISE;
    if (columns(counterclockwise, clockwise)) return cv::ROTATE_90_COUNTERCLOCKWISE;
    return std::nullopt;
}

bool readAsColumnsStanding(const std::vector<cv::Mat> &lines, const std::vector<Reading> &asTheyLie, int turn,
                           const LineJudge &judge)
{
    Reading all;
    for (const Reading &reading : asTheyLie) all += reading;
    if (all.characters == 0 || 2 * (all.latin + all.digits) >= all.characters) return false;
    Reading lying, standing;
    for (const std::size_t i : longestCrops(lines, kTurnSamples)) {
        lying += asTheyLie[i];
        cv::Mat turned;
        cv::rotate(lines[i], turned, turn);
        standing += judge.readLine(columnAsRow(turned));
    }
    return standing.confidence >= kAsWell * lying.confidence
           && static_cast<float>(standing.characters) >= kKeptAsMuch * static_cast<float>(lying.characters);
}

Tilt pageTilt(const std::vector<cv::RotatedRect> &boxes)
{
    // Points along each box's middle line, half a thickness apart, so a
    // line weighs by its length and a character by one point.
    std::vector<cv::Point2f> points;
    std::vector<float> thickness;
    for (const auto &box : boxes) {
        cv::Point2f p[4];
        box.points(p);
        cv::Point2f along = p[1] - p[0], across = p[2] - p[1];
        if (cv::norm(along) < cv::norm(across)) std::swap(along, across);
        const float thick = std::max(1.0f, static_cast<float>(cv::norm(across)));
        thickness.push_back(thick);
        const float length = static_cast<float>(cv::norm(along));
        const int steps = std::max(0, static_cast<int>((length - thick) / (thick / 2)));
        const cv::Point2f unit = along * (1.0f / std::max(1.0f, length));
        for (int k = 0; k <= steps; ++k) points.push_back(box.center + unit * ((k - steps / 2.0f) * thick / 2));
    }
    if (points.size() < 2) return {};
    std::nth_element(thickness.begin(), thickness.begin() + thickness.size() / 2, thickness.end());
    const double rowHeight = thickness[thickness.size() / 2];
    // How closely the points gather into rows running at `degrees`: over
    // all pairs of them, how near their offsets across those rows are, each
    // pair counting from 1 when equal down to 0 at `near` apart and beyond.
    std::vector<double> offsets(points.size()), sums(points.size() + 1);
    const auto gathered = [&](double degrees, double near) {
        const double a = degrees * CV_PI / 180, s = std::sin(a), c = std::cos(a);
        for (std::size_t i = 0; i < points.size(); ++i) offsets[i] = c * points[i].y - s * points[i].x;
        std::sort(offsets.begin(), offsets.end());
        std::partial_sum(offsets.begin(), offsets.end(), sums.begin() + 1);
        double pairs = 0;
        for (std::size_t i = 0, first = 0; i < offsets.size(); ++i) {
            while (offsets[i] - offsets[first] >= near) ++first;
            const double count = static_cast<double>(i - first);
            pairs += count - (count * offsets[i] - (sums[i] - sums[first])) / near;
        }
        return (2 * pairs + offsets.size()) / (double(offsets.size()) * offsets.size());
    };
    // Every whole degree; then tenths around the best, in narrower rows.
    std::vector<double> scores;
    double best = 0, bestScore = -1;
    for (int d = -89; d <= 90; ++d) {
        scores.push_back(gathered(d, rowHeight / 2));
        if (scores.back() > bestScore) {
            bestScore = scores.back();
            best = d;
        }
    }
    const double wholeDegrees = best;
    // Rows agree when at most angles the points gather far less.
    std::nth_element(scores.begin(), scores.begin() + scores.size() / 2, scores.end());
    const double agreement = 1 - scores[scores.size() / 2] / bestScore;
    double fineScore = -1;
    for (int tenths = -kFineTenths; tenths <= kFineTenths; ++tenths)
        if (const double g = gathered(wholeDegrees + tenths / 10.0, rowHeight / 8); g > fineScore) {
            fineScore = g;
            best = wholeDegrees + tenths / 10.0;
        }
    if (best <= -90) best += 180;
    if (best > 90) best -= 180;
    return {static_cast<float>(best), static_cast<float>(agreement)};
}

Straightened straighten(const cv::Mat &page, const std::vector<cv::RotatedRect> &boxes, float degrees,
                        const cv::Scalar &fill)
{
    // Turned about the page's centre; then the boxes' bounds, with a margin,
    // are what is kept, so the detector sees the text no smaller than before.
    const cv::Point2d centre(page.cols / 2.0, page.rows / 2.0);
    const cv::Matx23d turn = cv::getRotationMatrix2D(centre, degrees, 1.0);
    const auto turned = [&](cv::Point2f q) { return cv::Point2f(turn * cv::Vec3d(q.x, q.y, 1)); };
    std::vector<cv::Point2f> corners, picture;
    std::vector<float> thickness;
    for (const auto &box : boxes) {
        cv::Point2f p[4];
        box.points(p);
        for (const auto &q : p) corners.push_back(turned(q));
        thickness.push_back(std::min(box.size.width, box.size.height));
    }
    for (const auto &q : {cv::Point2f(0, 0), cv::Point2f(page.cols, 0), cv::Point2f(page.cols, page.rows),
                          cv::Point2f(0, page.rows)})
        picture.push_back(turned(q));
    cv::Rect2f keep = cv::boundingRect(picture);
    if (!corners.empty()) {
        std::nth_element(thickness.begin(), thickness.begin() + thickness.size() / 2, thickness.end());
        const float margin = kStraightMargin * thickness[thickness.size() / 2] + 8;
        const cv::Rect2f text = cv::boundingRect(corners);
        keep &= cv::Rect2f(text.x - margin, text.y - margin, text.width + 2 * margin, text.height + 2 * margin);
    }
    // No larger than the page: a picture turned by 45 degrees would otherwise
    // hold twice its pixels.
    const double scale = std::min(1.0, std::max(page.cols, page.rows) / double(std::max(keep.width, keep.height)));
    cv::Matx23d map = cv::getRotationMatrix2D(centre, degrees, scale);
    map(0, 2) += scale * (centre.x - keep.x) - centre.x;
    map(1, 2) += scale * (centre.y - keep.y) - centre.y;
    Straightened out;
    const cv::Size size(std::max(1, cvRound(keep.width * scale)), std::max(1, cvRound(keep.height * scale)));
    cv::warpAffine(page, out.page, map, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
    cv::invertAffineTransform(map, out.toPage);
    return out;
}

UpsideDown judgeUpsideDown(const std::vector<cv::Mat> &crops, const LineJudge &judge,
                           const std::function<void()> &checkStop)
{
    UpsideDown verdict{std::vector<float>(crops.size(), 0.0f), false};
    float down = 0, all = 0;
    for (std::size_t i = 0; i < crops.size(); ++i) {
        if (crops[i].empty()) continue;
        checkStop();
        verdict.lines[i] = judge.upsideDown(crops[i]);
        const float weight = float(crops[i].cols) / crops[i].rows;
        all += weight;
        if (verdict.lines[i] > 0.5f) down += weight;
    }
    if (down <= all / 2) return verdict;
    float asTheyStand = 0, turned = 0;
    for (const std::size_t i : longestCrops(crops, kFlipSamples)) {
        checkStop();
        asTheyStand += judge.readLine(crops[i]).worth();
        cv::Mat flipped;
        cv::rotate(crops[i], flipped, cv::ROTATE_180);
        turned += judge.readLine(flipped).worth();
    }
    verdict.page = turned > kClearlyBetter * asTheyStand;
    return verdict;
}

bool mostlyTall(const std::vector<cv::RotatedRect> &boxes)
{
    int tall = 0, wide = 0;
    for (const auto &box : boxes) {
        // Upright bounds: lines tilted by less than 45 degrees stay wide.
        const cv::Size2f s = box.boundingRect2f().size();
        // A lone digit or letter is some 1.5 times as tall as wide; a
        // line of three characters or more runs at least twice its width.
        if (s.height >= 2 * s.width) ++tall;
        else if (s.width >= 2 * s.height) ++wide;
    }
    return tall > wide;
}

bool charactersStackDown(const std::vector<cv::RotatedRect> &boxes)
{
    std::vector<cv::Rect2f> squares;
    for (const auto &box : boxes) {
        const cv::Rect2f r = box.boundingRect2f();
        if (r.width <= 1.5f * r.height && r.height <= 1.5f * r.width) squares.push_back(r);
    }
    if (squares.size() < 6 || squares.size() < 2 * (boxes.size() - squares.size())) return false;
    int above = 0, beside = 0;
    for (std::size_t i = 0; i < squares.size(); ++i) {
        const cv::Point2f c = (squares[i].tl() + squares[i].br()) * 0.5f;
        float nearest = 1e30f;
        cv::Point2f offset;
        for (std::size_t j = 0; j < squares.size(); ++j) {
            if (j == i) continue;
            const cv::Point2f d = (squares[j].tl() + squares[j].br()) * 0.5f - c;
            if (d.dot(d) < nearest) {
                nearest = d.dot(d);
                offset = d;
            }
        }
        // Characters of one line lie close; numbers of a grid (a calendar)
        // stand apart, nearer above than beside though they may be.
        if (std::abs(offset.x) < 0.5f * squares[i].width && std::abs(offset.y) <= kStacked * squares[i].height) ++above;
        else if (std::abs(offset.y) < 0.5f * squares[i].height && std::abs(offset.x) <= kStacked * squares[i].width)
            ++beside;
    }
    return above > 2 * beside;
}

bool tallLinesStartAtTheBottom(const std::vector<cv::RotatedRect> &boxes)
{
    std::vector<cv::Rect2f> tall;
    for (const auto &box : boxes) {
        const cv::Rect2f r = box.boundingRect2f();
        if (r.height >= 2 * r.width) tall.push_back(r);
    }
    // Neighbouring lines side by side: which of their ends are level.
    int topsLevel = 0, bottomsLevel = 0;
    for (std::size_t i = 0; i < tall.size(); ++i)
        for (std::size_t j = i + 1; j < tall.size(); ++j) {
            const cv::Rect2f &a = tall[i], &b = tall[j];
            const float width = std::max(a.width, b.width);
            const float shared = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
            if (shared < 0.5f * std::min(a.height, b.height) || std::abs(a.x - b.x) > 3 * width) continue;
            if (std::abs(a.y - b.y) < 0.3f * width) ++topsLevel;
            if (std::abs(a.y + a.height - b.y - b.height) < 0.3f * width) ++bottomsLevel;
        }
    return bottomsLevel > 2 * topsLevel;
}

namespace {

// The ink of a crop: the fewer of the two kinds of pixels Otsu's threshold
// tells apart.
cv::Mat inkOf(const cv::Mat &bgr)
{
    cv::Mat gray, ink;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, ink, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    if (2 * static_cast<std::size_t>(cv::countNonZero(ink)) > ink.total()) cv::bitwise_not(ink, ink);
    return ink;
}

// The columns `ink` has ink in, from the first to the last (empty for none).
cv::Rect inkExtent(const cv::Mat &ink)
{
    cv::Mat across, inked;
    cv::reduce(ink, across, 0, cv::REDUCE_MAX);
    cv::findNonZero(across, inked);
    return inked.empty() ? cv::Rect() : cv::boundingRect(inked);
}

// Runs of rows with ink, top to bottom, as (first, past the last).
std::vector<std::pair<int, int>> inkRuns(const cv::Mat &ink)
{
    cv::Mat profile;
    cv::reduce(ink, profile, 1, cv::REDUCE_MAX);
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < profile.rows;) {
        if (profile.at<uchar>(y) == 0) {
            ++y;
            continue;
        }
        int end = y;
        while (end < profile.rows && profile.at<uchar>(end) != 0) ++end;
        runs.emplace_back(y, end);
        y = end;
    }
    return runs;
}

} // namespace

MarkPlaces markPlaces(const cv::Mat &tall)
{
    MarkPlaces places;
    if (tall.empty()) return places;
    const cv::Mat ink = inkOf(tall);
    const cv::Rect all = inkExtent(ink);
    if (all.width == 0) return places;
    const auto runs = inkRuns(ink);
    const float middle = all.x + all.width / 2.0f;
    for (std::size_t k = 1; k + 1 < runs.size(); ++k) {
        const auto [from, to] = runs[k];
        const cv::Rect mark = inkExtent(ink.rowRange(from, to));
        if (to - from >= kMarkSize * all.width || mark.width >= kMarkSize * all.width) continue;
        const float centre = mark.x + mark.width / 2.0f, off = kMarkOffCentre * all.width;
        const int above = from - runs[k - 1].second, below = runs[k + 1].first - to;
        if (centre <= middle + off) continue;
        if (below < kMarkClose * above) ++places.runningUp;
        else if (above < kMarkClose * below) ++places.column;
    }
    return places;
}

std::vector<std::size_t> longestTallBoxes(const std::vector<cv::RotatedRect> &boxes, std::size_t count)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const cv::Size2f s = boxes[i].boundingRect2f().size();
        if (s.height >= 2 * s.width) order.push_back(i);
    }
    const auto longer = [&](std::size_t i) { return std::max(boxes[i].size.width, boxes[i].size.height); };
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return longer(a) > longer(b); });
    order.resize(std::min(count, order.size()));
    return order;
}

// Corners of a rotated rectangle as top-left, top-right, bottom-right,
// bottom-left: the two leftmost give the left side, the upper one first.
std::array<cv::Point2f, 4> orderedCorners(const cv::RotatedRect &box)
{
    std::array<cv::Point2f, 4> p;
    box.points(p.data());
    std::sort(p.begin(), p.end(), [](auto a, auto b) { return a.x < b.x; });
    if (p[0].y > p[1].y) std::swap(p[0], p[1]);
    if (p[2].y > p[3].y) std::swap(p[2], p[3]);
    return {p[0], p[2], p[3], p[1]};
}

std::array<cv::Point2f, 4> standingCorners(const cv::RotatedRect &box)
{
    std::array<cv::Point2f, 4> p;
    box.points(p.data());
    // Clockwise as seen on the page (y runs down).
    const cv::Point2f a = p[1] - p[0], b = p[2] - p[1];
    if (a.x * b.y - a.y * b.x < 0) std::reverse(p.begin(), p.end());
    // From the corner whose side to the next runs nearest rightwards.
    std::size_t first = 0;
    float rightwards = -2.0f;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const cv::Point2f side = p[(i + 1) % p.size()] - p[i];
        const float share = side.x / std::max(1e-6f, static_cast<float>(cv::norm(side)));
        if (share > rightwards) {
            rightwards = share;
            first = i;
        }
    }
    std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(first), p.end());
    return p;
}

namespace {

cv::Mat cropAt(const cv::Mat &bgr, const std::array<cv::Point2f, 4> &c)
{
    const float width = std::max(cv::norm(c[0] - c[1]), cv::norm(c[2] - c[3]));
    const float height = std::max(cv::norm(c[0] - c[3]), cv::norm(c[1] - c[2]));
    if (width < 1 || height < 1) return {};
    const cv::Point2f target[4] = {{0, 0}, {width, 0}, {width, height}, {0, height}};
    cv::Mat crop;
    cv::warpPerspective(bgr, crop, cv::getPerspectiveTransform(c.data(), target),
                        cv::Size(cvRound(width), cvRound(height)), cv::INTER_CUBIC,
                        cv::BORDER_REPLICATE);
    return crop;
}

} // namespace

// The box straightened into an upright crop of its own size.
cv::Mat cropOf(const cv::Mat &bgr, const cv::RotatedRect &box)
{
    return cropAt(bgr, orderedCorners(box));
}

cv::Mat standingCropOf(const cv::Mat &bgr, const cv::RotatedRect &box)
{
    return cropAt(bgr, standingCorners(box));
}

std::vector<cv::RotatedRect> turnBoxes(const std::vector<cv::RotatedRect> &boxes, cv::Size picture,
                                       int turn)
{
    const cv::Matx23d map = turnMap(picture, turn);
    std::vector<cv::RotatedRect> out;
    for (const auto &box : boxes) out.push_back(cv::minAreaRect(mappedCorners(box, map)));
    return out;
}

cv::Matx23d turnMap(cv::Size picture, int turn)
{
    const double w = picture.width, h = picture.height;
    switch (turn) {
    case cv::ROTATE_90_CLOCKWISE: return {0, -1, h, 1, 0, 0};
    case cv::ROTATE_90_COUNTERCLOCKWISE: return {0, 1, 0, -1, 0, w};
    default: return {-1, 0, w, 0, -1, h};
    }
}

cv::Rect mappedBounds(const cv::RotatedRect &box, const cv::Matx23d &map)
{
    return cv::boundingRect(mappedCorners(box, map));
}

// Turns the picture and its boxes together (a cv::RotateFlags).
void turnPage(cv::Mat &page, std::vector<cv::RotatedRect> &boxes, int turn)
{
    boxes = turnBoxes(boxes, page.size(), turn);
    cv::Mat turned;
    cv::rotate(page, turned, turn);
    page = turned;
}

namespace {

cv::Rect2f boundsOf(const std::vector<cv::RotatedRect> &boxes, const std::vector<std::size_t> &line)
{
    cv::Rect2f bounds;
    for (const std::size_t i : line)
        bounds = bounds.empty() ? boxes[i].boundingRect2f() : (bounds | boxes[i].boundingRect2f());
    return bounds;
}

cv::Point2f middleOf(const cv::Rect2f &r) { return {r.x + r.width / 2, r.y + r.height / 2}; }

// The upright lines as columns left to right, the pieces of one column (a
// slogan the detector found in two) joined top to bottom: pieces one under
// the other, of about one width, with none of the rows' boxes between them.
LineOrder uprightColumns(std::vector<std::size_t> upright, const std::vector<cv::RotatedRect> &boxes,
                         const LineOrder &rows)
{
    std::sort(upright.begin(), upright.end(), [&](auto a, auto b) { return boxes[a].center.y < boxes[b].center.y; });
    const auto between = [&](const cv::Rect2f &above, const cv::Rect2f &below) {
        const float left = std::max(above.x, below.x), right = std::min(above.x + above.width, below.x + below.width);
        const float top = above.y + above.height, bottom = below.y;
        return std::any_of(rows.begin(), rows.end(), [&](const auto &row) {
            return std::any_of(row.begin(), row.end(), [&](std::size_t i) {
                const cv::Rect2f r = boxes[i].boundingRect2f();
                const float middle = r.y + r.height / 2;
                return r.x < right && r.x + r.width > left && middle > top && middle < bottom;
            });
        });
    };
    LineOrder columns;
    for (const std::size_t i : upright) {
        const cv::Rect2f piece = boxes[i].boundingRect2f();
        const auto same = std::find_if(columns.begin(), columns.end(), [&](const auto &column) {
            const cv::Rect2f last = boxes[column.back()].boundingRect2f();
            const float shared = std::min(last.x + last.width, piece.x + piece.width) - std::max(last.x, piece.x);
            const float narrower = std::min(last.width, piece.width), wider = std::max(last.width, piece.width);
            return shared >= 0.5f * narrower && wider <= 1.5f * narrower && !between(last, piece);
        });
        if (same == columns.end()) columns.push_back({i});
        else same->push_back(i);
    }
    std::sort(columns.begin(), columns.end(),
              [&](const auto &a, const auto &b) { return boxes[a.front()].center.x < boxes[b.front()].center.x; });
    return columns;
}

// `order` with each of `upright` (lines standing among the rows) put in as a
// column beside the rows it stands next to: before them when it stands left
// of them, after them when right; one beside no row comes where its middle
// falls among the rows.
LineOrder withUprightLines(LineOrder order, const std::vector<cv::RotatedRect> &boxes, const LineOrder &upright)
{
    const auto middle = [&](std::size_t i) { return boxes[i].center; };
    // For each upright line, the row it goes before (order.size(): after
    // all), and which side of the rows beside it it stands on.
    struct Place {
        std::size_t before;
        bool left;
        cv::Rect2f bounds;
    };
    std::vector<Place> places;
    for (const auto &line : upright) {
        const cv::Rect2f column = boundsOf(boxes, line);
        const cv::Point2f centre = middleOf(column);
        // The rows beside it: those with a box whose middle is level with it.
        std::vector<std::size_t> beside;
        std::vector<float> xs;
        for (std::size_t r = 0; r < order.size(); ++r) {
            bool level = false;
            for (const std::size_t i : order[r])
                if (middle(i).y >= column.y && middle(i).y <= column.y + column.height) {
                    level = true;
                    xs.push_back(middle(i).x);
                }
            if (level) beside.push_back(r);
        }
        Place place{order.size(), false, column};
        if (beside.empty()) {
            for (std::size_t r = order.size(); r-- > 0;)
                if (middle(order[r].front()).y > centre.y) place.before = r;
        } else {
            std::nth_element(xs.begin(), xs.begin() + xs.size() / 2, xs.end());
            place.left = centre.x < xs[xs.size() / 2];
            place.before = place.left ? beside.front() : beside.back() + 1;
        }
        places.push_back(place);
    }
    // Upright lines side by side on the same side of the rows are read
    // together, in the order given: all before the first of their rows, or
    // all after the last.
    std::vector<std::size_t> before(places.size());
    for (std::size_t k = 0; k < places.size(); ++k) {
        before[k] = places[k].before;
        for (const Place &other : places) {
            const bool sideBySide = other.left == places[k].left
                                    && other.bounds.y < places[k].bounds.y + places[k].bounds.height
                                    && places[k].bounds.y < other.bounds.y + other.bounds.height;
            if (sideBySide)
                before[k] = places[k].left ? std::min(before[k], other.before) : std::max(before[k], other.before);
        }
    }
    std::vector<std::size_t> ranked(upright.size());
    std::iota(ranked.begin(), ranked.end(), 0);
    std::stable_sort(ranked.begin(), ranked.end(), [&](auto a, auto b) { return before[a] < before[b]; });
    LineOrder out;
    std::size_t next = 0;
    for (std::size_t r = 0; r <= order.size(); ++r) {
        for (; next < ranked.size() && before[ranked[next]] == r; ++next) out.push_back(upright[ranked[next]]);
        if (r < order.size()) out.push_back(std::move(order[r]));
    }
    return out;
}

} // namespace

LineOrder withStandingLines(LineOrder order, const std::vector<cv::RotatedRect> &boxes, cv::Size page,
                            const StandingLines &standing)
{
    LineOrder beside = uprightColumns(standing.upright, boxes, order);

    std::vector<float> rowMiddles;
    for (const auto &row : order)
        for (const std::size_t i : row) rowMiddles.push_back(boxes[i].center.x);
    LineOrder margin;
    for (const auto &[sideways, turn] :
         {std::pair(standing.down, cv::ROTATE_90_COUNTERCLOCKWISE), std::pair(standing.up, cv::ROTATE_90_CLOCKWISE)}) {
        // Turned until they read across, the lines are laid out as a page
        // of their own: the pieces of a line joined, the lines in order.
        std::vector<cv::RotatedRect> turned;
        for (const std::size_t i : sideways) turned.push_back(boxes[i]);
        LineOrder lines = readingOrder(turnBoxes(turned, page, turn), TextFlow::Across);
        for (auto &line : lines) {
            for (auto &i : line) i = sideways[i];
            // In the margin when the middles of the rows' boxes all lie to
            // one side of it.
            const cv::Rect2f bounds = boundsOf(boxes, line);
            const auto beyond = [&](auto outside) { return std::any_of(rowMiddles.begin(), rowMiddles.end(), outside); };
            const bool inMargin = !rowMiddles.empty()
                                  && (!beyond([&](float m) { return m < bounds.x + bounds.width; })
                                      || !beyond([&](float m) { return m > bounds.x; }));
            (inMargin ? margin : beside).push_back(std::move(line));
        }
    }
    LineOrder out = withUprightLines(std::move(order), boxes, beside);
    std::move(margin.begin(), margin.end(), std::back_inserter(out));
    return out;
}

LineOrder withLyingLines(LineOrder columns, const LineOrder &rows, const std::vector<cv::RotatedRect> &boxes)
{
    std::vector<cv::Point2f> middles; // of the columns
    for (const auto &column : columns) middles.push_back(middleOf(boundsOf(boxes, column)));
    LineOrder over, under;
    // Rows among the columns, each with the column it is read before.
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> among;
    for (const auto &row : rows) {
        const cv::Point2f middle = middleOf(boundsOf(boxes, row));
        const auto above = [&](const cv::Point2f &m) { return middle.y < m.y; };
        if (std::all_of(middles.begin(), middles.end(), above)) {
            over.push_back(row);
        } else if (std::none_of(middles.begin(), middles.end(), above)) {
            under.push_back(row);
        } else {
            // Columns run right to left: before the first one left of it.
            const auto next = std::find_if(middles.begin(), middles.end(), [&](const auto &m) { return m.x < middle.x; });
            among.emplace_back(static_cast<std::size_t>(next - middles.begin()), row);
        }
    }
    LineOrder out = std::move(over);
    for (std::size_t c = 0; c <= columns.size(); ++c) {
        for (const auto &[before, row] : among)
            if (before == c) out.push_back(row);
        if (c < columns.size()) out.push_back(std::move(columns[c]));
    }
    std::move(under.begin(), under.end(), std::back_inserter(out));
    return out;
}

namespace {

// Where a column's text ends, looking down from `end` (its box's end) over
// the ink rows `runs` of a crop `limit` rows long.
int textEnd(const cv::Mat &ink, const std::vector<std::pair<int, int>> &runs, int end, int limit, int width)
{
    auto next = std::find_if(runs.begin(), runs.end(), [&](const auto &run) { return run.second > end; });
    int reach = end;
    if (next != runs.end() && next->first < end) {
        if (next->second - end > kCutShort * width) return end; // runs on into something else
        reach = next->second;
        ++next;
    }
    // The mark must be all the ink left past the box, and end before the crop
    // does (where other text, or the page's edge copied over, would go on).
    if (next == runs.end() || std::next(next) != runs.end() || next->second >= limit) return reach;
    const auto [from, to] = *next;
    const bool small = to - from < kMarkSize * width && inkExtent(ink.rowRange(from, to)).width < kMarkSize * width;
    return small && from - reach <= kMarkGap * width ? to : reach;
}

// The characters of a column, as runs of its ink rows (first, past the last)
// grouped, for a column `width` wide.
std::vector<std::pair<int, int>> charactersOf(const std::vector<std::pair<int, int>> &runs, int width)
{
    // Runs that fit in one square character together are strokes of one
    // character (the bars of 三, say).
    std::vector<std::pair<int, int>> characters;
    for (const auto &[from, to] : runs) {
        if (!characters.empty() && to - characters.back().first <= width * kCharacterHeight)
            characters.back().second = to;
        else
            characters.emplace_back(from, to);
    }
    // Printed characters stand one pitch apart: where the solid ones (runs
    // about a character high) keep to a grid, runs are grouped by the cell
    // their middle falls in, so 一 set over 二 is not taken for 三.
    std::vector<float> solid;
    for (const auto &[from, to] : runs)
        if (to - from >= kSolid * width && to - from <= kCharacterHeight * width) solid.push_back((from + to) / 2.0f);
    if (solid.size() <= kGridSteps) return characters;
    // The pitch: the largest that each step between neighbouring solid
    // characters is a whole number of, all of them set on its grid.
    const float first = solid.front();
    float pitch = 0;
    const auto fits = [&](float candidate) {
        return std::all_of(solid.begin(), solid.end(), [&](float middle) {
            const float cells = std::round((middle - first) / candidate);
            return std::abs(middle - first - cells * candidate) <= kOffGrid * candidate;
        });
    };
    const float span = solid.back() - first;
    for (std::size_t i = 1; i < solid.size(); ++i)
        for (int cells = 1; cells <= kGridCells; ++cells) {
            // Measured over the whole column, not one step.
            const float step = (solid[i] - solid[i - 1]) / static_cast<float>(cells);
            const float whole = span / std::max(1.0f, std::round(span / step));
            if (whole > pitch && whole >= kPitchLeast * width && whole <= kPitchMost * width && fits(whole))
                pitch = whole;
        }
    if (pitch == 0) return characters;
    const auto cell = [&](float middle) { return std::lround((middle - first) / pitch); };
    std::vector<std::pair<int, int>> gridded;
    long last = 0;
    for (const auto &[from, to] : runs) {
        const long here = cell((from + to) / 2.0f);
        if (!gridded.empty() && here == last) gridded.back().second = to;
        else gridded.emplace_back(from, to);
        last = here;
    }
    return gridded;
}

} // namespace

cv::Mat columnWithEnds(const cv::Mat &longer, int spare)
{
    if (longer.rows <= 2 * spare) return longer;
    const cv::Mat ink = inkOf(longer);
    const cv::Rect inked = inkExtent(ink.rowRange(spare, longer.rows - spare));
    const int width = inked.width == 0 ? longer.cols : inked.width;
    const int bottom = textEnd(ink, inkRuns(ink), longer.rows - spare, longer.rows, width);
    // The top end is the bottom end of the column turned over.
    cv::Mat over;
    cv::flip(ink, over, 0);
    const int top = longer.rows - textEnd(over, inkRuns(over), longer.rows - spare, longer.rows, width);
    return longer.rowRange(top, bottom);
}

cv::Mat columnAsRow(const cv::Mat &column)
{
    const int side = column.cols;
    const cv::Mat ink = inkOf(column);
    // The characters' width: the column's box has a margin round them.
    const cv::Rect inked = inkExtent(ink);
    const int width = inked.width == 0 ? side : inked.width;

    const std::vector<std::pair<int, int>> characters = charactersOf(inkRuns(ink), width);
    if (characters.empty()) return column;

    const cv::Scalar background = cv::mean(column, ~ink);
    // Half a cell more at the end: a mark in the last cell, with no margin
    // after it, went unread.
    cv::Mat row(side, side * static_cast<int>(characters.size()) + side / 2, column.type(), background);
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const auto [from, to] = characters[k];
        const int height = std::min(to - from, side);
        // A small mark ("，", "。") sits low in its cell, a character in the
        // middle; so does a flat one as wide as the column (一).
        cv::Mat flat;
        cv::reduce(ink.rowRange(from, to), flat, 0, cv::REDUCE_MAX);
        const bool small = height < side * 0.45 && cv::countNonZero(flat) < side * 0.6;
        const int top = small ? side - height - side / 8 : (side - height) / 2;
        column.rowRange(from, from + height)
            .copyTo(row(cv::Rect(static_cast<int>(k) * side, std::max(0, top), side, height)));
    }
    return row;
}

} // namespace localocr
