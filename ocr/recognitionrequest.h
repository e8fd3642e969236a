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

// The service's routes that take a picture: its text (general_basic) or its QR codes and barcodes
// (qrcode).
enum class PictureRoute { Text, Codes };

// POST https://<ocrHost>/rest/2.0/ocr/v1/general_basic?access_token=<token> (qrcode for
// PictureRoute::Codes) with the token in the query unchanged and `body` (as uploadBody builds it)
// as the form; 65 s time-outs for each wait, `limitMs` for the request as a whole (a failure
// "Transfer timed out.").
RecognitionReply postRecognition(http::HttpClient &client, const QString &ocrHost, const QString &token,
                                 const QByteArray &body, int limitMs, PictureRoute route = PictureRoute::Text);

} // namespace ocr
