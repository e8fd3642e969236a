/*
 * Serves the access token for both the window and --text runs. cachedToken reads the cache file in
 * exepath, checked against the current time. fetchToken may first call completeKeys to fill empty
 * keys from the credential service, then requests a token through tokenClient and writes a granted
 * token back to the cache. Every piece of user-facing text goes through the two output callbacks:
 * message for request failures, empty grants and the service notice, and error for cache
 * exceptions. The keys are taken by reference, so keys that completeKeys fills stay with the
 * caller for later fetches.
 */
#include "runs/tokenflow.h"

#include "ocr/credentials.h"
#include "ocr/token.h"
#include "platform/files.h"

namespace runs {

namespace {
const QString supportContact = QStringLiteral("https://molanocr.github.io/");
}

TokenFlow::TokenFlow(const QString &exepath, const ServiceHosts &services, CredentialAsk ask,
                     http::HttpClient &credentialClient, http::HttpClient &tokenClient, TokenFlowOutput output)
    : exepath(exepath), services(services), ask(ask), credentialClient(credentialClient), tokenClient(tokenClient),
      output(std::move(output))
{
}

QString TokenFlow::cachedToken() const
{
    try {
        // Any exception from reading the cache goes to output.error and yields an empty string, so
        // the caller falls back to fetching a new token.
        return ocr::cachedToken(exepath + QStringLiteral("qzdocstoken.dat"), ocr::nowseconds());
    } catch (const std::exception &error) {
        output.error(QString::fromUtf8(error.what()));
        return {};
    }
}

TokenFlow::Asked TokenFlow::completeKeys(QString &apiKey, QString &secretKey)
{
    if (services.api.isEmpty()) // no credential service configured: the settings file is the only source
        return Asked::noService;
    const ocr::Credentials got = ocr::fetchCredentials(credentialClient, services.api);
    if (got.failure) {
        QString message = QStringLiteral("获取OCRID出错，请与作者联系：") + supportContact;
        // Only the marker file's presence matters; when it exists, the raw reply and the failure
        // text are appended to the message.
        if (platform::fileExists(exepath + QStringLiteral("zocriderr")))
            message += QStringLiteral(":") + got.received + QStringLiteral("e:") + *got.failure;
        output.message(message);
        return Asked::failed;
    }
    if (apiKey.isEmpty())
        apiKey = got.apiKey;
    if (secretKey.isEmpty())
        secretKey = got.secretKey;
    if (!got.notice.isEmpty())
        output.message(got.notice);
    return Asked::answered;
}

TokenFetch TokenFlow::fetchToken(QString &apiKey, QString &secretKey)
{
    TokenFetch fetch;
    // A failed credential request only sets requestFailed; the token request below still goes out
    // with whatever the keys hold.
    if (ask == CredentialAsk::beforeEveryToken || apiKey.isEmpty() || secretKey.isEmpty())
        fetch.requestFailed = completeKeys(apiKey, secretKey) == Asked::failed;

    const ocr::TokenGrant grant = ocr::requestToken(tokenClient, services.oauth, apiKey, secretKey);
    if (grant.failure) {
        QString message = QStringLiteral("获取token出错:");
        if (platform::fileExists(exepath + QStringLiteral("ztokenerr")))
            message += grant.url + QStringLiteral("e:");
        output.message(message + *grant.failure);
        fetch.requestFailed = true;
        return fetch;
    }
    // A reply without a grant is not counted as a request failure: requestFailed keeps the
    // credential step's value and token stays unset.
    if (!grant.granted) {
        output.message(QStringLiteral("取得的token为空"));
        return fetch;
    }
    fetch.token = grant.token;
    // The token serves this run even when the cache cannot keep it.
    try {
        ocr::cacheToken(exepath + QStringLiteral("qzdocstoken.dat"), grant.token);
        fetch.cached = true;
    } catch (const std::exception &error) {
        output.error(QString::fromUtf8(error.what()));
    }
    return fetch;
}

} // namespace runs
