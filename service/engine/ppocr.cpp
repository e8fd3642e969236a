#include "service/engine/ppocr.h"

#include "service/engine/cjktext.h"
#include "service/engine/orientation.h"
#include "service/engine/stagetimes.h"
#include "service/engine/stopped.h"
#include "service/engine/textmap.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace localocr {

namespace {

// Detection: the probability threshold of a text pixel, the mean probability a
// box needs, how far a box is grown back (the model sees text shrunk), and the
// smallest side a box may have before and after growing.
constexpr float kPixelThreshold = 0.3f;
constexpr float kBoxThreshold = 0.6f;
constexpr float kUnclipRatio = 1.5f;
constexpr float kMinBoxSide = 3.0f;
constexpr std::size_t kMaxBoxes = 1000;
// A page with at least this share of its pixels darker than kDark (0-255)
// is dark: light print on it is looked for on its negative as well.
constexpr int kDark = 100;
constexpr double kDarkShare = 0.5;
// The detector sees the picture with its longer side at most this long,
// both sides a multiple of 32 as the network needs; what it holds while it
// runs grows with that side (a 2600-pixel page peaks at 400 MB here, 680 MB
// at 1600), and small text on large pages reads no worse. A picture with a side
// shorter than kSmallSide (a strip of one line, say) gets a margin of
// kDetectMargin first, so text touching its edges is found whole.
constexpr int kDetectMaxSide = 1280;
// A picture whose lines come out thinner than kSmallText pixels once made that
// small is looked at again nearer its own size, where they would be
// kReadableText thick (if that is more than kRelook times nearer), in tiles of
// kDetectMaxSide pixels a side that share kTileMargin pixels on each side with
// their neighbours, and at most kMostPixels in all.
constexpr float kSmallText = 5.0f;
constexpr float kReadableText = 10.0f;
constexpr double kRelook = 1.25;
constexpr int kTileMargin = 128;
constexpr double kMostPixels = 4.0 * kDetectMaxSide * kDetectMaxSide;
constexpr int kSmallSide = 96;
constexpr int kDetectMargin = 16;
// Recognition: crops are scaled to this height and read at least this wide
// (narrower ones padded), as the model was trained; a line read with a mean
// confidence below kMinScore is dropped as noise.
constexpr int kLineHeight = 48;
constexpr int kMinLineWidth = 96;
constexpr float kMinScore = 0.5f;
// Direction: lines are classified at this size; a line is read both ways
// when the classifier is at least this sure it is upside down.
constexpr int kClassifyHeight = 48;
constexpr int kClassifyWidth = 192;
constexpr float kUpsideDown = 0.9f;
// A page whose lines run at least this many degrees off level and off
// upright, agreeing on it at least this well, is straightened and its text
// found again, at most this many times.
constexpr float kStraightenFrom = 10.0f;
constexpr float kTiltAgreement = 0.15f;
// Lines found again on a straightened page agree at least kKeptAgreement of
// as well as before (of kWellAgreed, when they agreed better than that);
// lines more than this many degrees off level may as well run across the
// page's true lines.
constexpr float kWellAgreed = 0.5f;
constexpr float kKeptAgreement = 0.8f;
constexpr float kEitherWay = 30.0f;
// A box this many times as long one way as the other stands across a page of
// rows, or lies across a page of columns.
constexpr double kStanding = 1.5;
// A line standing among rows holds characters set one under the other when,
// cut into its characters, it reads worth at least this share of its reading
// turned on its side.
constexpr float kStackedWorth = 0.8f;
// A column is looked at this many of its widths past each end of its box,
// for what the box left out there (see columnWithEnds).
constexpr float kEndSpare = 1.5f;

// How a line standing among a page's rows is set (see StandingLines).
enum class Standing { No, Upright, Down, Up };

// The reading order of `some` of `boxes`, in indexes into `boxes`.
LineOrder readingOrderOf(const std::vector<cv::RotatedRect> &boxes, const std::vector<std::size_t> &some, TextFlow flow)
{
    std::vector<cv::RotatedRect> chosen;
    for (const std::size_t i : some) chosen.push_back(boxes[i]);
    LineOrder lines = readingOrder(chosen, flow);
    for (auto &line : lines)
        for (auto &i : line) i = some[i];
    return lines;
}

Reading readingOf(const TextPiece &piece)
{
    std::size_t latin = 0, digits = 0;
    for (const char c : piece.text) {
        latin += std::isalpha(static_cast<unsigned char>(c)) != 0;
        digits += std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    return {piece.confidence, codePoints(piece.text).size(), latin, digits};
}
constexpr int kStraightenRounds = 2;
// Line pieces classified per model run.
constexpr std::size_t kClassifyBatch = 6;

std::vector<std::string> loadDictionary(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::vector<std::string> characters;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        characters.push_back(line);
    }
    // The model's last class is a blank, after the dictionary's characters.
    characters.emplace_back(" ");
    return characters;
}

// Writes `bgr` into image `index` of the planar float batch `t` (shape
// {n, 3, rows, width}, zero-filled, so what lies right of it stays padding),
// normalised: (value / 255 - mean) / deviation per channel.
void fillTensor(Tensor &t, std::size_t index, const cv::Mat &bgr, const float mean[3], const float deviation[3])
{
    const std::size_t rows = static_cast<std::size_t>(t.shape[2]), width = static_cast<std::size_t>(t.shape[3]);
    const std::size_t plane = rows * width;
    float *image = t.data.data() + index * 3 * plane;
    for (int y = 0; y < bgr.rows; ++y) {
        const auto *row = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < bgr.cols; ++x)
            for (int c = 0; c < 3; ++c)
                image[c * plane + static_cast<std::size_t>(y) * width + x] = (row[x][c] / 255.0f - mean[c]) / deviation[c];
    }
}

