/*
 * Sends one recognition upload over the given client and turns an HttpError into the reply's
 * failure text, so a caller gets either the received body or a message and no HttpError leaves
 * this call.
 */
#include "ocr/recognitionrequest.h"

namespace ocr {

namespace {
constexpr int uploadTimeoutMs = 65000;
}

RecognitionReply postRecognition(http::HttpClient &client, const QString &ocrHost, const QString &token,
                                 const QByteArray &body, int limitMs, const RecognitionAsk &ask)
{
    client.setReadTimeout(uploadTimeoutMs);
    client.setConnectTimeout(uploadTimeoutMs);
    client.setTransferLimit({limitMs});
    const QString url = QStringLiteral("https://") + ocrHost
                        + QStringLiteral("/rest/2.0/ocr/v1/") + QString::fromLatin1(ask.route)
                        + QStringLiteral("?access_token=") + token;
    RecognitionReply reply;
    try {
        // The ask's fields are appended to the body bytes, and the result goes out as a single
        // form entry.
        reply.body = client.post(url, {QString::fromLatin1(body + ask.fields)});
    } catch (const http::HttpError &error) {
        reply.failure = error.message();
    }
    return reply;
}

} // namespace ocr
