#include "service/http/ocrrequest.h"

#include "service/engine/recogniser.h"
#include "service/http/form.h"
#include "service/http/replies.h"

#include <algorithm>
#include <cctype>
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

} // namespace

std::string answerOcr(const Recogniser &recogniser, std::string_view contentType,
                      std::string_view body, std::uint64_t logId,
                      const std::function<bool()> &stop)
{
    if (!isFormContentType(contentType)) return errorReply(kInvalidParam);
    const auto form = parseForm(body);
    if (!form) return errorReply(kInvalidParam);
    const auto image = form->find("image");
    if (image == form->end()) return errorReply(kInvalidParam);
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