Tensor batchTensor(std::size_t count, int rows, int width)
{
    Tensor t;
    t.shape = {static_cast<std::int64_t>(count), 3, rows, width};
    t.data.assign(count * 3 * static_cast<std::size_t>(rows) * width, 0.0f);
    return t;
}

Tensor toTensor(const cv::Mat &bgr, int width, const float mean[3], const float deviation[3])
{
    Tensor t = batchTensor(1, bgr.rows, width);
    fillTensor(t, 0, bgr, mean, deviation);
    return t;
}

// Mean probability inside the contour the box was found from: a curved or
// slanting line fills only part of its rectangle, whose mean would drop it.
float contourScore(const cv::Mat &probability, const std::vector<cv::Point> &contour)
{
    const cv::Rect bounds = cv::boundingRect(contour) & cv::Rect(0, 0, probability.cols, probability.rows);
    if (bounds.empty()) return 0.0f;
    cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{contour}, cv::Scalar(1), cv::LINE_8, 0,
                 -bounds.tl());
    return static_cast<float>(cv::mean(probability(bounds), mask)[0]);
}

// The mean colour of the picture's outermost rows and columns.
cv::Scalar edgeColour(const cv::Mat &bgr)
{
    const cv::Scalar sum = cv::sum(bgr.row(0)) + cv::sum(bgr.row(bgr.rows - 1)) + cv::sum(bgr.col(0))
                           + cv::sum(bgr.col(bgr.cols - 1));
    return sum / double(2 * (bgr.rows + bgr.cols));
}

// A map of points as a 3 x 3 matrix, so maps can be chained and undone.
cv::Matx33d extended(const cv::Matx23d &map)
{
    return {map(0, 0), map(0, 1), map(0, 2), map(1, 0), map(1, 1), map(1, 2), 0, 0, 1};
}

cv::Matx33d inverse(const cv::Matx23d &map)
{
    return extended(map).inv();
}

// A judge whose direction verdicts on a page's crops were made beforehand, in
// batches; anything else it passes on.
class Classified : public LineJudge {
public:
    Classified(const LineJudge &judge, const std::vector<cv::Mat> &crops, std::vector<float> verdicts)
        : judge_(judge), crops_(crops), verdicts_(std::move(verdicts))
    {
    }
    Reading readLine(const cv::Mat &crop) const override { return judge_.readLine(crop); }
    float upsideDown(const cv::Mat &crop) const override
    {
        for (std::size_t i = 0; i < crops_.size(); ++i)
            if (crops_[i].data == crop.data && crops_[i].size == crop.size) return verdicts_[i];
        return judge_.upsideDown(crop);
    }

private:
    const LineJudge &judge_;
    const std::vector<cv::Mat> &crops_;
    std::vector<float> verdicts_;
};

// f() with its time charged to `stage`.
template <typename F>
auto timed(Stage stage, F &&f)
{
    const StageTimer timer(stage);
    return f();
}

