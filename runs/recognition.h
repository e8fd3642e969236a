#pragma once
// One recognition: the picture uploaded to the recognition endpoint and its reply read into pane text.

#include "ocr/http/httpclient.h"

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
    bool errorObject = false;       // the reply is the service's error object (text holds it whole)
};

// POSTs the picture (encoded as ocr::uploadBody does) to https://<ocrHost>/rest/2.0/ocr/v1/general_basic
// with the token in the query, unchanged; 65 s time-outs. Throws image::PictureError when the picture
// cannot be encoded.
// When the reply rejects the token (error_code 110, invalid, or 111, expired) and `freshToken` is
// given, it is asked once for another; when it gives one, the same picture goes up once more and only
// that second reply counts. A second rejection is the result as it stands: no loop.
Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken = {});

// The reply is the service's error object with error_code 110 or 111.
bool rejectsToken(const QByteArray &reply);
// The reply is a (short) JSON object with an "error_code".
bool isErrorObject(const QByteArray &reply);

} // namespace runs
