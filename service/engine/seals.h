#pragma once
// Red seals stamped over a page (invoices, forms): found by their closed red
// ring, and their ink taken off so the text under them reads alone.
#include <opencv2/core.hpp>

#include <vector>

namespace localocr {

// One seal: its outline in the picture and the hue of its ink (OpenCV's
// 0-180 scale, which wraps at red).
struct Seal {
    std::vector<cv::Point> outline;
    int hue = 0;
};

// The red seals of an 8-bit BGR picture: closed red rings (round, oval or
// square) of a size a stamp has beside the page. Red text outside such a
// ring, a red heading say, is no seal.
std::vector<Seal> findSeals(const cv::Mat &bgr);

// The picture with the ink of `seals` (the pixels inside each outline of its
// hue) turned into the paper around them; other ink, black or another colour,
// stays. The picture itself when there are none.
cv::Mat withoutSeals(const cv::Mat &bgr, const std::vector<Seal> &seals);

} // namespace localocr
