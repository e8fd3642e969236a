#pragma once
// The access token of a run without a window (--text, --pdf): one token flow shared by the run's
// uploads, its messages told with the page whose upload brought them about.

#include "http/httpclient.h"
#include "runs/tokenflow.h"
#include "settings/services.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace runs {

// The token flow with the keys of "vuzuz.ini" beside the program in `exepath` (ending in "/"),
// asking the credential service only for a missing key. Safe to share between threads.
class TokenSource {
public:
    TokenSource(const QString &exepath, const ServiceHosts &services);

    // The cached token, else one fetched now: asked for once, so a service that is down costs one
    // try for the whole run. Empty when none could be had (the reason is told on `messages`).
    QString token(QStringList &messages);
    // A token for an upload that `rejected` was refused with: a new one, fetched once however many
    // uploads in flight were refused with the same token.
    QString fresh(const QString &rejected, QStringList &messages);

private:
    QString fetch();

    std::mutex mutex;
    http::HttpClient credentialClient{http::HttpClient::Transport::Plain};
    http::HttpClient tokenClient{http::HttpClient::Transport::Tls};
    QStringList *told = nullptr; // where the flow's messages go during the current call
    TokenFlow flow;
    QString apiKey, secretKey;
    QString held;
    bool asked = false;
};

} // namespace runs
