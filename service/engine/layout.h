#pragma once
// Reading order of detected text boxes, from geometry alone: boxes are grouped
// into blocks and text columns (a recursive cut along the gaps between them),
// each block into lines by the boxes' own rotated frames, so a multi-column
// page reads column by column (a caption set across the gutter after the
// columns) while a table or a receipt reads row by row.
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace localocr {

// How the lines of a page run: across (rows top to bottom, each left to
// right) or down (columns right to left, each top to bottom, as vertical
// Chinese is set).
enum class TextFlow { Across, Down };

// Lines in reading order; each line holds indexes into the boxes given, in the
// order they are read along the line.
using LineOrder = std::vector<std::vector<std::size_t>>;

// Orders `boxes` (rotated rectangles in picture coordinates, y down) for
// reading in `flow`. Tilted boxes are measured in their own frames, so the
// lines of a photo taken at an angle stay apart.
LineOrder readingOrder(const std::vector<cv::RotatedRect> &boxes, TextFlow flow = TextFlow::Across);

} // namespace localocr
