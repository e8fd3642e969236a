#pragma once
// The QR codes and barcodes in a picture, read by ZXing.
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

struct Code {
    // The cloud's name of its kind: "QR_CODE", "EAN_13", "CODE_128", ...
    std::string type;
    // Its payload as UTF-8 (ZXing converts by the code's ECI or a guessed character set).
    std::string text;
};

// Every code of the kinds the cloud reads that ZXing finds in a picture which
// passed checkPicture, in reading order (rows from the top, each from the
// left). A damaged code that its error correction cannot mend is left out.
// Throws std::invalid_argument when the picture cannot be decoded.
std::vector<Code> readCodes(std::string_view bytes);

} // namespace localocr
