#pragma once
// Tesseract: the whole-page engine that serves when PP-OCR cannot, and a
// single-line reader whose readings PP-OCR's lines take their word breaks and
// missing traditional characters from.
// Each worker thread keeps its own Tesseract engines (they are not shared),
// made the first time that thread asks for them.
#include "service/engine/pagetext.h"

#include <leptonica/allheaders.h>
#include <opencv2/core.hpp>
#include <tesseract/publictypes.h>

#include <functional>
#include <string>
#include <vector>

namespace localocr {

// Directory of the chi_sim and eng models: $TESSDATA_PREFIX when set, else
// Debian's /usr/share/tesseract-ocr/5/tessdata/.
std::string tessdataDir();

// The text lines of a page, read with chi_sim+eng and Tesseract's automatic page
// layout, as its command-line tool does, blanks between CJK characters
// removed. `stop` is asked as words are recognised; once it returns true the
// reading ends with RecognitionStopped. Throws std::runtime_error when
// Tesseract fails or its models cannot be loaded.
std::vector<std::string> tesseractReadPage(PIX *pix, const std::function<bool()> &stop);

// The same reading with each line's box, its characters' scores and its
// words as pieces.
std::vector<ReadLine> tesseractReadLines(PIX *pix, const std::function<bool()> &stop);

// One reading of a page with the models `models` ("jpn", "chi_sim+eng", ...) and
// the page layout `mode`: its lines as Tesseract gives them (each ending in a
// newline, blanks between CJK characters kept), its mean confidence (0 to 100),
// and its lines' shapes. `stop` and the exceptions as for tesseractReadPage().
struct TesseractReading {
    std::string text;
    int confidence = 0;
    int lines = 0, wideLines = 0; // wide: at least half again as wide as tall
    int characters = 0;           // code points other than blanks
    std::vector<ReadLine> structured; // the lines cleaned as cleanLines does, with boxes, scores, words
};
TesseractReading tesseractRead(PIX *pix, const char *models, tesseract::PageSegMode mode,
                               const std::function<bool()> &stop);

// Tesseract's reading, as one line, of a crop of one line (8-bit BGR) with the
// models `models`: "eng" on Latin text for its word breaks, "chi_tra" on
// traditional Chinese for the characters PP-OCR cannot read. Throws
// std::runtime_error when the models cannot be loaded.
std::string tesseractReadLine(const cv::Mat &crop, const char *models = "eng");

} // namespace localocr
