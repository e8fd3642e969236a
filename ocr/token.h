#pragma once
// The access token: its extraction from the token reply, the seconds clock its expiry is kept in,
// and the cache file that keeps it across runs.

#include <QByteArray>
#include <QString>

#include <ctime>

namespace ocr {

// Whole days since 30 December 1899 of the local date times 86400, plus the local time of day in seconds.
qint64 nowseconds();
// The same count for a given moment.
qint64 localSeconds(std::time_t at);

// How long a cached token is trusted: 23 days 8 hours 53 minutes 20 seconds.
constexpr qint64 tokenCacheLifetime = 2019200;

// The quoted value after "access_token" within a window of 255 characters; empty when absent or
// when its closing quote lies outside the window. Call only when the reply contains "access_token".
QString extractToken(const QString &reply);

struct TokenCache {
    QString token;
    qint64 time = 0; // expiry, in nowseconds
};

// The cache file's "token" and "time" lines (names without regard to case, the first match
// wins). Throws std::runtime_error with the conversion's text when "time" is missing or not a whole
// number.
TokenCache parseTokenCache(const QByteArray &bytes);
// The same read from the file; also throws when it cannot be read.
TokenCache readTokenCacheFile(const QString &path);

// The cached token while its time lies ahead of `now`; empty when the file is missing or the time
// has come. Throws as readTokenCacheFile does when the file is damaged.
QString cachedToken(const QString &path, qint64 now);

// Writes "token=..." (only when the token is not empty) and "time=..." in the ANSI code page with CR LF.
// Throws std::runtime_error when the file cannot be written.
void writeTokenCacheFile(const QString &path, const QString &token, qint64 time);
// Caches a token fetched just now: it expires tokenCacheLifetime seconds from now.
void cacheToken(const QString &path, const QString &token);

} // namespace ocr
