#include "service/engine/tesseract.h"

#include "service/engine/cjktext.h"
#include "service/engine/stopped.h"

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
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

tesseract::TessBaseAPI &pageEngine()
{
    // Fully automatic layout, as the command-line tool does.
    thread_local auto engine = startTesseract("chi_sim+eng", tesseract::PSM_AUTO);
    return *engine;
}

tesseract::TessBaseAPI &lineEngine()
{
    thread_local auto engine = startTesseract("eng", tesseract::PSM_SINGLE_LINE);
    return *engine;
}

} // namespace

std::string tessdataDir()
{
    if (const char *prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata/";
}

std::vector<std::string> tesseractReadPage(PIX *pix, const std::function<bool()> &stop)
{
    tesseract::TessBaseAPI &engine = pageEngine();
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

    std::string text;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (line) {
                text += line.get();
                text += '\n';
            }
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    engine.Clear();
    return cleanLines(text);
}

std::string tesseractReadLine(const cv::Mat &crop)
{
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    // Tesseract reads best with letters some 30 pixels high.
    constexpr int kHeight = 48;
    if (gray.rows < kHeight)
        cv::resize(gray, gray, cv::Size(gray.cols * kHeight / gray.rows, kHeight), 0, 0,
                   cv::INTER_CUBIC);
    tesseract::TessBaseAPI &engine = lineEngine();
    engine.SetImage(gray.data, gray.cols, gray.rows, 1, static_cast<int>(gray.step));
    std::unique_ptr<char[]> text(engine.GetUTF8Text());
    engine.Clear();
    return text ? std::string(text.get()) : std::string();
}

} // namespace localocr
