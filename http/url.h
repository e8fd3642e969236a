#pragma once
// The parts of a request URL as they go on the wire.

#include <QByteArray>
#include <QString>

namespace http {

struct Url {
    bool https = false;
    QByteArray host;   // without brackets for an IPv6 literal
    int port = 0;
    QByteArray target; // everything after the host exactly as given, with a leading "/" added when missing

    QByteArray hostHeader() const; // host, plus ":port" unless the port is 80
};

// Splits "scheme://host[:port]" and the rest, the request target. Nothing is encoded, decoded or cut
// from the target: its characters go out in the ANSI code page, so values that came in through it go
// back out byte for byte, "#", "%", "&" and blanks included. Host characters outside ASCII become "?".
// Throws HttpError for a URL that holds a control character (CR and LF included), or that lacks a
// usable scheme, host or port.
Url parseUrl(const QString &url);

// ASCII bytes of a text; every character outside ASCII becomes "?".
QByteArray toAsciiLossy(const QString &text);

} // namespace http
