#pragma once
// The languages a recognition may ask for by the cloud's language_type besides
// its default CHN_ENG (PP-OCR, or Tesseract's chi_sim+eng): each is read by
// Tesseract with the models of its Debian package.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

struct Language {
    const char *code;          // the cloud's language_type value
    const char *model;         // Tesseract's model for lines that run across
    const char *verticalModel; // for columns that run down, right to left; nullptr when none
    const char *packages;      // the Debian packages that hold the models
};

// The language a language_type value other than CHN_ENG names, or nullptr when
// the cloud has no such value or this service does not read it.
const Language *languageNamed(std::string_view code);

// Whether the models of `language` are in Tesseract's model folder.
bool installed(const Language &language);

// The start-up line: "languages: CHN_ENG ENG JAP ...", and after "; missing: "
// each language whose models are not there, with the packages to install.
std::string languagesLine();

// The text lines of a picture that passed checkPicture, read by Tesseract in
// `language`: with its own page layout when that finds rows; else also as one
// block of rows and, where the language has a vertical model, as one block of
// columns right to left, the surest reading with the longest lines winning
// (see languages.cpp). Blanks between CJK characters are removed, so Japanese
// keeps none; Korean keeps its word breaks. `stop` as for
// Recogniser::recognise(). Throws std::invalid_argument when the picture
// cannot be decoded, std::runtime_error when the models cannot be loaded.
std::vector<std::string> readInLanguage(const Language &language, std::string_view bytes,
                                        const std::function<bool()> &stop = {});

} // namespace localocr
