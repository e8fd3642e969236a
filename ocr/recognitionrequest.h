#pragma once
// The recognition request: the upload body POSTed to the recognition endpoint. Returns the reply or
// the failure's text; reading the reply and retrying are the caller's business.

#include "http/httpclient.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ocr {

struct RecognitionReply {
    std::optional<QString> failure; // the request failed: the failure's message text, no body
    QByteArray body;                // the reply as received
};

// What a recognition asks for: the cloud's route ("general_basic", "general", "table", "qrcode")
// and the form fields that follow the picture ("&paragraph=true"), percent-encoded already.
struct RecognitionAsk {
    QByteArray route = "general_basic";
    QByteArray fields;
};

// POST https://<ocrHost>/rest/2.0/ocr/v1/<route>?access_token=<token> with the token in the
// query unchanged and `body` (as uploadBody builds it) and the ask's fields as the form; 65 s
// time-outs for each wait, `limitMs` for the request as a whole (a failure "Transfer timed out.").
RecognitionReply postRecognition(http::HttpClient &client, const QString &ocrHost, const QString &token,
                                 const QByteArray &body, int limitMs, const RecognitionAsk &ask = {});

} // namespace ocr
