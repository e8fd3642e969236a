/*
 * Turns a response's "Set-Cookie" headers into cookies, drops any whose name or value holds a
 * control byte, and keeps the rest in a QNetworkCookieJar under a URL rebuilt from the request's
 * Url. requestHeaders asks the same jar for the cookies that match a later request's URL and
 * writes them as header lines. store has to run after a response for the next requestHeaders to
 * send that response's cookies.
 */
#include "http/cookies.h"

#include "http/httpclient.h"

#include <QUrl>

#include <algorithm>

namespace http {

namespace {

QUrl cookieUrl(const Url &url)
{
    // The jar matches cookies by domain and path, so the URL is built from the same host text and
    // target the request itself uses.
    return QUrl(QString::fromLatin1((url.https ? "https://" : "http://") + url.hostHeader() + url.target));
}

// A cookie goes back in a request header; a control byte in it (a lone CR above all) could end that line.
bool holdsControl(const QByteArray &bytes)
{
    // DEL (0x7f) counts as a control byte too, and so does a tab, since it lies below 0x20.
    return std::any_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x20 || c == 0x7f; });
}

} // namespace

QList<QNetworkCookie> responseCookies(const Response &response)
{
    QList<QNetworkCookie> cookies;
    for (const auto &header : response.headers) {
        // Header names are compared without case. One header may set several cookies, which
        // parseCookies splits apart.
        if (header.first.compare("Set-Cookie", Qt::CaseInsensitive) == 0
            || header.first.compare("Set-Cookie2", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(header.second);
    }
    // The filter runs after parsing, so one bad cookie drops only itself and not the other cookies
    // from its header.
    cookies.removeIf([](const QNetworkCookie &cookie) { return holdsControl(cookie.name()) || holdsControl(cookie.value()); });
    return cookies;
}

void CookieStore::store(const Url &url, const Response &response)
{
    const QList<QNetworkCookie> cookies = responseCookies(response);
    if (!cookies.isEmpty())
        jar_.setCookiesFromUrl(cookies, cookieUrl(url));
}

QByteArray CookieStore::requestHeaders(const Url &url) const
{
    const QList<QNetworkCookie> matching = jar_.cookiesForUrl(cookieUrl(url));
    if (matching.isEmpty())
        return {};
    QByteArrayList pairs;
    for (const QNetworkCookie &cookie : matching)
        pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
    // For example, cookies a=1 and b=2 give "Cookie: a=1; b=2" and then the fixed Cookie2 line.
    // Both lines end in CRLF, so head() can append them just before the blank line.
    return "Cookie: " + pairs.join("; ") + "\r\nCookie2: $Version=\"1\"\r\n";
}

} // namespace http
