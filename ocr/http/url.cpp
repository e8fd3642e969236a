/*
 * Turns a URL text into the scheme flag, host, port and request target that a request sends, and
 * builds the Host header value from them; parseUrl throws HttpError at the first part it cannot
 * use, and nothing is percent-encoded or decoded.
 */
#include "ocr/http/url.h"

#include "ocr/http/httpclient.h"

namespace http {

QByteArray toAsciiLossy(const QString &text)
{
    QByteArray bytes;
    // Each UTF-16 unit gives one byte, so a character outside the BMP becomes two '?'.
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return bytes;
}

QByteArray Url::hostHeader() const
{
    // A host containing ':' is an IPv6 literal and gets its brackets back; only port 80 is left
    // out, so an https URL on 443 gives "h:443".
    QByteArray value = host.contains(':') ? '[' + host + ']' : host;
    if (port != 80)
        value += ':' + QByteArray::number(port);
    return value;
}

Url parseUrl(const QString &text)
{
    const QByteArray bytes = toAsciiLossy(text.trimmed());
    const HttpError invalid(QStringLiteral("Invalid URL: ") + text);

    const qsizetype schemeEnd = bytes.indexOf("://");
    // -1 means there is no "://" and 0 means the scheme is empty; the scheme is compared
    // lowercased, so "HTTPS" is accepted.
    if (schemeEnd <= 0)
        throw invalid;
    const QByteArray scheme = bytes.left(schemeEnd).toLower();
    Url url;
    if (scheme == "https")
        url.https = true;
    else if (scheme != "http")
        throw HttpError(QStringLiteral("Unknown protocol: ") + QString::fromLatin1(scheme));

    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = bytes.size();
    for (const char stop : {'/', '?', '#'}) {
        const qsizetype at = bytes.indexOf(stop, authorityStart);
        if (at >= 0 && at < authorityEnd)
            authorityEnd = at;
    }
    QByteArray authority = bytes.mid(authorityStart, authorityEnd - authorityStart);
    // Userinfo is cut at the last '@' and is never sent.
    const qsizetype userEnd = authority.lastIndexOf('@');
    if (userEnd >= 0)
        authority.remove(0, userEnd + 1);

    QByteArray portText;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            throw invalid;
        url.host = authority.mid(1, close - 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                throw invalid;
            portText = rest.mid(1);
        }
    } else {
        // The last ':' splits host from port; "h:" leaves an empty port text and keeps the default
        // port.
        const qsizetype colon = authority.lastIndexOf(':');
        url.host = colon >= 0 ? authority.left(colon) : authority;
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (url.host.isEmpty())
        throw invalid;
    url.port = url.https ? 443 : 80;
    if (!portText.isEmpty()) {
        bool ok = false;
        url.port = portText.toInt(&ok);
        if (!ok || url.port < 1 || url.port > 65535)
            throw invalid;
    }

    // The fragment never leaves the client; everything else of path and query goes out as written.
    QByteArray target = bytes.mid(authorityEnd);
    const qsizetype fragment = target.indexOf('#');
    if (fragment >= 0)
        target.truncate(fragment);
    if (target.isEmpty() || target.startsWith('?'))
        target.prepend('/');
    url.target = target;
    return url;
}

} // namespace http
