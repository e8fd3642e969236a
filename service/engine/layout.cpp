#include "service/engine/layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace localocr {

namespace {

// A gap at least this many line heights wide may part two columns.
constexpr float kGutter = 0.8f;
// Lines of running text are long: a column whose boxes are shorter than this
// many line heights (in the median) holds cells of a table, read across.
constexpr float kTextLineAspect = 5.0f;
// A block is read as columns when each of them has at least this many lines:
// a row or two pairing labels with values (a dialog, a form) read across.
constexpr std::size_t kColumnLines = 3;
// Lines of a column of text lie closer than this many line heights apart,
// on average.
constexpr float kSparse = 3.0f;
// A box joins a row when it covers at least this share of the thinner of
// itself and a row member no thicker than kRowThickness times itself.
constexpr float kRowOverlap = 0.5f;
constexpr float kRowThickness = 1.5f;
// A box thinner than this share of the page's line height is a mark.
constexpr float kMark = 0.6f;

// A box in the frame where lines run along x: its centre, its extent along
// the text and across it, and the angle the text runs at.
struct Line {
    cv::Point2f centre;
    float length, thickness, angle;
};

Line lineOf(const cv::RotatedRect &box, TextFlow flow)
{
    cv::Point2f p[4];
    box.points(p);
    if (flow == TextFlow::Down)
        // Columns right to left become rows top to bottom.
        for (auto &q : p) q = cv::Point2f(q.y, -q.x);
    cv::Point2f along = p[1] - p[0], across = p[2] - p[1];
    if (std::abs(along.x) < std::abs(along.y)) std::swap(along, across);
    if (along.x < 0) along = -along;
    const cv::Point2f centre = (p[0] + p[2]) * 0.5f;
    return {centre, static_cast<float>(cv::norm(along)), static_cast<float>(cv::norm(across)),
            std::atan2(along.y, along.x)};
}

float median(std::vector<float> values)
{
    if (values.empty()) return 0.0f;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

using Indexes = std::vector<std::size_t>;

class Layout {
public:
    explicit Layout(std::vector<Line> lines) : lines_(std::move(lines))
    {
        std::vector<float> angles, thicknesses;
        for (const Line &l : lines_) {
            thicknesses.push_back(l.thickness);
            if (l.length >= 2 * l.thickness) angles.push_back(l.angle);
        }
        lineHeight_ = std::max(1.0f, median(thicknesses));
        // The page's tilt, from the lines that show it clearly.
        const float skew = median(angles);
        const float c = std::cos(skew), s = std::sin(skew);
        for (const Line &l : lines_) {
            const cv::Point2f centre(c * l.centre.x + s * l.centre.y, -s * l.centre.x + c * l.centre.y);
            const float a = l.angle - skew;
            const float w = l.length * std::abs(std::cos(a)) + l.thickness * std::abs(std::sin(a));
            const float h = l.length * std::abs(std::sin(a)) + l.thickness * std::abs(std::cos(a));
            upright_.emplace_back(centre.x - w / 2, centre.y - h / 2, w, h);
        }
    }

    LineOrder order()
    {
        Indexes all(lines_.size());
        std::iota(all.begin(), all.end(), 0);
        LineOrder out;
        cut(all, out);
        return out;
    }

private:
    // Free stretches along one axis that no box covers, as (from, to).
    std::vector<std::pair<float, float>> gaps(const Indexes &set, bool alongX, float minWidth) const
    {
        std::vector<std::pair<float, float>> spans;
        for (const std::size_t i : set) {
            const cv::Rect2f &r = upright_[i];
            spans.emplace_back(alongX ? r.x : r.y, alongX ? r.x + r.width : r.y + r.height);
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<float, float>> out;
        float reach = spans.empty() ? 0 : spans.front().second;
        for (const auto &[from, to] : spans) {
            if (from - reach >= minWidth) out.emplace_back(reach, from);
            reach = std::max(reach, to);
        }
        return out;
    }

    // `set` parted at the given stretches (sorted), along x or y.
    std::vector<Indexes> parts(const Indexes &set, const std::vector<std::pair<float, float>> &at,
                               bool alongX) const
    {
        std::vector<Indexes> out(at.size() + 1);
        for (const std::size_t i : set) {
            const cv::Rect2f &r = upright_[i];
            const float start = alongX ? r.x : r.y;
            std::size_t k = 0;
            while (k < at.size() && start >= at[k].second) ++k;
            out[k].push_back(i);
        }
        return out;
    }

    // Columns of running text side by side: every part made of `lines` long
    // lines or more, set close under each other.
    bool textColumns(const std::vector<Indexes> &columns, std::size_t lines) const
    {
        for (const Indexes &column : columns) {
            std::vector<float> aspects;
            float top = 1e30f, bottom = -1e30f;
            for (const std::size_t i : column) {
                aspects.push_back(upright_[i].width / std::max(1.0f, upright_[i].height));
                top = std::min(top, upright_[i].y);
                bottom = std::max(bottom, upright_[i].y + upright_[i].height);
            }
            if (median(aspects) < kTextLineAspect) return false;
            // Running text is set line under line; a few lines far apart
            // beside a column are values beside their labels.
            if (column.size() >= 2 && bottom - top > kSparse * lineHeight_ * column.size()) return false;
            if (column.size() < lines || bottom - top <= (lines - 0.5f) * lineHeight_) return false;
        }
        return true;
    }

    // The columns `set` parts into, or nothing when it is not columns of text
    // with at least `lines` lines in each of them.
    std::vector<Indexes> columns(const Indexes &set, std::size_t lines) const
    {
        auto gutters = gaps(set, true, kGutter * lineHeight_);
        if (gutters.empty()) return {};
        auto split = parts(set, gutters, true);
        if (textColumns(split, lines)) return split;
        if (gutters.size() > 1) {
            // Perhaps only the widest gap parts text columns (a list's
            // numbers, say, stand apart by a narrower one).
            const auto widest = *std::max_element(gutters.begin(), gutters.end(), [](auto a, auto b) {
                return a.second - a.first < b.second - b.first;
            });
            split = parts(set, {widest}, true);
            if (textColumns(split, lines)) return split;
        }
        return {};
    }

    void cut(const Indexes &set, LineOrder &out) const
    {
        if (set.size() <= 1) {
            if (!set.empty()) out.push_back(set);
            return;
        }
        const auto bands = parts(set, gaps(set, false, 0.0f), false);
        // Bands that together are columns of text stay together, so the
        // lines of side-by-side columns are not read across; a band that
        // bridges the columns' gutters (a title over them) stands apart.
        std::vector<Indexes> blocks;
        for (const Indexes &band : bands) {
            if (!blocks.empty()) {
                Indexes joined = blocks.back();
                joined.insert(joined.end(), band.begin(), band.end());
                if (gutterCount(joined) == gutterCount(blocks.back()) && !columns(joined, 2).empty()) {
                    blocks.back() = std::move(joined);
                    continue;
                }
            }
            blocks.push_back(band);
        }
        if (blocks.size() > 1) {
            for (const Indexes &block : blocks) cut(block, out);
        } else if (const auto split = columns(set, kColumnLines); !split.empty()) {
            for (const Indexes &column : split) cut(column, out);
        } else {
            rows(set, out);
        }
    }

    std::size_t gutterCount(const Indexes &set) const
    {
        return gaps(set, true, kGutter * lineHeight_).size();
    }

    // How much of the thinner of `a` and `b` their extents across b's text
    // share, measured in b's own frame.
    float overlap(const Line &a, const Line &b) const
    {
        const cv::Point2f normal(-std::sin(b.angle), std::cos(b.angle));
        const float d = (a.centre - b.centre).dot(normal);
        const float turn = a.angle - b.angle;
        const float ha = (a.length * std::abs(std::sin(turn)) + a.thickness * std::abs(std::cos(turn))) / 2;
        const float hb = b.thickness / 2;
        const float shared = std::min(d + ha, hb) - std::max(d - ha, -hb);
        return shared / std::max(1e-3f, 2 * std::min(ha, hb));
    }

    // A block read row by row.
    void rows(Indexes set, LineOrder &out) const
    {
        std::sort(set.begin(), set.end(), [&](auto a, auto b) {
            return upright_[a].y + upright_[a].height / 2 < upright_[b].y + upright_[b].height / 2;
        });
        LineOrder found;
        for (const std::size_t i : set) {
            float best = kRowOverlap;
            std::size_t chosen = found.size();
            for (std::size_t r = 0; r < found.size(); ++r)
                for (const std::size_t m : found[r]) {
                    // A much thicker member (a tall box beside a label)
                    // does not pull the lines it spans into its row; a
                    // small mark (a "。" found alone) still joins it.
                    if (lines_[m].thickness > kRowThickness * lines_[i].thickness
                        && lines_[i].thickness >= kMark * lineHeight_)
                        continue;
                    const float share = overlap(lines_[i], lines_[m]);
                    if (share >= best) {
                        best = share;
                        chosen = r;
                    }
                }
            if (chosen == found.size()) found.emplace_back();
            found[chosen].push_back(i);
        }
        for (auto &row : found) {
            std::sort(row.begin(), row.end(), [&](auto a, auto b) { return upright_[a].x < upright_[b].x; });
            out.push_back(std::move(row));
        }
    }

    std::vector<Line> lines_;
    std::vector<cv::Rect2f> upright_; // each box's bounds with the page's tilt taken out
    float lineHeight_ = 1.0f;
};

} // namespace

LineOrder readingOrder(const std::vector<cv::RotatedRect> &boxes, TextFlow flow)
{
    std::vector<Line> lines;
    for (const auto &box : boxes) lines.push_back(lineOf(box, flow));
    return Layout(std::move(lines)).order();
}

} // namespace localocr
