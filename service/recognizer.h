#pragma once
// Picture checks and recognition: PP-OCR by default, Tesseract as fallback.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

enum class PictureCheck { Ok, Format, Size };

inline constexpr int kMinSide = 15;
inline constexpr int kMaxSide = 4096;

// Looks at the header only: a JPEG, PNG or BMP whose sides lie within
// [kMinSide, kMaxSide]. Nothing is decoded, so a huge picture costs nothing.
PictureCheck checkPicture(std::string_view bytes);

// Directory of the chi_sim and eng models: $TESSDATA_PREFIX when set, else
// Debian's /usr/share/tesseract-ocr/5/tessdata/.
std::string tessdataDir();

enum class Engine { PpOcr, Tesseract };

// Chooses the engine for every later recognise(). PP-OCR's runtime and models
// are loaded from `ppocrDir` now, once for all workers; when they cannot be,
// Tesseract serves instead. Returns one line saying which engine serves and,
// after a fall-back, why. Call it before the first recognise().
std::string startEngine(Engine wanted, const std::filesystem::path &ppocrDir);

// The engine startEngine settled on (Tesseract if it was never called).
Engine servingEngine();

// Thrown by recognise() when `stop` said to give up.
struct RecognitionStopped : std::runtime_error {
    RecognitionStopped() : std::runtime_error("recognition stopped") {}
};

// Recognises a picture that passed checkPicture and returns its text lines in
// reading order (PP-OCR: block by block and column by column). `stop` is asked now
// and then while the engine works (between PP-OCR's model runs, from
// Tesseract's progress monitor); once it returns true the recognition ends
// with RecognitionStopped. Throws std::invalid_argument when the picture cannot
// be decoded, std::runtime_error when the engine fails.
std::vector<std::string> recognise(std::string_view bytes,
                                   const std::function<bool()> &stop = {});

} // namespace localocr
