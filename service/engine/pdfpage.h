#pragma once
// One page of a PDF as a picture the recogniser reads.
#include <string>
#include <string_view>

namespace localocr {

struct PdfPage {
    enum class Problem { None, Damaged, Encrypted, NoSuchPage, TooLarge };
    Problem problem = Problem::None;
    int pageCount = 0;   // known once the document opened
    std::string picture; // a 24-bit BMP of the page, when there is no problem
};

// Renders page `number` (from 1) of `pdf` at 300 dpi, or less so that no side exceeds `maxSide`
// pixels; a page that would need less than 50 dpi for that is TooLarge, and so is one under
// `minSide` pixels. An encrypted document opens only with an empty user password.
PdfPage renderPdfPage(std::string_view pdf, long number, int minSide, int maxSide);

} // namespace localocr