// Calls read(i) for every i below `count`, on up to `threads` threads that
// each take the next index once they are free (lines differ in width, so
// fixed ranges would leave threads idle), their time counted as `stage`. The
// first exception ends the other threads after the index they are on and
// reaches the caller.
template <typename Read>
void onThreads(std::size_t count, int threads, Stage stage, const Read &read)
{
    const std::size_t n = std::min(count, static_cast<std::size_t>(std::max(threads, 1)));
    if (n <= 1) {
        for (std::size_t i = 0; i < count; ++i) read(i);
        return;
    }
    StageShare share(stage);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first;
    std::mutex firstMutex;
    const auto work = [&] {
        const StageShare::Helper helper(share);
        try {
            for (std::size_t i = next++; i < count && !failed; i = next++) read(i);
        } catch (...) {
            const std::lock_guard lock(firstMutex);
            if (!first) first = std::current_exception();
            failed = true;
        }
    };
    {
        // Their destructors wait for the threads, also when one cannot start.
        std::vector<std::future<void>> running;
        for (std::size_t t = 0; t < n; ++t) running.push_back(std::async(std::launch::async, work));
    }
    if (first) std::rethrow_exception(first);
}

} // namespace

PpOcrFiles PpOcrFiles::in(const std::filesystem::path &dir)
{
    return {dir / "libonnxruntime.so.1", dir / "ch_PP-OCRv4_det_infer.onnx",
            dir / "ch_PP-OCRv4_rec_infer.onnx", dir / "ch_ppocr_mobile_v2.0_cls_infer.onnx",
            dir / "ppocr_keys_v1.txt"};
}

std::filesystem::path defaultPpOcrDir()
{
    if (const char *dir = std::getenv("LOCALOCR_MODELS"); dir && *dir) return dir;
    if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return std::filesystem::path(cache) / "molanocr/ppocr";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".cache/molanocr/ppocr";
}

PpOcr::PpOcr(const PpOcrFiles &files)
    : detector_([&] {
          for (const auto &path :
               {files.runtime, files.detector, files.recogniser, files.classifier, files.dictionary})
              if (!std::filesystem::is_regular_file(path))
                  throw std::runtime_error("no " + path.string());
          return OnnxModel(files.runtime, files.detector);
      }()),
      recogniser_(files.runtime, files.recogniser),
      classifier_(files.runtime, files.classifier),
      characters_(loadDictionary(files.dictionary)),
      alphabet_(characters_.begin(), characters_.end())
{
}

