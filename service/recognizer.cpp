#include "service/recognizer.h"

#include "service/text.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace localocr {

namespace {

bool startsWith(std::string_view bytes, std::string_view magic)
{
    return bytes.substr(0, magic.size()) == magic;
}

struct PixDeleter {
    void operator()(PIX *pix) const { pixDestroy(&pix); }
};

std::unique_ptr<tesseract::TessBaseAPI> startEngine()
{
    auto engine = std::make_unique<tesseract::TessBaseAPI>();
    if (engine->Init(tessdataDir().c_str(), "chi_sim+eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw std::runtime_error("cannot load the chi_sim+eng models from " + tessdataDir());
    // Fully automatic layout, as the command-line tool does.
    engine->SetPageSegMode(tesseract::PSM_AUTO);
    // Its notes (such as the estimated resolution) would fill the request log.
    engine->SetVariable("debug_file", "/dev/null");
    return engine;
}

tesseract::TessBaseAPI &threadEngine()
{
    thread_local std::unique_ptr<tesseract::TessBaseAPI> engine = startEngine();
    return *engine;
}

} // namespace

PictureCheck checkPicture(std::string_view bytes)
{
    const bool known = startsWith(bytes, "\xFF\xD8\xFF") || startsWith(bytes, "\x89PNG\r\n\x1A\n")
                       || startsWith(bytes, "BM");
    if (!known) return PictureCheck::Format;
    l_int32 format = 0, w = 0, h = 0, bps = 0, spp = 0, cmap = 0;
    if (pixReadHeaderMem(reinterpret_cast<const l_uint8 *>(bytes.data()), bytes.size(), &format,
                         &w, &h, &bps, &spp, &cmap)
        != 0)
        return PictureCheck::Format;
    if (w < kMinSide || h < kMinSide || w > kMaxSide || h > kMaxSide) return PictureCheck::Size;
    return PictureCheck::Ok;
}

std::string tessdataDir()
{
    if (const char *prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata/";
}

std::vector<std::string> recognise(std::string_view bytes)
{
    std::unique_ptr<PIX, PixDeleter> pix(
        pixReadMem(reinterpret_cast<const l_uint8 *>(bytes.data()), bytes.size()));
    if (!pix) throw std::invalid_argument("the picture cannot be decoded");

    tesseract::TessBaseAPI &engine = threadEngine();
    engine.SetImage(pix.get());
    if (engine.Recognize(nullptr) != 0) {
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

} // namespace localocr
