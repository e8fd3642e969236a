#pragma once
// The pieces of reading a page whatever way it lies that need no model: the
// shape of its boxes, turning boxes with the picture, and laying a vertical
// column of Chinese characters out as a row the line recogniser can read.
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace localocr {

// More boxes are at least twice as tall as wide than twice as wide as tall:
// the lines run up or down, as on a page turned by a quarter or in vertical
// Chinese.
bool mostlyTall(const std::vector<cv::RotatedRect> &boxes);

// Most boxes are single characters (about square), each nearest to one above
// or below it rather than beside it: Chinese set in columns with space
// enough between its characters that each was found alone.
bool charactersStackDown(const std::vector<cv::RotatedRect> &boxes);

// The tall boxes end level at the bottom but not at the top: lines that start
// at the bottom, as on a page turned a quarter anticlockwise, where vertical
// Chinese starts its columns level at the top.
bool tallLinesStartAtTheBottom(const std::vector<cv::RotatedRect> &boxes);

// Indexes of the `count` boxes at least twice as tall as wide that are
// longest, longest first.
std::vector<std::size_t> longestTallBoxes(const std::vector<cv::RotatedRect> &boxes, std::size_t count);

// Where `boxes` lie once their picture of size `picture` is turned as
// cv::rotate turns it with `turn` (a cv::RotateFlags).
std::vector<cv::RotatedRect> turnBoxes(const std::vector<cv::RotatedRect> &boxes, cv::Size picture,
                                       int turn);

// A crop of a vertical column of characters (taller than wide, read top to
// bottom), cut into its characters at the blank rows between them and laid
// out left to right, each in a square cell as wide as the column; small marks
// such as "，" and "。" sit low in their cell as in a row of text.
cv::Mat columnAsRow(const cv::Mat &column);

} // namespace localocr
