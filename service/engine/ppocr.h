#pragma once
// PP-OCR: text detection (a DB probability map, boxes from it) and line
// recognition (CTC over a 6,623-character dictionary), run on ONNX Runtime.
#include "service/engine/onnxruntime.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace localocr {

// The files PP-OCR needs, as the setup extracts them into one folder.
struct PpOcrFiles {
    std::filesystem::path runtime, detector, recogniser, dictionary;
    static PpOcrFiles in(const std::filesystem::path &dir);
};

// The folder the setup fills: $LOCALOCR_MODELS when set, else
// $XDG_CACHE_HOME/molanocr/ppocr (XDG_CACHE_HOME defaulting to ~/.cache).
std::filesystem::path defaultPpOcrDir();

// One recognised box: its text, the upright crop it was read from, and for
// each character (in UTF-8 order) the span of the crop's columns the
// recogniser saw it in.
struct TextPiece {
    std::string text;
    cv::Mat crop; // 8-bit BGR
    struct Span {
        int from, to;
    };
    std::vector<Span> spans;
};

// The pieces of one row, left to right.
using TextRow = std::vector<TextPiece>;

class PpOcr {
public:
    // Loads the runtime, both models and the dictionary; throws
    // std::runtime_error naming what is missing or broken.
    explicit PpOcr(const PpOcrFiles &files);

    // Reads an 8-bit BGR picture; rows top to bottom. `stop` is asked before
    // each model run; when it says so, reading ends with RecognitionStopped.
    std::vector<TextRow> read(const cv::Mat &bgr, const std::function<bool()> &stop) const;

private:
    std::vector<cv::RotatedRect> detect(const cv::Mat &bgr) const;
    TextPiece recognise(const cv::Mat &crop) const;

    OnnxModel detector_;
    OnnxModel recogniser_;
    std::vector<std::string> characters_; // class i + 1 is characters_[i]; class 0 is the blank
};

// Groups boxes into rows: a box joins the row above when their vertical
// extents overlap by at least half the lower one's height. Returns indexes into
// `boxes`, rows top to bottom, each left to right.
std::vector<std::vector<std::size_t>> groupRows(const std::vector<cv::Rect2f> &boxes);

} // namespace localocr
