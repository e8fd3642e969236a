#include "service/engine/codes.h"

#include "service/engine/pix.h"

#include <ZXing/ReadBarcode.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>

namespace localocr {

namespace {

// The kinds the cloud's qrcode route names, with its names. Others that ZXing
// reads (Micro QR, MaxiCode, DataBar) have no name there and are not looked for.
struct Kind {
    ZXing::BarcodeFormat format;
    const char *name;
};
constexpr Kind kKinds[] = {
    {ZXing::BarcodeFormat::QRCode, "QR_CODE"},       {ZXing::BarcodeFormat::DataMatrix, "DATA_MATRIX"},
    {ZXing::BarcodeFormat::Aztec, "AZTEC"},          {ZXing::BarcodeFormat::PDF417, "PDF_417"},
    {ZXing::BarcodeFormat::EAN13, "EAN_13"},         {ZXing::BarcodeFormat::EAN8, "EAN_8"},
    {ZXing::BarcodeFormat::UPCA, "UPC_A"},           {ZXing::BarcodeFormat::UPCE, "UPC_E"},
    {ZXing::BarcodeFormat::Code128, "CODE_128"},     {ZXing::BarcodeFormat::Code39, "CODE_39"},
    {ZXing::BarcodeFormat::Code93, "CODE_93"},       {ZXing::BarcodeFormat::ITF, "ITF"},
    {ZXing::BarcodeFormat::Codabar, "CODABAR"},
};

const char *nameOf(ZXing::BarcodeFormat format)
{
    for (const Kind &kind : kKinds)
        if (kind.format == format) return kind.name;
    return nullptr;
}

ZXing::BarcodeFormats cloudKinds()
{
    ZXing::BarcodeFormats formats;
    for (const Kind &kind : kKinds) formats |= kind.format;
    return formats;
}

} // namespace

std::vector<Code> readCodes(std::string_view bytes)
{
    const PixPtr pix = decodePicture(bytes);
    // Grey, one byte a pixel, as ZXing's luminance view takes it.
    PixPtr grey(pixConvertTo8(pix.get(), 0));
    if (!grey) throw std::invalid_argument("the picture cannot be decoded");
    const int width = static_cast<int>(pixGetWidth(grey.get()));
    const int height = static_cast<int>(pixGetHeight(grey.get()));
    // Leptonica packs an 8-bit row into 32-bit words with the first pixel in
    // the highest byte: copied out pixel by pixel rather than read in place.
    std::vector<std::uint8_t> luminance(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const l_uint32 *line = pixGetData(grey.get()) + static_cast<std::size_t>(y) * pixGetWpl(grey.get());
        for (int x = 0; x < width; ++x)
            luminance[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
    }

    const ZXing::ImageView view(luminance.data(), width, height, ZXing::ImageFormat::Lum);
    const auto hints = ZXing::DecodeHints()
                           .setFormats(cloudKinds())
                           .setTryHarder(true)
                           .setTryRotate(true)
                           .setTryDownscale(true);
    struct Found {
        Code code;
        int left, top, bottom;
    };
    std::vector<Found> found;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        const char *name = nameOf(result.format());
        if (!result.isValid() || !name) continue;
        // The code's upright bounds, whichever way it is turned.
        Found f{{name, result.text()}, width, height, 0};
        for (const ZXing::PointI &corner : result.position()) {
            f.left = std::min(f.left, corner.x);
            f.top = std::min(f.top, corner.y);
            f.bottom = std::max(f.bottom, corner.y);
        }
        found.push_back(std::move(f));
    }
    // Reading order: rows from the top, each from the left. A code joins the
    // row of the code above it when its top lies above that one's middle.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found &a, const Found &b) { return a.top < b.top; });
    std::vector<Code> codes;
    for (auto row = found.begin(); row != found.end();) {
        const int middle = (row->top + row->bottom) / 2;
        const auto end = std::find_if(row, found.end(), [&](const Found &f) { return f.top > middle; });
        std::stable_sort(row, end, [](const Found &a, const Found &b) { return a.left < b.left; });
        for (auto f = row; f != end; ++f) codes.push_back(std::move(f->code));
        row = end;
    }
    return codes;
}

} // namespace localocr
