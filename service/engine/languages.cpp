#include "service/engine/languages.h"

#include "service/engine/cjktext.h"
#include "service/engine/recognizer.h"
#include "service/engine/stopped.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

namespace localocr {

namespace {

constexpr Language kLanguages[] = {
    {"ENG", "eng", nullptr, "tesseract-ocr-eng"},
    {"JAP", "jpn", "jpn_vert", "tesseract-ocr-jpn tesseract-ocr-jpn-vert"},
    {"KOR", "kor", "kor_vert", "tesseract-ocr-kor tesseract-ocr-kor-vert"},
    {"FRE", "fra", nullptr, "tesseract-ocr-fra"},
    {"SPA", "spa", nullptr, "tesseract-ocr-spa"},
    {"POR", "por", nullptr, "tesseract-ocr-por"},
    {"GER", "deu", nullptr, "tesseract-ocr-deu"},
    {"ITA", "ita", nullptr, "tesseract-ocr-ita"},
    {"RUS", "rus", nullptr, "tesseract-ocr-rus"},
};

bool hasModel(const char *model)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(
        std::filesystem::path(tessdataDir()) / (std::string(model) + ".traineddata"), ec);
}

struct PixDeleter {
    void operator()(PIX *pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// Each worker thread keeps its own engine for each model and layout it has
// been asked for: Tesseract's engines are not shared.
tesseract::TessBaseAPI &engineFor(const char *model, tesseract::PageSegMode mode)
{
    thread_local std::map<std::pair<std::string, int>, std::unique_ptr<tesseract::TessBaseAPI>>
        engines;
    auto &engine = engines[{model, mode}];
    if (!engine) {
        auto made = std::make_unique<tesseract::TessBaseAPI>();
        if (made->Init(tessdataDir().c_str(), model, tesseract::OEM_LSTM_ONLY) != 0)
            throw std::runtime_error(std::string("cannot load the ") + model + " model from "
                                     + tessdataDir());
        made->SetPageSegMode(mode);
        made->SetVariable("debug_file", "/dev/null");
        engine = std::move(made);
    }
    return *engine;
}

struct Reading {
    std::string text;
    int confidence = 0;
};

Reading readPage(PIX *pix, const char *model, tesseract::PageSegMode mode,
                 const std::function<bool()> &stop)
{
    tesseract::TessBaseAPI &engine = engineFor(model, mode);
    engine.SetImage(pix);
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
    Reading reading;
    std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
    if (it) {
        do {
            std::unique_ptr<char[]> line(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            if (line) {
                reading.text += line.get();
                reading.text += '\n';
            }
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    it.reset();
    reading.confidence = engine.MeanTextConf();
    engine.Clear();
    return reading;
}

} // namespace

const Language *languageNamed(std::string_view code)
{
    for (const Language &language : kLanguages)
        if (code == language.code) return &language;
    return nullptr;
}

bool installed(const Language &language)
{
    return hasModel(language.model) && (!language.verticalModel || hasModel(language.verticalModel));
}

std::string languagesLine()
{
    std::string line = "languages: CHN_ENG";
    std::string missing;
    for (const Language &language : kLanguages) {
        if (installed(language)) {
            line += ' ';
            line += language.code;
        } else {
            missing += missing.empty() ? "; missing: " : ", ";
            missing += std::string(language.code) + " (" + language.packages + ")";
        }
    }
    return line + missing;
}

std::vector<std::string> readInLanguage(const Language &language, std::string_view bytes,
                                        const std::function<bool()> &stop)
{
    PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8 *>(bytes.data()), bytes.size()));
    if (!pix) throw std::invalid_argument("the picture cannot be decoded");
    Reading reading = readPage(pix.get(), language.model, tesseract::PSM_AUTO, stop);
    if (language.verticalModel) {
        // One block of columns, read right to left, as vertical Japanese and
        // Korean are set; Tesseract's mean confidence tells which way the page runs.
        Reading down =
            readPage(pix.get(), language.verticalModel, tesseract::PSM_SINGLE_BLOCK_VERT_TEXT, stop);
        if (down.confidence > reading.confidence) reading = std::move(down);
    }
    return cleanLines(reading.text);
}

} // namespace localocr
