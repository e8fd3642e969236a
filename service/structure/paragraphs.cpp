#include "service/structure/paragraphs.h"

#include <algorithm>

namespace localocr {

namespace {

// A gap wider than this many line heights parts paragraphs whatever the spacing.
constexpr double kParagraphGap = 0.8;
// ... and a gap this many times the page's usual spacing parts them too.
constexpr double kSpacingFactor = 1.8;
// A line that starts this many line heights right of the one before is indented.
constexpr double kIndent = 1.0;
// A line that ends this many line heights short of the column's right edge ends its paragraph.
constexpr double kShortLine = 2.0;
// Two lines are in one column when their widths overlap by this share of the narrower.
constexpr double kColumnOverlap = 0.3;

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

bool sameColumn(const cv::Rect &above, const cv::Rect &below)
{
    const int overlap = std::min(above.x + above.width, below.x + below.width) - std::max(above.x, below.x);
    return below.y >= above.y + above.height / 2
           && overlap >= kColumnOverlap * std::min(above.width, below.width);
}

} // namespace

Paragraphs paragraphsOf(const std::vector<cv::Rect> &lines)
{
    Paragraphs out;
    if (lines.empty()) return out;
    // The usual spacing: the median gap between lines that follow each other in one column.
    std::vector<double> gaps;
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (sameColumn(lines[i - 1], lines[i]))
            gaps.push_back(std::max(0, lines[i].y - (lines[i - 1].y + lines[i - 1].height)));
    const double spacing = median(gaps);

    // The right edge of the column the current paragraph runs in: the furthest
    // right of its lines and of the lines that follow it in the same column.
    const auto columnRight = [&lines](std::size_t from) {
        int right = lines[from].x + lines[from].width;
        for (std::size_t i = from + 1; i < lines.size() && sameColumn(lines[i - 1], lines[i]); ++i)
            right = std::max(right, lines[i].x + lines[i].width);
        return right;
    };

    out.push_back({0});
    int right = columnRight(0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const cv::Rect &prev = lines[i - 1], &cur = lines[i];
        const double height = std::max(1, std::min(prev.height, cur.height));
        const int gap = cur.y - (prev.y + prev.height);
        bool parts = !sameColumn(prev, cur);
        parts = parts || gap > kParagraphGap * height
                || (spacing > 0 && gap > kSpacingFactor * spacing && gap > 0.3 * height);
        parts = parts || cur.x - prev.x > kIndent * height;
        parts = parts || prev.x + prev.width < right - kShortLine * height;
        if (parts) {
            out.push_back({i});
            if (!sameColumn(prev, cur)) right = columnRight(i);
        } else {
            out.back().push_back(i);
        }
    }
    return out;
}

} // namespace localocr