namespace {

// The regions of a text probability map, which of them are text, and the
// page's line thickness among those.
struct TextRegions {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<bool> isText;
    float lineThickness = 0;
};

TextRegions textRegions(const cv::Mat &probability)
{
    TextRegions regions;
    cv::findContours(probability > kPixelThreshold, regions.contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    if (regions.contours.size() > kMaxBoxes) regions.contours.resize(kMaxBoxes);
    std::vector<float> thicknesses;
    for (const auto &contour : regions.contours) {
        const cv::RotatedRect box = cv::minAreaRect(contour);
        const float thickness = std::min(box.size.width, box.size.height);
        regions.isText.push_back(thickness >= kMinBoxSide && contourScore(probability, contour) >= kBoxThreshold);
        if (regions.isText.back()) thicknesses.push_back(thickness);
    }
    std::nth_element(thicknesses.begin(), thicknesses.begin() + thicknesses.size() / 2, thicknesses.end());
    regions.lineThickness = thicknesses.empty() ? 0.0f : thicknesses[thicknesses.size() / 2];
    return regions;
}

} // namespace

cv::Mat PpOcr::textProbability(const cv::Mat &resized) const
{
    static constexpr float mean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float deviation[3] = {0.229f, 0.224f, 0.225f};
    const auto look = [&](const cv::Mat &picture) {
        const Tensor map = detector_.run(toTensor(picture, picture.cols, mean, deviation));
        if (map.shape.size() != 4 || map.shape[2] != picture.rows || map.shape[3] != picture.cols)
            throw std::runtime_error("the text detector answered with an unexpected shape");
        return cv::Mat(picture.rows, picture.cols, CV_32F, const_cast<float *>(map.data.data())).clone();
    };
    if (std::max(resized.cols, resized.rows) <= kDetectMaxSide) return look(resized);
    // In tiles, each seen with a margin of its neighbours so that text cut
    // by its edge is judged whole; what the network holds stays a tile's.
    cv::Mat probability(resized.size(), CV_32F);
    const int core = kDetectMaxSide - 2 * kTileMargin;
    const cv::Rect all(cv::Point(), resized.size());
    for (int y = 0; y < resized.rows; y += core)
        for (int x = 0; x < resized.cols; x += core) {
            const cv::Rect seen = cv::Rect(x - kTileMargin, y - kTileMargin, core + 2 * kTileMargin,
                                           core + 2 * kTileMargin) & all;
            const cv::Rect kept = cv::Rect(x, y, core, core) & all;
            look(resized(seen))(kept - seen.tl()).copyTo(probability(kept));
        }
    return probability;
}

std::vector<cv::RotatedRect> PpOcr::detect(const cv::Mat &bgr) const
{
    const StageTimer timer(Stage::Detect);
    double scale = std::min(1.0, double(kDetectMaxSide) / std::max(bgr.cols, bgr.rows));
    // Each side with its margins rounded to a multiple of 32; the picture
    // is stretched a little to fill what the margins leave.
    const int margin = std::min(bgr.cols, bgr.rows) * scale < kSmallSide ? kDetectMargin : 0;
    const auto side = [&scale, margin](int length) {
        const double padded = length * scale + 2 * margin;
        return std::max(32 + 2 * margin, static_cast<int>(std::lround(padded / 32.0)) * 32) - 2 * margin;
    };
    cv::Mat inner, resized, probability;
    const auto lookAt = [&] {
        cv::resize(bgr, inner, cv::Size(side(bgr.cols), side(bgr.rows)));
        cv::copyMakeBorder(inner, resized, margin, margin, margin, margin, cv::BORDER_CONSTANT, edgeColour(bgr));
        probability = textProbability(resized);
    };
    lookAt();
    // Small text on a large picture (a screenshot of a whole desktop) is too
    // small to find once the picture is made small enough to be seen whole:
    // it is looked at again nearer its own size, in tiles.
    if (scale < 1) {
        const float thickness = textRegions(probability).lineThickness;
        if (thickness > 0 && thickness < kSmallText) {
            const double nearer = std::min({1.0, scale * kReadableText / thickness,
                                            std::sqrt(kMostPixels / (double(bgr.cols) * bgr.rows))});
            if (nearer > kRelook * scale) {
                scale = nearer;
                lookAt();
            }
        }
    }
    // The detector misses short light words on a dark page (a value beside
    // its setting in a dark window): such a page is looked at negated too,
    // and that look is taken where the first found no text.
    cv::Mat gray;
    cv::cvtColor(resized, gray, cv::COLOR_BGR2GRAY);
    if (cv::countNonZero(gray < kDark) >= kDarkShare * static_cast<double>(gray.total())) {
        cv::Mat negated;
        cv::bitwise_not(resized, negated);
        const cv::Mat seen = textProbability(negated);
        cv::Mat found;
        cv::dilate(probability > kPixelThreshold, found, cv::Mat(), {-1, -1}, 2);
        seen.copyTo(probability, ~found & (seen > probability));
    }
    const auto [contours, isText, lineThickness] = textRegions(probability);
    const float sx = float(bgr.cols) / inner.cols, sy = float(bgr.rows) / inner.rows;
    std::vector<cv::RotatedRect> boxes;
    // Each box grows by d (area * ratio / perimeter) across its text, and
    // along it at the ends it holds of its line: growing a rectangle's
    // outline by d adds 2d to each side, the rounded corners aside.
    const auto add = [&](const std::vector<cv::Point> &outline, cv::Point2f along, bool start, bool end) {
        const cv::RotatedRect box = cv::minAreaRect(outline);
        const float w = box.size.width, h = box.size.height;
        const float d = w * h * kUnclipRatio / (2 * (w + h));
        cv::Point2f corners[4];
        box.points(corners);
        cv::Point2f u = corners[1] - corners[0], v = corners[2] - corners[1];
        if (cv::norm(u) < cv::norm(v)) std::swap(u, v);
        const float length = static_cast<float>(cv::norm(u)), thickness = static_cast<float>(cv::norm(v));
        if (std::min(length, thickness) + 2 * d < kMinBoxSide + 2) return;
        u /= length;
        v /= thickness;
        if (u.dot(along) < 0) u = -u;
        const float back = length / 2 + (start ? d : 0), ahead = length / 2 + (end ? d : 0), side = thickness / 2 + d;
        const cv::Point2f c = box.center;
        const cv::Point2f grown[4] = {c - u * back - v * side, c + u * ahead - v * side, c + u * ahead + v * side,
                                      c - u * back + v * side};
        // Back to the picture's scale, corner by corner: a rectangle's width
        // may run along either axis, so its sides cannot be scaled alone.
        std::vector<cv::Point2f> scaled;
        for (const auto &corner : grown) scaled.emplace_back((corner.x - margin) * sx, (corner.y - margin) * sy);
        boxes.push_back(cv::minAreaRect(scaled));
    };
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (!isText[i]) continue;
        // A region much thicker than the page's lines holds several lines,
        // or one bending: each line, or each straight piece, has a box.
        if (const auto lines = partedLines(probability, contours[i], kPixelThreshold, lineThickness); !lines.empty()) {
            for (const auto &line : lines)
                if (contourScore(probability, line) >= kBoxThreshold) add(line, {1, 0}, true, true);
        } else if (const auto pieces = bentLinePieces(probability, resized, contours[i], kPixelThreshold);
                   !pieces.empty()) {
            for (const LinePiece &piece : pieces) add(piece.outline, piece.along, piece.start, piece.end);
        } else {
            add(contours[i], {1, 0}, true, true);
        }
    }
    return boxes;
}

