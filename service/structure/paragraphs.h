#pragma once
// Paragraphs of a page from its lines' boxes alone: a paragraph ends where
// the gap below a line is wider than the lines' spacing, where the next line
// is indented, where a line stops well short of the column's right edge, or
// where the next line starts another column.
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace localocr {

// Each paragraph holds indexes into the lines given, in their order.
using Paragraphs = std::vector<std::vector<std::size_t>>;

// Groups `lines` (upright boxes in picture coordinates, in reading order) into
// paragraphs. Every line lands in exactly one paragraph, and a paragraph's
// lines are consecutive in reading order.
Paragraphs paragraphsOf(const std::vector<cv::Rect> &lines);

} // namespace localocr
