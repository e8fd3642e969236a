#include "service/engine/layout.h"

#include <algorithm>
#include <cmath>
#include <iterator>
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
// A box lies along another's middle when their middles are less than this
// share of the thicker one's thickness apart across the text.
constexpr float kMiddle = 0.15f;
// A box thinner than this share of the page's line height is a mark.
constexpr float kMark = 0.6f;
// At least one box in this many of a column of text is a long line.
constexpr std::size_t kTextShare = 4;
// Columns of a page are set to one width, give or take this share.
constexpr float kEvenColumns = 1.5f;
// Boxes across a gutter are one in this many of a block at most.
constexpr std::size_t kFewBridges = 8;
// Lines this far off the page's skew (radians) still run along its rows.
constexpr float kOwnSlope = static_cast<float>(10 * CV_PI / 180);
// A box may lean by this share of its thickness over its length and still
// hold the same text: its angle is no surer than that.
constexpr float kSlopeNoise = 0.25f;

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
        skew_ = median(angles);
        const float skew = skew_;
        const float c = std::cos(skew), s = std::sin(skew);
        for (const Line &l : lines_) {
            const cv::Point2f centre(c * l.centre.x + s * l.centre.y, -s * l.centre.x + c * l.centre.y);
            const float a = l.angle - skew;
            const float w = l.length * std::abs(std::cos(a)) + l.thickness * std::abs(std::sin(a));
            const float h = l.length * std::abs(std::sin(a)) + l.thickness * std::abs(std::cos(a));
            upright_.emplace_back(centre.x - w / 2, centre.y - h / 2, w, h);
            // A line near the page's skew spans only its own thickness
            // across its rows: the lines of a page photographed from its
            // side fan out, and their slopes, taken as height, would join
            // every row into one band.
            const float rowSpan = std::abs(a) < kOwnSlope ? l.thickness : h;
            across_.emplace_back(centre.y - rowSpan / 2, centre.y + rowSpan / 2);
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
    // Free stretches across the page that no box covers, as (from, to).
    std::vector<std::pair<float, float>> gaps(const Indexes &set, float minWidth) const
    {
        std::vector<std::pair<float, float>> spans;
        for (const std::size_t i : set) spans.emplace_back(upright_[i].x, upright_[i].x + upright_[i].width);
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<float, float>> out;
        float reach = spans.empty() ? 0 : spans.front().second;
        for (const auto &[from, to] : spans) {
            if (from - reach >= minWidth) out.emplace_back(reach, from);
            reach = std::max(reach, to);
        }
        return out;
    }

    // `set` parted at the given stretches across the page (sorted).
    std::vector<Indexes> parts(const Indexes &set, const std::vector<std::pair<float, float>> &at) const
    {
        std::vector<Indexes> out(at.size() + 1);
        for (const std::size_t i : set) {
            std::size_t k = 0;
            while (k < at.size() && upright_[i].x >= at[k].second) ++k;
            out[k].push_back(i);
        }
        return out;
    }

    // Columns of running text side by side: in every part, `lines` long lines
    // or more set close under each other, and at least a share of its boxes
    // (a table or a figure's labels may sit in a column between them).
    bool textColumns(const std::vector<Indexes> &columns, std::size_t lines) const
    {
        for (const Indexes &column : columns) {
            std::size_t count = 0;
            float top = 1e30f, bottom = -1e30f;
            for (const std::size_t i : column) {
                if (upright_[i].width < kTextLineAspect * std::max(1.0f, upright_[i].height)) continue;
                ++count;
                top = std::min(top, upright_[i].y);
                bottom = std::max(bottom, upright_[i].y + upright_[i].height);
            }
            if (count == 0 || count * kTextShare < column.size()) return false;
            // Running text is set line under line; a few lines far apart
            // beside a column are values beside their labels.
            if (count >= 2 && bottom - top > kSparse * lineHeight_ * count) return false;
            if (count < lines || bottom - top <= (lines - 0.5f) * lineHeight_) return false;
        }
        return true;
    }

    // The columns `set` parts into, or nothing when it is not columns of text
    // with at least `lines` lines in each of them.
    std::vector<Indexes> columns(const Indexes &set, std::size_t lines) const
    {
        return columnsAt(set, gaps(set, kGutter * lineHeight_), lines);
    }

    // The same at the given gutters: all of them, or else the widest alone
    // (a list's numbers, a table's cells in a column stand apart by others).
    std::vector<Indexes> columnsAt(const Indexes &set, std::vector<std::pair<float, float>> gutters,
                                   std::size_t lines) const
    {
        if (gutters.empty()) return {};
        auto split = parts(set, gutters);
        if (textColumns(split, lines)) return split;
        if (gutters.size() > 1) {
            const auto widest = *std::max_element(gutters.begin(), gutters.end(), [](auto a, auto b) {
                return a.second - a.first < b.second - b.first;
            });
            split = parts(set, {widest});
            if (textColumns(split, lines)) return split;
        }
        return {};
    }

    // Whether `columns` are about as wide as each other.
    bool evenWidths(const std::vector<Indexes> &columns) const
    {
        float narrowest = 1e30f, widest = 0;
        for (const Indexes &column : columns) {
            float from = 1e30f, to = -1e30f;
            for (const std::size_t i : column) {
                from = std::min(from, upright_[i].x);
                to = std::max(to, upright_[i].x + upright_[i].width);
            }
            narrowest = std::min(narrowest, to - from);
            widest = std::max(widest, to - from);
        }
        return widest <= kEvenColumns * narrowest;
    }

    // The gutters of `joined` that lie where `block`'s do, one for each of
    // them, or nothing when a box of `joined` bridges one.
    std::vector<std::pair<float, float>> keptGutters(const Indexes &block, const Indexes &joined) const
    {
        const auto before = gaps(block, kGutter * lineHeight_), after = gaps(joined, kGutter * lineHeight_);
        std::vector<std::pair<float, float>> kept;
        for (const auto &[from, to] : before) {
            const auto same = std::find_if(after.begin(), after.end(),
                                           [&](const auto &g) { return g.first < to && g.second > from; });
            if (same == after.end()) return {};
            kept.push_back(*same);
        }
        return kept;
    }

    // Boxes across the gutter of two columns of text that run on past them
    // on both sides (a caption under a picture set between the columns,
    // specks of the picture): few, and narrower than the lines beside them.
    Indexes bridges(const Indexes &set) const
    {
        if (set.size() < 2 * kColumnLines + 1) return {};
        const std::size_t most = std::max<std::size_t>(2, set.size() / kFewBridges);
        std::vector<std::pair<float, int>> edges; // x, +1 where a box starts, -1 where it ends
        for (const std::size_t i : set) {
            edges.emplace_back(upright_[i].x, 1);
            edges.emplace_back(upright_[i].x + upright_[i].width, -1);
        }
        std::sort(edges.begin(), edges.end());
        // Stretches covered by at most `few` boxes, the fewest first, inside
        // the block's extent and wide enough to part columns.
        for (int few = 1; few <= static_cast<int>(most); ++few) {
            int covering = 0;
            float from = 0;
            bool opened = false;
            for (const auto &[x, step] : edges) {
                const bool thin = covering <= few;
                covering += step;
                if (thin == (covering <= few)) continue;
                if (!thin) {
                    from = x;
                    opened = true;
                } else if (opened && x - from >= kGutter * lineHeight_) {
                    const Indexes across = crossing(set, from, x);
                    if (!across.empty() && flowPast(set, across, from, x)) return across;
                }
            }
        }
        return {};
    }

    Indexes crossing(const Indexes &set, float from, float to) const
    {
        Indexes out;
        for (const std::size_t i : set)
            if (upright_[i].x < to && upright_[i].x + upright_[i].width > from) out.push_back(i);
        return out;
    }

    // Whether columns of text run beside `across` on both sides of the
    // stretch (from, to), in lines longer than any of it.
    bool flowPast(const Indexes &set, const Indexes &across, float from, float to) const
    {
        float top = 1e30f, bottom = -1e30f, widest = 0;
        for (const std::size_t i : across) {
            top = std::min(top, upright_[i].y);
            bottom = std::max(bottom, upright_[i].y + upright_[i].height);
            widest = std::max(widest, upright_[i].width);
        }
        // A caption of a line or two still has lines of text beside it.
        top -= kColumnLines * lineHeight_;
        bottom += kColumnLines * lineHeight_;
        std::vector<Indexes> sides(2);
        for (const std::size_t i : set) {
            const cv::Rect2f &r = upright_[i];
            const float middle = r.y + r.height / 2;
            if (middle < top || middle > bottom) continue;
            if (r.x + r.width <= from) sides[0].push_back(i);
            else if (r.x >= to) sides[1].push_back(i);
        }
        if (!textColumns(sides, kColumnLines)) return false;
        for (const Indexes &side : sides) {
            std::vector<float> widths;
            for (const std::size_t i : side) widths.push_back(upright_[i].width);
            if (median(widths) <= widest) return false;
        }
        return true;
    }

    void cut(const Indexes &set, LineOrder &out) const
    {
        if (set.size() <= 1) {
            if (!set.empty()) out.push_back(set);
            return;
        }
        // What lies across the columns' gutter is read after them, so their
        // lines are neither read across it nor cut short at it.
        if (const Indexes across = bridges(set); !across.empty()) {
            Indexes rest;
            std::copy_if(set.begin(), set.end(), std::back_inserter(rest), [&](std::size_t i) {
                return std::find(across.begin(), across.end(), i) == across.end();
            });
            cut(rest, out);
            cut(across, out);
            return;
        }
        // Columns of one width from top to bottom, whatever they hold (a
        // table, a figure's labels), are read one after the other; a title
        // over some of them makes one part wider than the rest.
        if (const auto split = columns(set, kColumnLines); !split.empty() && evenWidths(split)) {
            for (const Indexes &column : split) cut(column, out);
            return;
        }
        const auto bands = bandsOf(set);
        // Bands that together are columns of text stay together, so the
        // lines of side-by-side columns are not read across; a band that
        // bridges the columns' gutters (a title over them) stands apart.
        std::vector<Indexes> blocks;
        for (const Indexes &band : bands) {
            if (!blocks.empty()) {
                Indexes joined = blocks.back();
                joined.insert(joined.end(), band.begin(), band.end());
                if (!columnsAt(joined, keptGutters(blocks.back(), joined), 2).empty()) {
                    blocks.back() = std::move(joined);
                    continue;
                }
            }
            blocks.push_back(band);
        }
        if (blocks.size() > 1) {
            for (const Indexes &block : blocks) cut(block, out);
        } else {
            rows(set, out);
        }
    }

    // `set` parted into bands down the page that no row crosses, top first:
    // rows rather than boxes, since the pieces of a line bent near a book's
    // spine lie at different heights, and a box's own slope is no height
    // (see across_).
    std::vector<Indexes> bandsOf(const Indexes &set) const
    {
        LineOrder found;
        rows(set, found);
        std::vector<std::pair<float, float>> spans; // each row's extent down the page
        for (const Indexes &row : found) {
            float top = 1e30f, bottom = -1e30f;
            for (const std::size_t i : row) {
                top = std::min(top, across_[i].first);
                bottom = std::max(bottom, across_[i].second);
            }
            spans.emplace_back(top, bottom);
        }
        std::vector<std::size_t> byTop(found.size());
        std::iota(byTop.begin(), byTop.end(), 0);
        std::sort(byTop.begin(), byTop.end(), [&](auto a, auto b) { return spans[a].first < spans[b].first; });
        std::vector<Indexes> bands;
        float reach = -1e30f;
        for (const std::size_t r : byTop) {
            if (bands.empty() || spans[r].first >= reach) bands.emplace_back();
            bands.back().insert(bands.back().end(), found[r].begin(), found[r].end());
            reach = std::max(reach, spans[r].second);
        }
        return bands;
    }

    // Where a line runs along x, from its left end to its right.
    static std::pair<float, float> span(const Line &l)
    {
        const float half = l.length / 2 * std::cos(l.angle);
        return {l.centre.x - half, l.centre.x + half};
    }

    // How far `a` lies from `b` along the text: the gap between them, or
    // less than nothing where they overlap.
    static float gap(const Line &a, const Line &b)
    {
        const auto [al, ar] = span(a);
        const auto [bl, br] = span(b);
        return std::max(bl - ar, al - br);
    }

    // How much of the thinner of `a` and `b` their extents across the text
    // share where they meet, each followed along its own slope: the pieces
    // of a curled or skewed line continue each other there, while a piece
    // of the next line, however close, lies below.
    float overlap(const Line &a, const Line &b) const
    {
        const auto [al, ar] = span(a);
        const auto [bl, br] = span(b);
        const float x = ar <= bl ? (ar + bl) / 2 : br <= al ? (br + al) / 2
                                                             : (std::max(al, bl) + std::min(ar, br)) / 2;
        const auto across = [&](const Line &l) {
            const float angle = slope(l), c = std::max(1e-3f, std::cos(angle));
            return std::pair(l.centre.y + (x - l.centre.x) * std::tan(angle), l.thickness / 2 / c);
        };
        const auto [ya, ha] = across(a);
        const auto [yb, hb] = across(b);
        const float shared = std::min(ya + ha, yb + hb) - std::max(ya - ha, yb - hb);
        return shared / std::max(1e-3f, 2 * std::min(ha, hb));
    }

    // The angle a line runs at, as far as its box can tell: a short box may
    // lean by up to about half its thickness over its length and hold the
    // same text, so only what it leans off the page's skew beyond that
    // counts (a short "file.py:96" at the end of a row would otherwise be
    // carried into the row below across a wide gap).
    float slope(const Line &l) const
    {
        const float leaning = l.angle - skew_, unsure = std::atan(kSlopeNoise * l.thickness / std::max(1.0f, l.length));
        return skew_ + std::copysign(std::max(0.0f, std::abs(leaning) - unsure), leaning);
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
            for (std::size_t r = 0; r < found.size(); ++r) {
                // A box continues the row's piece nearest it along the
                // text, not the row as a whole: a line broken into pieces
                // may bend or slant away from its first piece.
                const std::size_t m = *std::min_element(found[r].begin(), found[r].end(), [&](auto a, auto b) {
                    return std::abs(gap(lines_[i], lines_[a])) < std::abs(gap(lines_[i], lines_[b]));
                });
                // A much thicker piece (a tall box beside a label) does
                // not pull the lines it spans into its row; a small mark
                // (a "。" found alone) still joins it.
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
        // Rows with boxes that overlap both along the text and across it are
        // one line begun twice (a column found in fragments, one of them
        // thinner than the rest, came out as two columns read one after the
        // other; a character found alone over its column's end, read twice),
        // when the boxes are about as thick or the thinner lies along the
        // thicker's middle: a thicker box over two lines does not join them.
        const auto sameLine = [&](const Indexes &a, const Indexes &b) {
            return std::any_of(a.begin(), a.end(), [&](std::size_t i) {
                return std::any_of(b.begin(), b.end(), [&](std::size_t j) {
                    const float thinner = std::min(lines_[i].thickness, lines_[j].thickness);
                    const float thicker = std::max(lines_[i].thickness, lines_[j].thickness);
                    const float apart = std::abs(upright_[i].y + upright_[i].height / 2
                                                 - upright_[j].y - upright_[j].height / 2);
                    return (thicker <= kRowThickness * thinner || apart <= kMiddle * thicker)
                           && gap(lines_[i], lines_[j]) < 0 && overlap(lines_[i], lines_[j]) >= kRowOverlap;
                });
            });
        };
        for (std::size_t r = 0; r < found.size(); ++r)
            for (std::size_t later = r + 1; later < found.size();) {
                if (sameLine(found[r], found[later])) {
                    found[r].insert(found[r].end(), found[later].begin(), found[later].end());
                    found.erase(found.begin() + static_cast<std::ptrdiff_t>(later));
                    later = r + 1; // what joined may touch rows passed over
                } else {
                    ++later;
                }
            }
        for (auto &row : found) {
            std::sort(row.begin(), row.end(), [&](auto a, auto b) { return upright_[a].x < upright_[b].x; });
            out.push_back(std::move(row));
        }
    }

    std::vector<Line> lines_;
    std::vector<cv::Rect2f> upright_; // each box's bounds with the page's tilt taken out
    std::vector<std::pair<float, float>> across_; // where each box's row lies down the page (top, bottom)
    float lineHeight_ = 1.0f;
    float skew_ = 0.0f; // the page's tilt, from its long lines
};

} // namespace

LineOrder readingOrder(const std::vector<cv::RotatedRect> &boxes, TextFlow flow)
{
    std::vector<Line> lines;
    for (const auto &box : boxes) lines.push_back(lineOf(box, flow));
    return Layout(std::move(lines)).order();
}

} // namespace localocr