TextPiece PpOcr::recognise(const cv::Mat &crop) const
{
    const StageTimer timer(Stage::Recognise);
    const double ratio = double(crop.cols) / crop.rows;
    const int width = std::max(1, static_cast<int>(std::ceil(kLineHeight * ratio)));
    cv::Mat line;
    cv::resize(crop, line, cv::Size(width, kLineHeight));
    static constexpr float half[3] = {0.5f, 0.5f, 0.5f};
    const Tensor out = recogniser_.run(toTensor(line, std::max(width, kMinLineWidth), half, half));
    if (out.shape.size() != 3 || out.shape[2] != static_cast<std::int64_t>(characters_.size()) + 1)
        throw std::runtime_error("the line recogniser's classes do not match its dictionary");

    // Greedy CTC: the likeliest class per step, repeats merged, blanks dropped.
    const std::size_t classes = static_cast<std::size_t>(out.shape[2]);
    // Each step covers an equal slice of the padded line; back in the crop's
    // columns, that slice is this wide.
    const double columns = double(std::max(width, kMinLineWidth)) / out.shape[1] * crop.cols / width;
    TextPiece piece{{}, crop, {}, 0.0f, {}, {}};
    std::size_t previous = 0;
    float confidence = 0.0f;
    int kept = 0;
    for (std::int64_t t = 0; t < out.shape[1]; ++t) {
        const float *p = out.data.data() + static_cast<std::size_t>(t) * classes;
        const std::size_t best = static_cast<std::size_t>(std::max_element(p, p + classes) - p);
        // Steps over the padding right of a narrow line end at its last column.
        const int from = std::min(crop.cols, static_cast<int>(t * columns));
        const int to = std::min(crop.cols, static_cast<int>((t + 1) * columns));
        if (best != 0 && best != previous) {
            piece.text += characters_[best - 1];
            piece.spans.push_back({from, to});
            piece.scores.push_back(p[best]);
            confidence += p[best];
            ++kept;
        } else if (best != 0) {
            piece.spans.back().to = to;
        }
        previous = best;
    }
    piece.confidence = kept == 0 ? 0.0f : confidence / kept;
    if (piece.confidence < kMinScore) piece.text.clear();
    return piece;
}

bool PpOcr::readsStacked(const cv::Mat &turned, const TextPiece &reading) const
{
    cv::Mat column;
    cv::rotate(turned, column, cv::ROTATE_90_CLOCKWISE);
    const TextPiece stacked = recognise(columnAsRow(column));
    return readingOf(stacked).worth() >= kStackedWorth * readingOf(reading).worth();
}

Reading PpOcr::readLine(const cv::Mat &crop) const
{
    return readingOf(recognise(crop));
}

float PpOcr::upsideDown(const cv::Mat &line) const
{
    return upsideDownAll({line}, [] {}).front();
}

std::vector<float> PpOcr::upsideDownAll(const std::vector<cv::Mat> &lines,
                                        const std::function<void()> &checkStop) const
{
    // A line longer than the classifier's window is judged on three pieces of
    // it (its start, middle and end) at their own scale: squeezed whole into
    // the window, a long line's letters are too thin to tell, and upright
    // lines were taken for upside down ones and read twice.
    std::vector<cv::Mat> pieces;
    std::vector<std::size_t> owner;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const cv::Mat &line = lines[i];
        if (line.empty()) continue;
        const int window = line.rows * kClassifyWidth / kClassifyHeight;
        if (line.cols <= window) {
            pieces.push_back(line);
            owner.push_back(i);
            continue;
        }
        for (const int x : {0, (line.cols - window) / 2, line.cols - window}) {
            pieces.push_back(line.colRange(x, x + window));
            owner.push_back(i);
        }
    }
    std::vector<float> sum(lines.size(), 0.0f);
    std::vector<int> count(lines.size(), 0);
    for (std::size_t first = 0; first < pieces.size(); first += kClassifyBatch) {
        const std::size_t n = std::min(pieces.size() - first, kClassifyBatch);
        checkStop();
        const StageTimer timer(Stage::Classify);
        static constexpr float half[3] = {0.5f, 0.5f, 0.5f};
        Tensor in = batchTensor(n, kClassifyHeight, kClassifyWidth);
        for (std::size_t b = 0; b < n; ++b) {
            const cv::Mat &piece = pieces[first + b];
            const double ratio = double(piece.cols) / piece.rows;
            const int width = std::clamp(static_cast<int>(std::ceil(kClassifyHeight * ratio)), 1, kClassifyWidth);
            cv::Mat scaled;
            cv::resize(piece, scaled, cv::Size(width, kClassifyHeight));
            fillTensor(in, b, scaled, half, half);
        }
        const Tensor out = classifier_.run(in);
        if (out.data.size() != 2 * n) throw std::runtime_error("the direction classifier answered with an unexpected shape");
        for (std::size_t b = 0; b < n; ++b) {
            // Probabilities already; a softmax keeps the comparison sound otherwise.
            const float a = out.data[2 * b], d = out.data[2 * b + 1];
            sum[owner[first + b]] += a >= 0 && d >= 0 && std::abs(a + d - 1) < 1e-3f ? d : 1.0f / (1.0f + std::exp(a - d));
            ++count[owner[first + b]];
        }
    }
    std::vector<float> verdicts(lines.size(), 0.0f);
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (count[i] > 0) verdicts[i] = sum[i] / float(count[i]);
    return verdicts;
}

