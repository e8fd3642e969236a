#include "runs/recognition.h"

#include "ocr/reply.h"
#include "ocr/upload.h"

namespace runs {

namespace {
constexpr int uploadTimeoutMs = 65000;
}

Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture)
{
    client.setReadTimeout(uploadTimeoutMs);
    client.setConnectTimeout(uploadTimeoutMs);
    const QByteArray body = ocr::uploadBody(picture);
    const QString url = QStringLiteral("https://") + ocrHost
                        + QStringLiteral("/rest/2.0/ocr/v1/general_basic?access_token=") + token;
    Recognition result;
    QByteArray reply;
    try {
        reply = client.post(url, {QString::fromLatin1(body)});
    } catch (const http::HttpError &error) {
        result.failure = error.message();
        return result;
    }
    const ocr::ReplyLines read = ocr::readReply(reply);
    result.lines = read.lines;
    result.counted = read.counted;
    return result;
}

} // namespace runs
