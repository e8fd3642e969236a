/*
 * Wraps one TokenFlow for runs without a window, with keys from the settings file beside the
 * program. Both flow callbacks append to the list that told points at, and each call sets told
 * while holding the mutex. token reads the cache and fetches only on its first call, while fresh
 * fetches again only for the token still held.
 */
#include "runs/tokensource.h"

#include "settings/inifile.h"

namespace runs {

TokenSource::TokenSource(const QString &exepath, const ServiceHosts &services)
    : flow(exepath, services, CredentialAsk::onlyForMissingKey, credentialClient, tokenClient,
           {[this](const QString &m) { told->append(m); }, [this](const QString &m) { told->append(m); }})
{
    const QString settings = exepath + QStringLiteral("vuzuz.ini");
    apiKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("APIKey"), {});
    secretKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("SecretKey"), {});
    tokenClient.setCaFile(cafilePath(services.cafile, exepath));
}

QString TokenSource::token(QStringList &messages)
{
    const std::lock_guard lock(mutex);
    if (asked)
        return held;
    asked = true;
    told = &messages;
    held = flow.cachedToken();
    if (held.isEmpty())
        held = fetch();
    return held;
}

QString TokenSource::fresh(const QString &rejected, QStringList &messages)
{
    const std::lock_guard lock(mutex);
    // A held token that differs from the rejected one means another caller has already fetched
    // anew, so no request is made.
    if (held != rejected)
        return held;
    told = &messages;
    held = fetch();
    return held;
}

QString TokenSource::fetch()
{
    return flow.fetchToken(apiKey, secretKey).token.value_or(QString());
}

} // namespace runs