std::vector<TextRow> PpOcr::readColumns(const cv::Mat &page, const std::vector<cv::RotatedRect> &boxes,
                                        const cv::Matx23d &toPicture, cv::Size picture,
                                        const std::function<void()> &checkStop, int threads) const
{
    // Each column is read whole, its boxes joined, so a "。" found as a box
    // of its own reads as the mark that ends its column. Lines lying across
    // the page (a headline, a page number) are read as rows, box by box;
    // a box lying inside a column (一 found alone, a piece of a character)
    // is part of it.
    std::vector<bool> lies(boxes.size());
    const LineOrder order = timed(Stage::Layout, [&] {
        std::vector<std::size_t> standing, lying;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const cv::Rect2f bounds = boxes[i].boundingRect2f();
            lies[i] = bounds.width >= kStanding * bounds.height;
            (lies[i] ? lying : standing).push_back(i);
        }
        LineOrder columns = readingOrderOf(boxes, standing, TextFlow::Down);
        std::vector<std::size_t> rows;
        for (const std::size_t i : lying) {
            const auto within = std::find_if(columns.begin(), columns.end(), [&](const auto &column) {
                cv::Rect2f bounds = boxes[column.front()].boundingRect2f();
                for (const std::size_t k : column) bounds |= boxes[k].boundingRect2f();
                return bounds.contains(boxes[i].center);
            });
            if (within != columns.end()) within->push_back(i);
            else rows.push_back(i);
        }
        return withLyingLines(std::move(columns), readingOrderOf(boxes, rows, TextFlow::Across), boxes);
    });
    std::vector<cv::Mat> crops;
    std::vector<cv::Rect> found;
    std::vector<std::size_t> lineOf; // the line each crop is a piece of
    const auto add = [&](const std::vector<std::size_t> &some, std::size_t line) {
        std::vector<cv::Point2f> corners;
        for (const std::size_t i : some) {
            cv::Point2f p[4];
            boxes[i].points(p);
            corners.insert(corners.end(), p, p + 4);
        }
        cv::RotatedRect box = cv::minAreaRect(corners);
        cv::Mat crop = standingCropOf(page, box);
        if (crop.empty()) return;
        if (crop.rows >= crop.cols) {
            const int spare = cvRound(kEndSpare * crop.cols);
            (box.size.height >= box.size.width ? box.size.height : box.size.width) += 2.0f * spare;
            crop = columnAsRow(columnWithEnds(standingCropOf(page, box), spare));
        }
        crops.push_back(crop);
        std::vector<cv::Point2f> inPicture;
        cv::transform(corners, inPicture, toPicture);
        found.push_back(cv::boundingRect(inPicture) & cv::Rect(cv::Point(), picture));
        lineOf.push_back(line);
    };
    for (std::size_t l = 0; l < order.size(); ++l) {
        if (lies[order[l].front()])
            for (const std::size_t i : order[l]) add({i}, l);
        else
            add(order[l], l);
    }
    std::vector<TextPiece> pieces(crops.size());
    onThreads(crops.size(), threads, Stage::Recognise, [&](std::size_t i) {
        checkStop();
        pieces[i] = recognise(crops[i]);
    });
    std::vector<TextRow> rows;
    std::optional<std::size_t> last; // the line of the last row begun
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].text.empty()) continue;
        pieces[i].box = found[i];
        if (lineOf[i] != last) rows.emplace_back();
        last = lineOf[i];
        rows.back().push_back(std::move(pieces[i]));
    }
    return rows;
}

