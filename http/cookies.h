#pragma once
// The cookies a client keeps between calls: taken from the responses, sent back with the requests
// they apply to (matching by host and path is Qt Network's).

#include "http/url.h"

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QNetworkCookieJar>

namespace http {

struct Response;

// The cookies that the "Set-Cookie" and "Set-Cookie2" headers of a response set, less those whose name
// or value holds a control character.
QList<QNetworkCookie> responseCookies(const Response &response);

class CookieStore {
public:
    void store(const Url &url, const Response &response);
    // The "Cookie" and "Cookie2" header lines for a request to url; empty when no cookie applies.
    QByteArray requestHeaders(const Url &url) const;

private:
    QNetworkCookieJar jar_;
};

} // namespace http
