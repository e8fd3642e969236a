#pragma once
// PP-OCR: text detection (a DB probability map, boxes from it) and line
// recognition (CTC over a 6,623-character dictionary), run on ONNX Runtime.
#include "service/engine/layout.h"
#include "service/engine/onnxruntime.h"
#include "service/engine/orientation.h"

#include <opencv2/core.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace localocr {

// The files PP-OCR needs, as the setup extracts them into one folder.
struct PpOcrFiles {
    std::filesystem::path runtime, detector, recogniser, classifier, dictionary;
    static PpOcrFiles in(const std::filesystem::path &dir);
};

// The folder the setup fills: $LOCALOCR_MODELS when set, else
// $XDG_CACHE_HOME/molanocr/ppocr (XDG_CACHE_HOME defaulting to ~/.cache).
std::filesystem::path defaultPpOcrDir();

// One recognised box: its text, the upright crop it was read from, for
// each character (in UTF-8 order) the span of the crop's columns the
// recogniser saw it in and its score, and the recogniser's mean confidence
// in them; its bounds in the picture as given to read().
struct TextPiece {
    std::string text;
    cv::Mat crop; // 8-bit BGR
    struct Span {
        int from, to;
    };
    std::vector<Span> spans;
    float confidence = 0.0f;
    std::vector<float> scores;
    cv::Rect box;
};

// The pieces of one row, left to right.
using TextRow = std::vector<TextPiece>;

class PpOcr : private LineJudge {
public:
    // Loads the runtime, the models and the dictionary; throws
    // std::runtime_error naming what is missing or broken.
    explicit PpOcr(const PpOcrFiles &files);

    // Reads an 8-bit BGR picture, straightened first when its lines run at
    // a slant, turned upright when it lies on its side or upside down; lines
    // in reading order (columns of text one after the other, vertical Chinese
    // right to left, a line set upright among rows as a column beside them).
    // `stop` is asked before each model run, from any of the threads reading;
    // when it says so, reading ends with RecognitionStopped. The lines are
    // read on as many threads as `threads` says once they are cut out (one
    // when it is not given); the text is the same on any number.
    std::vector<TextRow> read(const cv::Mat &bgr, const std::function<bool()> &stop,
                              const std::function<int()> &threads = {}) const;

    // Reads one upright crop of a line as it stands; an empty text when the
    // recogniser is not sure enough of it to be text.
    TextPiece readCrop(const cv::Mat &crop) const { return recognise(crop); }

    // Whether the recogniser has `character` (one code point) among those it
    // can read.
    bool canRead(const std::string &character) const { return alphabet_.count(character) > 0; }

private:
    std::vector<cv::RotatedRect> detect(const cv::Mat &bgr) const;
    // The detector's text probability for each pixel of `resized` (its sides
    // multiples of 32), looked at in tiles when it is larger than one look.
    cv::Mat textProbability(const cv::Mat &resized) const;
    TextPiece recognise(const cv::Mat &crop) const;
    Reading readLine(const cv::Mat &crop) const override;
    // Whether a line standing among rows, read as `reading` once turned a
    // quarter anticlockwise into `turned`, holds upright characters set one
    // under the other, as vertical Chinese is set.
    bool readsStacked(const cv::Mat &turned, const TextPiece &reading) const;
    float upsideDown(const cv::Mat &line) const override;
    // Each line's probability of lying upside down, in batches; `checkStop` is
    // called before each batch.
    std::vector<float> upsideDownAll(const std::vector<cv::Mat> &lines,
                                     const std::function<void()> &checkStop) const;
    // Straightens a page whose lines run at a slant, with its boxes found
    // again; the map from its points back to the page's as it was.
    cv::Matx33d straightenPage(cv::Mat &page, std::vector<cv::RotatedRect> &boxes,
                               const std::function<void()> &checkStop) const;
    // Reads a page of vertical Chinese; `toPicture` maps its points back to
    // the picture as given, of size `picture`.
    std::vector<TextRow> readColumns(const cv::Mat &page, const std::vector<cv::RotatedRect> &boxes,
                                     const cv::Matx23d &toPicture, cv::Size picture,
                                     const std::function<void()> &checkStop, int threads) const;

    OnnxModel detector_;
    OnnxModel recogniser_;
    OnnxModel classifier_; // a line upright (class 0) or upside down (class 1)
    std::vector<std::string> characters_; // class i + 1 is characters_[i]; class 0 is the blank
    std::unordered_set<std::string> alphabet_;
};

} // namespace localocr
