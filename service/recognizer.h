#pragma once
// Picture checks and recognition on Tesseract.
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

// Recognises a picture that passed checkPicture and returns its text lines
// in reading order, cleaned as cleanLines does. Each calling thread creates
// one engine on first use and keeps it. Throws std::invalid_argument when the
// picture cannot be decoded, std::runtime_error when the engine fails.
std::vector<std::string> recognise(std::string_view bytes);

} // namespace localocr
