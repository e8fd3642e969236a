/*
 * Uploads a picture for its text and reads the reply into a Recognition. recognise encodes the
 * picture once and sends a copy that carries the language; when the reply rejects the token, it
 * retries once with a fresh one. When codes are asked for, it posts the unmodified body to the
 * qrcode route with the token that served the text, and addCodes appends the codes' lines or
 * records that request's failure or refusal.
 */
#include "runs/recognition.h"

#include "ocr/recognitionrequest.h"
#include "ocr/upload.h"

namespace runs {

namespace {

// The codes' lines after the text (in place of the empty line of a picture without text).
void addCodes(Recognition &result, const ocr::RecognitionReply &reply)
{
    // A failed codes request ends here as the recognition's failure, with the text already read
    // left in place.
    if ((result.failure = reply.failure))
        return;
    ocr::CodesReply codes = ocr::readCodesReply(reply.body);
    // With no codes found, the text and its count stay as the text request left them.
    if ((result.refusal = std::move(codes.error)) || codes.codes == 0)
        return;
    // Text "abc" already counted gives "abc\r\n[QR_CODE] x"; uncounted text is replaced by the
    // codes' lines alone.
    result.text = result.counted ? result.text + QStringLiteral("\r\n") + codes.text : codes.text;
    result.counted = true;
}

} // namespace

bool rejectsToken(const ocr::ReplyLines &reply)
{
    return reply.errorCode == 110 || reply.errorCode == 111;
}

Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken, int limitMs, const RecognitionOptions &options)
{
    const QByteArray body = ocr::uploadBody(picture);
    // Only this copy gets language_type; the codes request below sends `body` without it.
    QByteArray textBody = body;
    ocr::appendLanguage(textBody, options.language);
    QString usedToken = token;
    Recognition result;
    ocr::RecognitionReply reply = ocr::postRecognition(client, ocrHost, token, textBody, limitMs, options.ask);
    if ((result.failure = reply.failure))
        return result;
    ocr::ReplyLines read = ocr::readReply(reply.body);
    // One retry at most: an empty fresh token keeps the first reply as the result.
    if (freshToken && rejectsToken(read)) {
        const QString fresh = freshToken();
        if (!fresh.isEmpty()) {
            usedToken = fresh;
            reply = ocr::postRecognition(client, ocrHost, fresh, textBody, limitMs, options.ask);
            if ((result.failure = reply.failure))
                return result;
            read = ocr::readReply(reply.body);
        }
    }
    result.text = std::move(read.text);
    result.counted = read.counted;
    result.refusal = std::move(read.error);
    result.reply = std::move(reply.body);
    // Codes are asked for only when the text reply was no error object.
    if (options.codes && !result.refusal)
        addCodes(result, ocr::postRecognition(client, ocrHost, usedToken, body, limitMs, {"qrcode", {}}));
    return result;
}

} // namespace runs
