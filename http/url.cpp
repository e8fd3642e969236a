/*
 * Splits a URL string into scheme, host, port and request target for the HTTP client, and builds
 * the Host header value from the result. parseUrl rejects control characters before anything else,
 * narrows the authority to ASCII with toAsciiLossy, and keeps the target as it stands apart from a
 * leading slash.
 */
#include "http/url.h"

#include "http/httperror.h"
#include "platform/codepage.h"

#include <algorithm>

namespace http {

QByteArray toAsciiLossy(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (const QChar c : text)
        bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return bytes;
}

QByteArray Url::hostHeader() const
{
    // A host holding ':' is an IPv6 literal and needs brackets. Only port 80 is left out, so host
    // "::1" on 8080 gives "[::1]:8080" and an https URL on 443 carries ":443".
    QByteArray value = host.contains(':') ? '[' + host + ']' : host;
    if (port != 80)
        value += ':' + QByteArray::number(port);
    return value;
}

Url parseUrl(const QString &text)
{
    // A line end would close the request line early and let the rest pass for header lines of its own.
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The position is 1-based: a tab at index 4 is reported as "U+0009 at position 5".
        if (text.at(i).category() == QChar::Other_Control)
            throw HttpError(QStringLiteral("Invalid URL: control character U+%1 at position %2.")
                                .arg(QString::number(text.at(i).unicode(), 16).toUpper().rightJustified(4, u'0'))
                                .arg(i + 1));
    }
    const HttpError invalid(QStringLiteral("Invalid URL: ") + text);

    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    // indexOf gives -1 without "://" and 0 for an empty scheme; both are rejected. The scheme is
    // lowercased, so "HTTPS" is accepted.
    if (schemeEnd <= 0)
        throw invalid;
    const QByteArray scheme = toAsciiLossy(text.left(schemeEnd)).toLower();
    Url url;
    if (scheme == "https")
        url.https = true;
    else if (scheme != "http")
        throw HttpError(QStringLiteral("Unknown protocol: ") + QString::fromLatin1(scheme));

    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < text.size() && !QStringView(u"/?#").contains(text.at(authorityEnd)))
        ++authorityEnd;
    QByteArray authority = toAsciiLossy(text.mid(authorityStart, authorityEnd - authorityStart));
    // Everything up to the last '@' is dropped as user information, so "a@b@host" leaves "host".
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
        // Without brackets the last ':' splits off the port; "host:" leaves an empty port text and
        // so the default port.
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

    // The program builds every URL itself, with secrets and tokens in the query, so nothing after the
    // host has a meaning of its own: a "#" is a byte of a value like any other, not a fragment.
    const QString target = text.mid(authorityEnd);
    const bool ascii = std::all_of(target.cbegin(), target.cend(), [](QChar c) { return c.unicode() < 0x80; });
    url.target = ascii ? toAsciiLossy(target) : platform::toAnsi(target);
    // An empty target becomes "/", and a target of "?a=1" becomes "/?a=1".
    if (!url.target.startsWith('/'))
        url.target.prepend('/');
    return url;
}

} // namespace http
