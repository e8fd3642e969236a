/*
 * Keeps the access token between runs. extractToken pulls the token out of the token reply by
 * plain text search. cacheToken writes it with an expiry to a small "name=value" file, and
 * cachedToken reads it back while that expiry still lies ahead. The expiry and the clock it is
 * checked against are both counts of local seconds from nowseconds.
 */
#include "ocr/token.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/textfile.h"

#include <QDate>
#include <QFile>
#include <QStringList>

#include <optional>

#include <ctime>
#include <stdexcept>

namespace ocr {

qint64 nowseconds()
{
    return localSeconds(std::time(nullptr));
}

qint64 localSeconds(std::time_t at)
{
    std::tm local {};
    // The local calendar fields are needed because the count follows the local date and clock, not
    // UTC seconds.
    localtime_r(&at, &local);
    const QDate today(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // Day 0 is 30 December 1899, so 31 December 1899 at 00:00:01 local time gives 1 * 86400 + 1 =
    // 86401.
    const qint64 days = QDate(1899, 12, 30).daysTo(today);
    return days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

QString extractToken(const QString &reply)
{
    const qsizetype at = reply.indexOf(QStringLiteral("access_token"));
    if (at < 0)
        return {};
    QString s = reply.mid(at, 255);
    s.remove(0, s.indexOf(u':') + 1);
    s.remove(0, s.indexOf(u'"') + 1);
    const qsizetype close = s.indexOf(u'"');
    return close < 0 ? QString() : s.left(close);
}

TokenCache parseTokenCache(const QByteArray &bytes)
{
    const QStringList lines = platform::splitLines(platform::decodeText(bytes));
    auto value = [&](const QString &name) -> std::optional<QString> {
        for (const QString &line : lines) {
            const qsizetype eq = line.indexOf(u'=');
            if (eq >= 0 && line.left(eq).compare(name, Qt::CaseInsensitive) == 0)
                return line.mid(eq + 1);
        }
        return std::nullopt;
    };
    TokenCache cache;
    cache.token = value(QStringLiteral("token")).value_or(QString());
    const QString time = value(QStringLiteral("time")).value_or(QString());
    bool ok = false;
    // Trimming lets "time= 42 " read as 42. A missing "time" line gives an empty string, which
    // fails the conversion and throws.
    const qint64 number = time.trimmed().toLongLong(&ok);
    if (!ok)
        throw std::runtime_error(("'" + time + "' is not a valid integer value").toStdString());
    cache.time = number;
    return cache;
}

TokenCache readTokenCacheFile(const QString &path)
{
    QFile file(path);
    // A file over 1 MiB is refused with the same error as one that cannot be opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        throw std::runtime_error(("Cannot open file \"" + path + "\".").toStdString());
    return parseTokenCache(file.readAll());
}

QString cachedToken(const QString &path, qint64 now)
{
    if (!platform::fileExists(path))
        return {};
    const TokenCache cached = readTokenCacheFile(path);
    // A time equal to `now` already counts as expired.
    return now < cached.time ? cached.token : QString();
}

void writeTokenCacheFile(const QString &path, const QString &token, qint64 time)
{
    QString text;
    // With no "token" line the file reads back as an empty token, so an empty token round-trips.
    if (!token.isEmpty())
        text += QStringLiteral("token=") + token + QStringLiteral("\r\n");
    text += QStringLiteral("time=") + QString::number(time) + QStringLiteral("\r\n");
    platform::writeAnsiFile(path, text);
}

void cacheToken(const QString &path, const QString &token)
{
    writeTokenCacheFile(path, token, nowseconds() + tokenCacheLifetime);
}

} // namespace ocr
