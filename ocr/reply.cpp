#include "ocr/reply.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace ocr {

ReplyLines readReply(const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    const ReplyLines whole{{text}, !text.isEmpty()};

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return whole;
    const QJsonValue results = doc.object().value(QLatin1String("words_result"));
    if (!results.isArray())
        return whole;

    const QJsonArray entries = results.toArray();
    if (entries.isEmpty())
        return {{QString()}, false};

    QStringList lines;
    for (const QJsonValue &entry : entries) {
        const QJsonValue words = entry.toObject().value(QLatin1String("words"));
        if (words.isString())
            lines.append(words.toString());
    }
    // Entries without any "words" text: nothing to read line by line, so show the reply.
    if (lines.isEmpty())
        return whole;
    return {lines, true};
}

} // namespace ocr
