#pragma once
// One recognition: the picture uploaded to the recognition endpoint and its reply read into lines.

#include "ocr/http/httpclient.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

namespace runs {

struct Recognition {
    std::optional<QString> failure; // the upload failed: the failure's message text, nothing else set
    QStringList lines;              // the current-result pane's new lines
    bool counted = false;           // the recognition counts as one that left text
};

// POSTs the picture (encoded as ocr::uploadBody does) to https://<ocrHost>/rest/2.0/ocr/v1/general_basic
// with the token in the query, unchanged; 65 s time-outs. Throws image::PictureError when the picture
// cannot be encoded.
Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture);

} // namespace runs
