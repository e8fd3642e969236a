#include "service/http/ocrrequest.h"

#include "service/engine/codes.h"
#include "service/engine/languages.h"
#include "service/engine/pdfpage.h"
#include "service/engine/recogniser.h"
#include "service/http/form.h"
#include "service/http/picturecheck.h"
#include "service/http/replies.h"

#include "service/structure/tables.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>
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

// A form field a route takes besides the picture: its name and the values it
// takes (none listed: any, as language_type's own check judges). The cloud's
// own defaults are taken where this service has nothing else to offer, so a
// client that spells them out is served.
struct Field {
    std::string name;
    std::vector<std::string> values;
};

const std::vector<Field> &fieldsOf(OcrRoute route)
{
    const std::vector<std::string> any, boolean = {"true", "false"};
    static const std::vector<Field> general = {
        {"probability", boolean}, {"paragraph", boolean},
        {"language_type", any}, {"detect_direction", {"false"}}, {"detect_language", {"false"}}};
    static const std::vector<Field> withLocation = [] {
        std::vector<Field> fields = general;
        fields[2] = {"language_type", {"CHN_ENG"}}; // the other languages give lines only
        fields.push_back({"recognize_granularity", {"big"}});
        fields.push_back({"vertexes_location", {"false"}});
        return fields;
    }();
    static const std::vector<Field> table = {
        {"cell_contents", {"false"}}, {"return_excel", {"false"}}};
    switch (route) {
    case OcrRoute::GeneralBasic: return general;
    case OcrRoute::General: return withLocation;
    case OcrRoute::Table: return table;
    }
    return general;
}

bool takes(OcrRoute route, const std::map<std::string, std::string> &form)
{
    for (const auto &[name, value] : form) {
        const auto &fields = fieldsOf(route);
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&name](const Field &f) { return name == f.name; });
        if (field == fields.end()) return false;
        if (!field->values.empty()
            && std::find(field->values.begin(), field->values.end(), value) == field->values.end())
            return false;
    }
    return true;
}

std::string replyFor(const Recogniser &recogniser, OcrRoute route,
                     const std::map<std::string, std::string> &form, std::string_view bytes,
                     std::uint64_t logId, const std::function<bool()> &stop)
{
    const auto isTrue = [&form](const char *name) {
        const auto it = form.find(name);
        return it != form.end() && it->second == "true";
    };
    if (route == OcrRoute::GeneralBasic && !isTrue("probability") && !isTrue("paragraph"))
        return wordsReply(logId, recogniser.recognise(bytes, stop));
    const PageText page = recogniser.read(bytes, stop);
    if (route != OcrRoute::Table)
        return wordsReply(logId, page.lines,
                          {route == OcrRoute::General, isTrue("probability"), isTrue("paragraph")});
    // A table's cells are made of the pieces the engine found, not of whole
    // lines: a row of cells is one line.
    std::vector<ReadPiece> pieces;
    std::vector<cv::Rect> boxes;
    for (const ReadLine &line : page.lines)
        for (const ReadPiece &piece : line.pieces) {
            pieces.push_back(piece);
            boxes.push_back(piece.box);
        }
    return tableReply(logId, tablesOf(boxes, page.picture), pieces);
}

} // namespace

std::string answerOcr(const Recogniser &recogniser, OcrRoute route, std::string_view contentType,
                      std::string_view body, std::uint64_t logId,
                      const std::function<bool()> &stop)
{
    const auto picture = readPicture(contentType, body, true);
    if (const auto *error = std::get_if<OcrError>(&picture)) return errorReply(*error);
    const auto &[form, bytes, pdfPages] = std::get<Picture>(picture);
    if (!takes(route, form)) return errorReply(kInvalidParam);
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
        // Those packs give lines, with no scores and no boxes to find paragraphs in.
        for (const char *field : {"probability", "paragraph"})
            if (const auto it = form.find(field); it != form.end() && it->second == "true")
                return errorReply(kNotSupported.code, std::string(kNotSupported.message) + ": "
                                                          + field + " needs language_type CHN_ENG");
    }
    try {
        const std::string reply = language ? wordsReply(logId, readInLanguage(*language, bytes, stop))
                                           : replyFor(recogniser, route, form, bytes, logId, stop);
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
