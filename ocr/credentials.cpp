/*
 * Fetches the key pair and a notice from the credential service, then trades the pair for an OAuth
 * token. Each request first sets 15-second connect and read time-outs on the caller's client, and
 * reports an HTTP failure in the returned struct instead of throwing.
 */
#include "ocr/credentials.h"

#include "ocr/token.h"
#include "platform/codepage.h"
#include "settings/keyedtext.h"

namespace ocr {

namespace {
constexpr int serviceTimeoutMs = 15000;
}

Credentials fetchCredentials(http::HttpClient &client, const QString &apiHost)
{
    client.setConnectTimeout(serviceTimeoutMs);
    client.setReadTimeout(serviceTimeoutMs);
    Credentials got;
    try {
        got.received = platform::fromAnsi(
            client.get(QStringLiteral("http://") + apiHost + QStringLiteral("/bdocr/getapi.asp?mark=bdocr")));
    } catch (const http::HttpError &error) {
        // On a failure the three values stay empty; the error body is still decoded so the caller
        // can show what the service sent.
        got.failure = error.message();
        got.received = platform::fromAnsi(error.body());
        return got;
    }
    got.apiKey = getparams(QStringLiteral("!=!APIKey!=!"), got.received);
    got.secretKey = getparams(QStringLiteral("!=!SecretKey!=!"), got.received);
    got.notice = getparams(QStringLiteral("!=!showts!=!"), got.received);
    return got;
}

TokenGrant requestToken(http::HttpClient &client, const QString &oauthHost, const QString &apiKey,
                        const QString &secretKey)
{
    client.setConnectTimeout(serviceTimeoutMs);
    client.setReadTimeout(serviceTimeoutMs);
    TokenGrant grant;
    grant.url = QStringLiteral("https://") + oauthHost
                + QStringLiteral("/oauth/2.0/token?grant_type=client_credentials&client_id=") + apiKey
                + QStringLiteral("&client_secret=") + secretKey;
    QString reply;
    try {
        reply = platform::fromAnsi(client.get(grant.url));
    } catch (const http::HttpError &error) {
        grant.failure = error.message();
        return grant;
    }
    // Only a reply naming access_token goes to extractToken; otherwise granted stays false and
    // token empty.
    grant.granted = reply.contains(QStringLiteral("access_token"));
    if (grant.granted)
        grant.token = extractToken(reply);
    return grant;
}

} // namespace ocr
