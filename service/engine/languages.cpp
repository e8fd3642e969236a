#include "service/engine/languages.h"

#include "service/engine/cjktext.h"
#include "service/engine/pix.h"
#include "service/engine/tesseract.h"

#include <algorithm>
#include <filesystem>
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

bool mostlyWide(const TesseractReading &reading)
{
    return reading.wideLines * 2 > reading.lines;
}

double perLine(const TesseractReading &reading)
{
    return reading.lines ? double(reading.characters) / reading.lines : 0.0;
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
    const PixPtr pix = decodePicture(bytes);
    // Tesseract's own page layout first: mostly wide lines of some length are
    // the rows of a page that runs across.
    TesseractReading reading = tesseractRead(pix.get(), language.model, tesseract::PSM_AUTO, stop);
    if (mostlyWide(reading) && perLine(reading) >= 4) return cleanLines(reading.text);
    // Else it found nothing, short lines or characters one by one: its layout
    // missed rows (as on some plain Korean pages), or the page is set in
    // columns, whose rows it reads as short lines. The page is read again as
    // one block of rows and, where the language has a vertical model, as one
    // block of columns right to left. Read the wrong way, a page falls apart
    // into many lines of a character or two; of the readings Tesseract is
    // fairly sure of, the one with the longest lines wins. The first reading
    // competes only with wide lines: tall ones from a model of rows are none.
    std::vector<TesseractReading> readings;
    if (mostlyWide(reading)) readings.push_back(std::move(reading));
    readings.push_back(tesseractRead(pix.get(), language.model, tesseract::PSM_SINGLE_BLOCK, stop));
    if (language.verticalModel)
        readings.push_back(tesseractRead(pix.get(), language.verticalModel,
                                         tesseract::PSM_SINGLE_BLOCK_VERT_TEXT, stop));
    // Right readings of rendered pages score 88 to 95, readings the wrong
    // way or with the wrong layout 12 to 59.
    constexpr int kFairlySure = 70;
    const auto better = [](const TesseractReading &a, const TesseractReading &b) {
        const bool aSure = a.confidence >= kFairlySure, bSure = b.confidence >= kFairlySure;
        if (aSure != bSure) return aSure;
        return aSure ? perLine(a) > perLine(b) : a.confidence > b.confidence;
    };
    return cleanLines(std::min_element(readings.begin(), readings.end(), better)->text);
}

} // namespace localocr
