#include "runs/recognition.h"

#include "ocr/recognitionrequest.h"
#include "ocr/upload.h"

namespace runs {

bool rejectsToken(const ocr::ReplyLines &reply)
{
    return reply.errorCode == 110 || reply.errorCode == 111;
}

Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken, int limitMs, const ocr::RecognitionAsk &ask)
{
    const QByteArray body = ocr::uploadBody(picture);
    Recognition result;
    ocr::RecognitionReply reply = ocr::postRecognition(client, ocrHost, token, body, limitMs, ask);
    if ((result.failure = reply.failure))
        return result;
    ocr::ReplyLines read = ocr::readReply(reply.body);
    if (freshToken && rejectsToken(read)) {
        const QString fresh = freshToken();
        if (!fresh.isEmpty()) {
            reply = ocr::postRecognition(client, ocrHost, fresh, body, limitMs, ask);
            if ((result.failure = reply.failure))
                return result;
            read = ocr::readReply(reply.body);
        }
    }
    result.text = std::move(read.text);
    result.counted = read.counted;
    result.refusal = std::move(read.error);
    result.reply = std::move(reply.body);
    return result;
}

} // namespace runs
