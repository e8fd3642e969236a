#pragma once
// Regions of the text detector's map (each pixel's probability of lying in
// text) that hold several lines: lines set close together, or bending on a
// page that does not lie flat, run into one region where the map between
// them stays above the threshold that outlines the regions.
#include <opencv2/core.hpp>

#include <vector>

namespace localocr {

// The region outlined by `contour` on `probability` (pixels above `threshold`
// inside it) parted into its lines, when it is much thicker than a line of
// the page (`lineThickness`, across the text, in map pixels): at a higher
// threshold its lines stand apart, each about a line thick, and each grows
// back over the region's pixels nearest to it. Each line's outline comes
// back; nothing when the region is one line or does not part cleanly.
std::vector<std::vector<cv::Point>> partedLines(const cv::Mat &probability, const std::vector<cv::Point> &contour,
                                                float threshold, float lineThickness);

// A piece of a bent line: its outline, and the direction the line runs in
// (a unit vector from its start to its end); only a piece holding one of the
// line's ends may grow past its outline along the line, so pieces meet at
// their cuts rather than read the character there twice.
struct LinePiece {
    std::vector<cv::Point> outline;
    cv::Point2f along;
    bool start = false, end = false;
};

// The region outlined by `contour` cut across into pieces short enough to be
// straight, when it is one line bending (on a page that does not lie flat,
// a label round a bottle): its rectangle is much thicker than the line
// itself (its area over its length). A bent line's rectangle takes in the
// lines above and below it, and the recogniser reads no line in it; its
// pieces' rectangles are a line thick. Cuts fall where the line holds least
// ink (edges in `picture`, the picture at the map's scale), between
// characters. Nothing when it is straight enough or not one line.
std::vector<LinePiece> bentLinePieces(const cv::Mat &probability, const cv::Mat &picture,
                                      const std::vector<cv::Point> &contour, float threshold);

} // namespace localocr