cv::Matx33d PpOcr::straightenPage(cv::Mat &page, std::vector<cv::RotatedRect> &boxes,
                                  const std::function<void()> &checkStop) const
{
    cv::Matx33d toPage = cv::Matx33d::eye();
    // The detector breaks lines running at a slant into pieces, which then
    // read twice where they overlap, or finds only their characters: a page
    // whose lines run well off level and off upright is turned until its
    // rows are level, and its text is found again; kept when the lines found
    // then run level or upright. The rows may be a table's columns, or the
    // lines found again may run another way: the other way is tried as well.
    for (int round = 0; round < kStraightenRounds; ++round) {
        const Tilt tilt = pageTilt(boxes);
        const float offAxis = tilt.degrees - 90 * std::round(tilt.degrees / 90);
        if (tilt.agreement < kTiltAgreement || std::abs(offAxis) < kStraightenFrom) break;
        // The rows level first: a page whose lines stand upright is left to
        // the quarter-turn decision, which short lines (a receipt's) can
        // mislead.
        std::vector<float> turns = {tilt.degrees};
        if (std::abs(tilt.degrees) > kEitherWay) turns.push_back(tilt.degrees - std::copysign(90.0f, tilt.degrees));
        bool straightened = false;
        for (const float degrees : turns) {
            Straightened straight =
                timed(Stage::Orientation, [&] { return straighten(page, boxes, degrees, edgeColour(page)); });
            checkStop();
            std::vector<cv::RotatedRect> again = detect(straight.page);
            // Kept when the lines found now run level or upright (within
            // kStraightenFrom, or at least halfway there: the next round
            // takes out the rest; upright ones are turned by the quarter-turn
            // decision), and agree on it about as well as before (or well
            // enough).
            const Tilt now = pageTilt(again);
            const float left = std::abs(now.degrees - 90 * std::round(now.degrees / 90));
            if ((left >= kStraightenFrom && left > std::abs(degrees) / 2)
                || now.agreement < kKeptAgreement * std::min(tilt.agreement, kWellAgreed))
                continue;
            page = straight.page;
            boxes = std::move(again);
            toPage = toPage * extended(straight.toPage);
            straightened = true;
            break;
        }
        if (!straightened) break;
    }
    return toPage;
}

