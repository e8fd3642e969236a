/*
 * Opens a PDF held in memory with Poppler, renders one page antialiased as ARGB, and packs the
 * result into a 24-bit BMP string so it can be decoded like any uploaded picture. renderPdfPage
 * checks, in order, the input size, whether the document opens, whether it is locked, the page
 * number and the scale. It stops at the first failure, setting PdfPage::problem. pageCount is
 * filled only once the document has opened.
 */
#include "service/engine/pdfpage.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

namespace localocr {

namespace {

// kDpi is the resolution asked for, and kMinDpi is the lowest the page may be shrunk to in order
// to fit maxSide.
constexpr double kDpi = 300, kMinDpi = 50;

// Writes the low `bytes` bytes of value little-endian at `at`; `out` must already be long enough.
void putLe(std::string &out, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A bottom-up 24-bit BMP, which the recogniser reads like any upload.
std::string bitmap(const poppler::image &page)
{
    const int width = page.width(), height = page.height();
    // Each BMP row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, stored as 16.
    const std::size_t row = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    // A 14-byte file header plus a 40-byte info header; the fields left zero mean no compression
    // and no palette.
    const std::size_t header = 54, size = header + row * height;
    std::string out(size, '\0');
    out[0] = 'B';
    out[1] = 'M';
    putLe(out, 2, static_cast<std::uint32_t>(size), 4);
    putLe(out, 10, header, 4);
    putLe(out, 14, 40, 4);
    putLe(out, 18, width, 4);
    putLe(out, 22, height, 4);
    putLe(out, 26, 1, 2);
    putLe(out, 28, 24, 2);
    const char *pixels = page.const_data();
    for (int y = 0; y < height; ++y) {
        const auto *in = reinterpret_cast<const unsigned char *>(pixels + static_cast<std::size_t>(y) * page.bytes_per_row());
        // BMP rows are stored bottom-up, so picture row y lands at stored row height-1-y.
        char *line = out.data() + header + row * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // Premultiplied BGRA over white paper.
            const unsigned char *p = in + 4 * x;
            // Adding 255 minus alpha to premultiplied channels lays the colour over white, so a
            // fully transparent (0,0,0,0) pixel becomes white; std::min caps the sum at 255.
            const int paper = 255 - p[3];
            line[3 * x] = static_cast<char>(std::min(255, p[0] + paper));
            line[3 * x + 1] = static_cast<char>(std::min(255, p[1] + paper));
            line[3 * x + 2] = static_cast<char>(std::min(255, p[2] + paper));
        }
    }
    return out;
}

// Poppler writes its complaints to standard error unless told otherwise; a hostile upload must
// not fill the service's log.
void quiet(const std::string &, void *) {}

} // namespace

PdfPage renderPdfPage(std::string_view pdf, long number, int minSide, int maxSide)
{
    static std::once_flag silenced;
    // call_once installs the hook exactly once, even when the first calls race.
    std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });
    PdfPage result;
    // Poppler takes the length as an int.
    if (pdf.size() > static_cast<std::size_t>(INT_MAX)) {
        result.problem = PdfPage::Problem::TooLarge;
        return result;
    }
    const std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.data(), static_cast<int>(pdf.size())));
    if (!document) {
        // Poppler refuses a document it cannot decrypt the same way as a damaged one: the
        // encryption dictionary tells them apart.
        result.problem = pdf.find("/Encrypt") != std::string_view::npos ? PdfPage::Problem::Encrypted
                                                                       : PdfPage::Problem::Damaged;
        return result;
    }
    if (document->is_locked()) {
        result.problem = PdfPage::Problem::Encrypted;
        return result;
    }
    result.pageCount = document->pages();
    // The page number is checked while it is still a long, before it is narrowed to int.
    if (number < 1 || number > result.pageCount) {
        result.problem = PdfPage::Problem::NoSuchPage;
        return result;
    }
    const std::unique_ptr<poppler::page> page(document->create_page(static_cast<int>(number - 1)));
    if (!page) {
        result.problem = PdfPage::Problem::Damaged;
        return result;
    }
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    // PDF units are points, 72 to the inch.
    const double longest = std::max(box.width(), box.height()) / 72; // inches
    const double shortest = std::min(box.width(), box.height()) / 72;
    // For an A4 crop box of 595x842 points and a maxSide of 2000: 2000/11.69 in gives 171 dpi, and
    // the short side of 8.26 in gives 1413 px, which is then compared with minSide. A zero-size
    // box gives 0 dpi, which is TooLarge.
    const double dpi = longest > 0 ? std::floor(std::min(kDpi, maxSide / longest)) : 0;
    if (dpi < kMinDpi || shortest * dpi < minSide) {
        result.problem = PdfPage::Problem::TooLarge;
        return result;
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(poppler::page_renderer::antialiasing | poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_argb32);
    const poppler::image rendered = renderer.render_page(page.get(), dpi, dpi);
    // The rendered size is checked again against maxSide; an invalid image counts as Damaged, not
    // TooLarge.
    if (!rendered.is_valid() || rendered.width() > maxSide || rendered.height() > maxSide) {
        result.problem = rendered.is_valid() ? PdfPage::Problem::TooLarge : PdfPage::Problem::Damaged;
        return result;
    }
    result.picture = bitmap(rendered);
    return result;
}

} // namespace localocr
