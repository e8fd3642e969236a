#pragma once
// What a recognition reads from a picture, with where each line stands and
// how sure the engine was of each character.
#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace localocr {

// A piece of a line as the engine found it (a row of a table is one line of
// several pieces): its text and its bounds in the picture's pixels.
struct ReadPiece {
    std::string text;
    cv::Rect box;
};

// One line: its text, its bounds in the pixels of the picture as uploaded,
// each character's score in [0, 1], and its pieces in reading order.
struct ReadLine {
    std::string text;
    cv::Rect box;
    std::vector<float> scores;
    std::vector<ReadPiece> pieces;
};

struct PageText {
    std::vector<ReadLine> lines; // in reading order
    cv::Mat picture;             // the picture as decoded, 8-bit BGR
};

} // namespace localocr