std::vector<TextRow> PpOcr::read(const cv::Mat &bgr, const std::function<bool()> &stop,
                                 const std::function<int()> &threads) const
{
    const std::function<void()> checkStop = [&stop] {
        if (stop && stop()) throw RecognitionStopped();
    };
    checkStop();
    cv::Mat page = bgr;
    std::vector<cv::RotatedRect> boxes = detect(page);
    // From the page as it comes to lie back to the picture as given.
    cv::Matx33d toPicture = straightenPage(page, boxes, checkStop);
    const Upright upright = timed(Stage::Orientation, [&] { return turnUpright(page, boxes, *this, checkStop); });
    // A page just turned by `turn` from `before` (its size then) maps back to
    // the picture through the turn, and has its text found again: the
    // detector finds lines best the way up it learnt them (on its side,
    // "December 2026" came in pieces that overlapped, and read "Dececerember").
    const auto foundAgainTurned = [&](cv::Size before, int turn) {
        toPicture = toPicture * inverse(turnMap(before, turn));
        checkStop();
        boxes = detect(page);
    };
    if (upright.turn)
        foundAgainTurned(*upright.turn == cv::ROTATE_180 ? page.size() : cv::Size(page.rows, page.cols),
                         *upright.turn);
    if (upright.flow == TextFlow::Down)
        return readColumns(page, boxes, cv::Matx23d(toPicture.val), bgr.size(), checkStop, threads ? threads() : 1);
    // Where each box is in the picture as given.
    std::vector<cv::Rect> found; // where each box is in the picture as given
    std::vector<cv::Mat> crops;
    std::vector<bool> standing; // lines set upright among the rows
    const auto cropAll = [&] {
        found.clear();
        crops.clear();
        standing.clear();
        for (const auto &box : boxes) {
            found.push_back(mappedBounds(box, cv::Matx23d(toPicture.val)) & cv::Rect(0, 0, bgr.cols, bgr.rows));
            cv::Mat crop = cropOf(page, box);
            // A box much taller than wide on a page read across is a line
            // standing among the rows: turned so that one running downwards
            // reads across.
            standing.push_back(!crop.empty() && crop.rows >= kStanding * crop.cols);
            if (standing.back()) cv::rotate(crop, crop, cv::ROTATE_90_COUNTERCLOCKWISE);
            crops.push_back(crop);
        }
    };
    cropAll();

    // Upside down: the whole page when most of its text says so, else single
    // lines the classifier is sure of.
    UpsideDown verdict = timed(Stage::Orientation, [&] {
        return judgeUpsideDown(crops, Classified(*this, crops, upsideDownAll(crops, checkStop)), checkStop);
    });
    std::vector<float> &flipped = verdict.lines;
    if (verdict.page) {
        const cv::Size before = page.size();
        turnPage(page, boxes, cv::ROTATE_180);
        foundAgainTurned(before, cv::ROTATE_180);
        cropAll();
        flipped = timed(Stage::Orientation, [&] { return upsideDownAll(crops, checkStop); });
    }

    // A page of columns lying on its side reads as rows of characters on
    // their sides: its lines' marks tell, and their readings confirm below.
    std::vector<std::size_t> lying; // the crops of lines lying across
    std::vector<cv::Mat> lyingLines;
    for (std::size_t i = 0; i < crops.size(); ++i)
        if (!standing[i] && !crops[i].empty()) {
            lying.push_back(i);
            lyingLines.push_back(crops[i]);
        }
    const std::optional<int> onItsSide =
        upright.turn ? std::nullopt : timed(Stage::Orientation, [&] { return columnMarksOnTheirSide(lyingLines); });

    // Every box is read first, and only those that read as text are laid
    // out: a speck of noise in a gutter would otherwise join the columns
    // beside it into rows.
    std::vector<TextPiece> readings(crops.size());
    std::vector<Standing> stands(crops.size(), Standing::No);
    onThreads(crops.size(), threads ? threads() : 1, Stage::Recognise, [&](std::size_t i) {
        if (crops[i].empty()) return;
        checkStop();
        TextPiece piece = recognise(crops[i]);
        bool turnedBack = false;
        if (flipped[i] > kUpsideDown) {
            // The classifier errs on short crops: the likelier reading wins.
            cv::Mat turned;
            cv::rotate(crops[i], turned, cv::ROTATE_180);
            TextPiece other = recognise(turned);
            turnedBack = other.confidence > piece.confidence;
            if (turnedBack) piece = std::move(other);
        }
        bool standsUp = standing[i] && !piece.text.empty();
        if (standsUp && codePoints(piece.text).size() == 1) {
            // A character alone (a digit of a grid) is no line standing:
            // it reads as it stands.
            cv::Mat asItStands;
            cv::rotate(crops[i], asItStands, cv::ROTATE_90_CLOCKWISE);
            if (TextPiece upright = recognise(asItStands); !upright.text.empty()) {
                piece = std::move(upright);
                standsUp = false;
            }
        }
        if (standsUp)
            stands[i] = turnedBack ? Standing::Up : readsStacked(crops[i], piece) ? Standing::Upright : Standing::Down;
        readings[i] = std::move(piece);
    });
    if (onItsSide) {
        std::vector<Reading> asTheyLie;
        for (const std::size_t i : lying) asTheyLie.push_back(readingOf(readings[i]));
        if (timed(Stage::Orientation, [&] { return readAsColumnsStanding(lyingLines, asTheyLie, *onItsSide, *this); })) {
            // Turned to stand, it is read as columns.
            const cv::Size before = page.size();
            turnPage(page, boxes, *onItsSide);
            foundAgainTurned(before, *onItsSide);
            return readColumns(page, boxes, cv::Matx23d(toPicture.val), bgr.size(), checkStop,
                               threads ? threads() : 1);
        }
    }
    std::vector<TextPiece> pieces;
    std::vector<cv::RotatedRect> kept;
    std::vector<std::size_t> across; // indexes into kept
    StandingLines standingLines;
    for (std::size_t i = 0; i < crops.size(); ++i) {
        TextPiece &piece = readings[i];
        if (piece.text.empty()) continue;
        piece.box = found[i];
        pieces.push_back(std::move(piece));
        switch (stands[i]) {
        case Standing::No: across.push_back(kept.size()); break;
        case Standing::Upright: standingLines.upright.push_back(kept.size()); break;
        case Standing::Down: standingLines.down.push_back(kept.size()); break;
        case Standing::Up: standingLines.up.push_back(kept.size()); break;
        }
        kept.push_back(boxes[i]);
    }
    // The rows are laid out on their own, and each line standing among them
    // is read as a column beside them (or after them) rather than joined to
    // a row.
    const LineOrder order = timed(Stage::Layout, [&] {
        return withStandingLines(readingOrderOf(kept, across, TextFlow::Across), kept, page.size(), standingLines);
    });
    std::vector<TextRow> rows;
    for (const auto &line : order) {
        TextRow row;
        for (const std::size_t i : line) row.push_back(std::move(pieces[i]));
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace localocr
