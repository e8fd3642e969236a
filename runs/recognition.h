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

// The longest one upload may take as a whole, however steadily its bytes trickle.
inline constexpr int recognitionLimitMs = 120000;

// POSTs the picture (encoded as ocr::uploadBody does) with ocr::postRecognition. Throws
// image::PictureError when the picture cannot be encoded.
// When the reply rejects the token (error_code 110, invalid, or 111, expired) and `freshToken` is
// given, it is asked once for another; when it gives one, the same picture goes up once more and only
// that second reply counts. A second rejection is the result as it stands: no loop. `ask` names the
// route and the fields beyond the picture.
Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken = {}, int limitMs = recognitionLimitMs,
                      const ocr::RecognitionAsk &ask = {});

// The reply is the service's error object with error_code 110 or 111.
bool rejectsToken(const ocr::ReplyLines &reply);

} // namespace runs
