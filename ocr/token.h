#pragma once
// The access token: its extraction from the token reply, the seconds clock its expiry is kept in,
// and the cache file that keeps it across runs.

#include <QString>

namespace ocr {

// Whole days since 30 December 1899 of the local date times 86400, plus the local time of day in seconds.
qint64 nowseconds();

// How long a cached token is trusted: 23 days 8 hours 53 minutes 20 seconds.
constexpr qint64 tokenCacheLifetime = 2019200;

// The quoted value after "access_token" within a window of 255 characters; empty when absent or
// when its closing quote lies outside the window. Call only when the reply contains "access_token".
QString extractToken(const QString &reply);

struct TokenCache {
    QString token;
    qint64 time = 0; // expiry, in nowseconds
};

// Reads the cache file's "token" and "time" lines (names without regard to case, the first match
// wins). Throws std::runtime_error with the conversion's text when "time" is missing or not a whole
// number, or when the file cannot be read.
TokenCache readTokenCacheFile(const QString &path);

// Writes "token=..." (only when the token is not empty) and "time=..." in the ANSI code page with CR LF.
// Throws std::runtime_error when the file cannot be written.
void writeTokenCacheFile(const QString &path, const QString &token, qint64 time);

} // namespace ocr
