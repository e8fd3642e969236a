#include "runs/recognition.h"

#include "ocr/reply.h"
#include "ocr/upload.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace runs {

namespace {

constexpr int uploadTimeoutMs = 65000;

// The reply bytes, or the failure's text.
std::optional<QString> upload(http::HttpClient &client, const QString &ocrHost, const QString &token,
                              const QByteArray &body, QByteArray &reply)
{
    const QString url = QStringLiteral("https://") + ocrHost
                        + QStringLiteral("/rest/2.0/ocr/v1/general_basic?access_token=") + token;
    try {
        reply = client.post(url, {QString::fromLatin1(body)});
    } catch (const http::HttpError &error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace

namespace {

QJsonValue errorCode(const QByteArray &reply)
{
    // The service's error objects are short; a long reply is never one, and is not parsed twice.
    if (reply.size() > 4096)
        return {};
    return QJsonDocument::fromJson(reply).object().value(QStringLiteral("error_code"));
}

} // namespace

bool rejectsToken(const QByteArray &reply)
{
    const QJsonValue code = errorCode(reply);
    return code.isDouble() && (code.toDouble() == 110 || code.toDouble() == 111);
}

bool isErrorObject(const QByteArray &reply)
{
    return !errorCode(reply).isUndefined();
}

Recognition recognise(http::HttpClient &client, const QString &ocrHost, const QString &token, const QImage &picture,
                      const std::function<QString()> &freshToken)
{
    client.setReadTimeout(uploadTimeoutMs);
    client.setConnectTimeout(uploadTimeoutMs);
    const QByteArray body = ocr::uploadBody(picture);
    Recognition result;
    QByteArray reply;
    if ((result.failure = upload(client, ocrHost, token, body, reply)))
        return result;
    if (freshToken && rejectsToken(reply)) {
        const QString fresh = freshToken();
        if (!fresh.isEmpty() && (result.failure = upload(client, ocrHost, fresh, body, reply)))
            return result;
    }
    const ocr::ReplyLines read = ocr::readReply(reply);
    result.text = read.text;
    result.counted = read.counted;
    result.errorObject = isErrorObject(reply);
    return result;
}

} // namespace runs
