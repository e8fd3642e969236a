#pragma once
// The parts of a request URL as they go on the wire.

#include <QByteArray>
#include <QString>

namespace http {

struct Url {
    bool https = false;
    QByteArray host;   // without brackets for an IPv6 literal
    int port = 0;
    QByteArray target; // path and query exactly as given ("/" when the path is empty)

    QByteArray hostHeader() const; // host, plus ":port" unless the port is 80
};

// Splits "scheme://host[:port]/path?query". Nothing is encoded or decoded; characters outside
// ASCII become "?". Throws HttpError for a URL without a usable scheme, host or port.
Url parseUrl(const QString &url);

// ASCII bytes of a text; every character outside ASCII becomes "?".
QByteArray toAsciiLossy(const QString &text);

} // namespace http
