#include "service/http/ocrrequest.h"

#include "service/engine/pdfpage.h"
#include "service/engine/recogniser.h"
#include "service/http/form.h"
#include "service/http/picturecheck.h"
#include "service/http/replies.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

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

// The page `pdf_file_num` (from 1, the first when absent) of the Base64 PDF `pdf_file`, recognised
// as a picture, answered with the document's page count.
std::string answerPdf(const Recogniser &recogniser, const std::map<std::string, std::string> &form, const std::string &encoded,
                      std::uint64_t logId, const std::function<bool()> &stop)
{
    if (encoded.empty()) return errorReply(kEmptyImage);
    if (encoded.size() > kMaxEncodedImage) return errorReply(kImageSize);
    long number = 1;
    if (const auto given = form.find("pdf_file_num"); given != form.end()) {
        const std::string &text = given->second;
        if (text.empty() || text.size() > 9
            || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
            return errorReply(kInvalidParam);
        number = std::stol(text);
    }
    const auto bytes = decodeBase64(encoded);
    if (!bytes || bytes->empty()) return errorReply(kImageFormat);
    const PdfPage page = renderPdfPage(*bytes, number, kMinSide, kMaxSide);
    switch (page.problem) {
    case PdfPage::Problem::Damaged:
    case PdfPage::Problem::Encrypted: return errorReply(kImageFormat);
    case PdfPage::Problem::NoSuchPage: return errorReply(kInvalidParam);
    case PdfPage::Problem::TooLarge: return errorReply(kImageSize);
    case PdfPage::Problem::None: break;
    }
    try {
        return withPdfFileSize(wordsReply(logId, recogniser.recognise(page.picture, stop)), page.pageCount);
    } catch (const std::invalid_argument &) {
        return errorReply(kImageFormat);
    } catch (const RecognitionStopped &) {
        return errorReply(kRecognizeError);
    }
}

} // namespace

std::string answerOcr(const Recogniser &recogniser, std::string_view contentType,
                      std::string_view body, std::uint64_t logId,
                      const std::function<bool()> &stop)
{
    if (!isFormContentType(contentType)) return errorReply(kInvalidParam);
    const auto form = parseForm(body);
    if (!form) return errorReply(kInvalidParam);
    const auto image = form->find("image");
    if (image == form->end()) {
        // A PDF stands in for the picture when none is given.
        if (const auto pdf = form->find("pdf_file"); pdf != form->end())
            return answerPdf(recogniser, *form, pdf->second, logId, stop);
        return errorReply(kInvalidParam);
    }
    if (image->second.empty()) return errorReply(kEmptyImage);
    if (image->second.size() > kMaxEncodedImage) return errorReply(kImageSize);

    const auto bytes = decodeBase64(image->second);
    if (!bytes || bytes->empty()) return errorReply(kImageFormat);
    switch (checkPicture(*bytes)) {
    case PictureCheck::Format: return errorReply(kImageFormat);
    case PictureCheck::Size: return errorReply(kImageSize);
    case PictureCheck::Ok: break;
    }
    try {
        return wordsReply(logId, recogniser.recognise(*bytes, stop));
    } catch (const std::invalid_argument &) {
        // The header was readable but the body was not: a damaged picture.
        return errorReply(kImageFormat);
    } catch (const RecognitionStopped &) {
        return errorReply(kRecognizeError);
    }
}

} // namespace localocr
