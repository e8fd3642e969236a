#include "service/http/ocrrequest.h"

#include "service/engine/codes.h"
#include "service/engine/languages.h"
#include "service/engine/pdfpage.h"
#include "service/engine/recogniser.h"
#include "service/http/form.h"
#include "service/http/picturecheck.h"
#include "service/http/replies.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

namespace localocr {

namespace {

bool isFormContentType(std::string_view contentType)
{
    static constexpr std::string_view form = "application/x-www-form-urlencoded";
    if (contentType.size() < form.size()) return false;
    const bool prefix = std::equal(form.begin(), form.end(), contentType.begin(),
                                   [](char a, char b) {
                                       return a == std::tolower(static_cast<unsigned char>(b));
                                   });
    // Only parameters such as "; charset=..." may follow.
    return prefix && (contentType.size() == form.size() || contentType[form.size()] == ';'
                      || contentType[form.size()] == ' ');
}

struct Picture {
    std::map<std::string, std::string> form;
    std::string bytes;
    std::optional<int> pdfPages; // the page count when the picture is a page of `pdf_file`
};

// The page `pdf_file_num` (from 1, the first when absent) of the Base64 PDF `encoded`, rendered as a
// picture, or the cloud's error for what is wrong with them.
std::variant<Picture, OcrError> readPdfPage(std::map<std::string, std::string> form, const std::string &encoded)
{
    if (encoded.empty()) return kEmptyImage;
    if (encoded.size() > kMaxEncodedImage) return kImageSize;
    long number = 1;
    if (const auto given = form.find("pdf_file_num"); given != form.end()) {
        const std::string &text = given->second;
        if (text.empty() || text.size() > 9
            || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
            return kInvalidParam;
        number = std::stol(text);
    }
    const auto bytes = decodeBase64(encoded);
    if (!bytes || bytes->empty()) return kImageFormat;
    PdfPage page = renderPdfPage(*bytes, number, kMinSide, kMaxSide);
    switch (page.problem) {
    case PdfPage::Problem::Damaged:
    case PdfPage::Problem::Encrypted: return kImageFormat;
    case PdfPage::Problem::NoSuchPage: return kInvalidParam;
    case PdfPage::Problem::TooLarge: return kImageSize;
    case PdfPage::Problem::None: break;
    }
    form.erase("pdf_file");
    form.erase("pdf_file_num");
    return Picture{std::move(form), std::move(page.picture), page.pageCount};
}

// The form of a picture request and its picture, decoded from Base64 and
// checked by its header, or the cloud's error for what is wrong with them. Where `takesPdf`, a
// request without `image` may send a page of a PDF instead.
std::variant<Picture, OcrError> readPicture(std::string_view contentType, std::string_view body,
                                            bool takesPdf = false)
{
    if (!isFormContentType(contentType)) return kInvalidParam;
    auto form = parseForm(body);
    if (!form) return kInvalidParam;
    const auto image = form->find("image");
    if (image == form->end()) {
        const auto pdf = form->find("pdf_file");
        if (!takesPdf || pdf == form->end()) return kInvalidParam;
        return readPdfPage(*form, pdf->second);
    }
    if (image->second.empty()) return kEmptyImage;
    if (image->second.size() > kMaxEncodedImage) return kImageSize;

    auto bytes = decodeBase64(image->second);
    if (!bytes || bytes->empty()) return kImageFormat;
    switch (checkPicture(*bytes)) {
    case PictureCheck::Format: return kImageFormat;
    case PictureCheck::Size: return kImageSize;
    case PictureCheck::Ok: break;
    }
    form->erase(image);
    return Picture{std::move(*form), std::move(*bytes), std::nullopt};
}

} // namespace

std::string answerOcr(const Recogniser &recogniser, std::string_view contentType,
                      std::string_view body, std::uint64_t logId,
                      const std::function<bool()> &stop)
{
    const auto picture = readPicture(contentType, body, true);
    if (const auto *error = std::get_if<OcrError>(&picture)) return errorReply(*error);
    const auto &[form, bytes, pdfPages] = std::get<Picture>(picture);
    // CHN_ENG, the default, is the recogniser's; the others Tesseract's packs.
    const Language *language = nullptr;
    if (const auto type = form.find("language_type");
        type != form.end() && !type->second.empty() && type->second != "CHN_ENG") {
        language = languageNamed(type->second);
        if (!language) return errorReply(kInvalidParam);
        if (!installed(*language))
            return errorReply(kNotSupported.code, std::string(kNotSupported.message)
                                                      + ": language_type " + language->code
                                                      + " needs " + language->packages);
    }
    try {
        const std::string reply = wordsReply(logId, language ? readInLanguage(*language, bytes, stop)
                                                             : recogniser.recognise(bytes, stop));
        return pdfPages ? withPdfFileSize(reply, *pdfPages) : reply;
    } catch (const std::invalid_argument &) {
        // The header was readable but the body was not: a damaged picture.
        return errorReply(kImageFormat);
    } catch (const RecognitionStopped &) {
        return errorReply(kRecognizeError);
    }
}

std::string answerCodes(std::string_view contentType, std::string_view body, std::uint64_t logId)
{
    const auto picture = readPicture(contentType, body);
    if (const auto *error = std::get_if<OcrError>(&picture)) return errorReply(*error);
    try {
        return codesReply(logId, readCodes(std::get<Picture>(picture).bytes));
    } catch (const std::invalid_argument &) {
        return errorReply(kImageFormat);
    }
}

} // namespace localocr
