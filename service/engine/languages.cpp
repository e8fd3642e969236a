#include "service/engine/languages.h"

#include "service/engine/cjktext.h"
#include "service/engine/recognizer.h"
#include "service/engine/stopped.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cctype>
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
    int lines = 0, wideLines = 0; // wide: at least half again as wide as tall
    int characters = 0;            // code points other than blanks
    bool mostlyWide() const { return wideLines * 2 > lines; }
    double perLine() const { return lines ? double(characters) / lines : 0.0; }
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
    // Tesseract's own page layout first: mostly wide lines of some length are
    // the rows of a page that runs across.
    Reading reading = readPage(pix.get(), language.model, tesseract::PSM_AUTO, stop);
    if (reading.mostlyWide() && reading.perLine() >= 4) return cleanLines(reading.text);
    // Else it found nothing, short lines or characters one by one: its layout
    // missed rows (as on some plain Korean pages), or the page is set in
    // columns, whose rows it reads as short lines. The page is read again as
    // one block of rows and, where the language has a vertical model, as one
    // block of columns right to left. Read the wrong way, a page falls apart
    // into many lines of a character or two; of the readings Tesseract is
    // fairly sure of, the one with the longest lines wins.
    // Tall lines from a model of rows are no reading at all.
    std::vector<Reading> readings;
    if (reading.mostlyWide()) readings.push_back(std::move(reading));
    readings.push_back(readPage(pix.get(), language.model, tesseract::PSM_SINGLE_BLOCK, stop));
    if (language.verticalModel)
        readings.push_back(readPage(pix.get(), language.verticalModel,
                                    tesseract::PSM_SINGLE_BLOCK_VERT_TEXT, stop));
    // Right readings of rendered pages score 88 to 95, readings the wrong
    // way or with the wrong layout 12 to 59.
    constexpr int kFairlySure = 70;
    const auto better = [](const Reading &a, const Reading &b) {
        const bool aSure = a.confidence >= kFairlySure, bSure = b.confidence >= kFairlySure;
        if (aSure != bSure) return aSure;
        return aSure ? a.perLine() > b.perLine() : a.confidence > b.confidence;
    };
    reading = *std::min_element(readings.begin(), readings.end(), better);
    return cleanLines(reading.text);
}

} // namespace localocr
