#include "service/engine/tesseract.h"

#include "service/engine/cjktext.h"
#include "service/engine/stopped.h"

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

namespace localocr {

namespace {

std::unique_ptr<tesseract::TessBaseAPI> startTesseract(const char *languages,
                                                       tesseract::PageSegMode mode)
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(tessdataDir().c_str(), languages, tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error(std::string("cannot load the ") + languages + " models from "
                                 + tessdataDir());
    engine->SetPageSegMode(mode);
    // Its notes (such as the estimated resolution) would fill the request log.
    engine->SetVariable("debug_file", "/dev/null");
    return engine;
}

// The engine of this thread for `models` and `mode`, made the first time it is asked for.
tesseract::TessBaseAPI &pageEngine(const char *models, tesseract::PageSegMode mode)
{
    thread_local std::map<std::pair<std::string, int>, std::unique_ptr<tesseract::TessBaseAPI>> engines;
    auto &engine = engines[{models, mode}];
    if (!engine) engine = startTesseract(models, mode);
    return *engine;
}

// The lines of a recognised page symbol by symbol: a line starts where the
// iterator says so, a word (a piece) likewise, and each symbol adds its score.
std::vector<ReadLine> structuredLines(tesseract::TessBaseAPI &engine)
{
    std::vector<ReadLine> lines;
    const auto boxAt = [](const tesseract::ResultIterator &at, tesseract::PageIteratorLevel level) {
        int left = 0, top = 0, right = 0, bottom = 0;
        at.BoundingBox(level, &left, &top, &right, &bottom);
        return cv::Rect(left, top, right - left, bottom - top);
    };
    const auto textAt = [](const tesseract::ResultIterator &at, tesseract::PageIteratorLevel level) {
        std::unique_ptr<char[]> text(at.GetUTF8Text(level));
        return text ? std::string(text.get()) : std::string();
    };
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (!it || it->Empty(tesseract::RIL_SYMBOL)) return lines;
    ReadLine line;
    const auto finish = [&lines, &line] {
        // As cleanLines does for the whole page: trimmed, CJK runs joined, empty lines dropped.
        const auto cleaned = cleanLines(line.text);
        if (!cleaned.empty()) {
            line.text = cleaned.front();
            lines.push_back(std::move(line));
        }
        line = ReadLine();
    };
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            finish();
            line.text = textAt(*it, tesseract::RIL_TEXTLINE);
            line.box = boxAt(*it, tesseract::RIL_TEXTLINE);
        }
        if (it->IsAtBeginningOf(tesseract::RIL_WORD))
            line.pieces.push_back({textAt(*it, tesseract::RIL_WORD), boxAt(*it, tesseract::RIL_WORD)});
        line.scores.push_back(std::clamp(it->Confidence(tesseract::RIL_SYMBOL) / 100.0f, 0.0f, 1.0f));
    } while (it->Next(tesseract::RIL_SYMBOL));
    finish();
    return lines;
}

} // namespace

std::string tessdataDir()
{
    if (const char *prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata/";
}

std::vector<std::string> tesseractReadPage(PIX *pix, const std::function<bool()> &stop)
{
    // Fully automatic layout, as the command-line tool does.
    return cleanLines(tesseractRead(pix, "chi_sim+eng", tesseract::PSM_AUTO, stop).text);
}

TesseractReading tesseractRead(PIX *pix, const char *models, tesseract::PageSegMode mode,
                               const std::function<bool()> &stop)
{
    tesseract::TessBaseAPI &engine = pageEngine(models, mode);
    engine.SetImage(pix);
    // The monitor asks `stop` as words are recognised.
    tesseract::ETEXT_DESC monitor;
    monitor.cancel_this = const_cast<std::function<bool()> *>(&stop);
    monitor.cancel = [](void *stopFunction, int) {
        const auto &f = *static_cast<const std::function<bool()> *>(stopFunction);
        return f && f();
    };
    const int failed = engine.Recognize(&monitor);
    if (stop && stop()) {
        engine.Clear();
        throw RecognitionStopped();
    }
    if (failed != 0) {
        engine.Clear();
        throw std::runtime_error("recognition failed");
    }

    TesseractReading reading;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (line) {
                reading.text += line.get();
                reading.text += '\n';
                for (const char *c = line.get(); *c; ++c)
                    if ((*c & 0xC0) != 0x80 && !std::isspace(static_cast<unsigned char>(*c)))
                        ++reading.characters;
            }
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                ++reading.lines;
                if ((right - left) * 2 >= (bottom - top) * 3) ++reading.wideLines;
            }
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    reading.structured = structuredLines(engine);
    reading.confidence = engine.MeanTextConf();
    engine.Clear();
    return reading;
}

std::vector<ReadLine> tesseractReadLines(PIX *pix, const std::function<bool()> &stop)
{
    return tesseractRead(pix, "chi_sim+eng", tesseract::PSM_AUTO, stop).structured;
}

std::string tesseractReadLine(const cv::Mat &crop, const char *models)
{
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    // Tesseract reads best with letters some 30 pixels high.
    constexpr int kHeight = 48;
    if (gray.rows < kHeight)
        cv::resize(gray, gray, cv::Size(gray.cols * kHeight / gray.rows, kHeight), 0, 0,
                   cv::INTER_CUBIC);
    // A margin of the crop's own edge round it, as on a page: cut tight to its
    // text, a line of Chinese reads far worse.
    const int margin = gray.rows / 3;
    cv::copyMakeBorder(gray, gray, margin, margin, margin, margin, cv::BORDER_REPLICATE);
    tesseract::TessBaseAPI &engine = pageEngine(models, tesseract::PSM_SINGLE_LINE);
    engine.SetImage(gray.data, gray.cols, gray.rows, 1, static_cast<int>(gray.step));
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    engine.Clear();
    return text ? std::string(text.get()) : std::string();
}

} // namespace localocr
