#pragma once
// One recognition: the picture uploaded to the recognition endpoint and its reply read into pane text.

#include "http/httpclient.h"
#include "ocr/recognitionrequest.h"
#include "ocr/reply.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace runs {

struct Recognition {
    std::optional<QString> failure; // the upload failed: the failure's message text, nothing else set
    QString text;                   // the current-result pane's new lines, joined by CR LF
    bool counted = false;           // the recognition counts as one that left text
    std::optional<QString> refusal; // the service answered with an error object: its code and message
    QByteArray reply;               // the reply as received, for the structure it may carry
};

// What a recognition asks the service for besides the text in its default language.
struct RecognitionOptions {
    QString language;   // the cloud's language_type (JAP, KOR, ...); empty: the service's default, CHN_ENG
    bool codes = false; // also the picture's QR codes and barcodes, after the text
    ocr::RecognitionAsk ask; // the text's route and fields (general_basic and none unless asked)
};

// The cloud's language_type values the window offers, with their names; CHN_ENG, the service's
// default, is sent as no value at all.
struct RecognitionLanguage {
    const char *code, *name;
};
inline constexpr RecognitionLanguage recognitionLanguages[] = {
    {"CHN_ENG", "中英文"}, {"ENG", "英文"},       {"JAP", "日文"},     {"KOR", "韩文"},     {"FRE", "法文"},
    {"SPA", "西班牙文"},   {"POR", "葡萄牙文"}, {"GER", "德文"},     {"ITA", "意大利文"}, {"RUS", "俄文"},
};

// The longest one upload may take as a whole, however steadily its bytes trickle.
inline constexpr int recognitionLimitMs = 120000;

// POSTs the picture (encoded as ocr::uploadBody does) with ocr::postRecognition. Throws
// image::PictureError when the picture cannot be encoded.
// When the reply rejects the token (error_code 110, invalid, or 111, expired) and `freshToken` is
// given, it is asked once for another; when it gives one, the same picture goes up once more and only
// that second reply counts. A second rejection is the result as it stands: no loop.
// With `options.language` the upload carries it as language_type. With `options.codes` the picture
// then goes to the qrcode route too (with the token that served the text), and the codes' lines
// (ocr::readCodesReply: "[QR_CODE] payload") follow the text, each on its own line; a failed codes
// request is the recognition's failure, a codes error object its refusal. `options.ask` names the
// text's route and the fields beyond the picture; `reply` keeps the text's reply.
Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken = {}, int limitMs = recognitionLimitMs,
                      const RecognitionOptions &options = {});

// The reply is the service's error object with error_code 110 or 111.
bool rejectsToken(const ocr::ReplyLines &reply);

} // namespace runs
