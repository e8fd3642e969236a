#pragma once
// The access token as the token button has it: the credentials completed from the maker's service,
// the token request, and the cache file beside the program. One flow for the window and for
// --text; each says where its messages go and when the credential service is asked.

#include "http/httpclient.h"
#include "settings/services.h"

#include <QString>

#include <functional>
#include <optional>

namespace runs {

// When a token request is preceded by a credential request.
enum class CredentialAsk {
    beforeEveryToken,  // the window: the service's notice reaches the user even when the settings hold both keys
    onlyForMissingKey, // --text: a run whose settings hold both keys asks only the token endpoint
};

struct TokenFlowOutput {
    std::function<void(const QString &)> message; // a failed request, an empty grant, the service's notice
    std::function<void(const QString &)> error;   // the token cache could not be read or written
};

// What a token fetch came to.
struct TokenFetch {
    std::optional<QString> token; // granted: the token (empty when the reply's does not fit the scan)
    bool requestFailed = false;   // the credential or the token request failed: a retry may help
    bool cached = false;          // the token was written to the cache for later runs
};

class TokenFlow {
public:
    // `exepath` ends in "/"; the cache and the debug markers lie there. The clients are the plain
    // one for the credential service and the TLS one for the token endpoint.
    TokenFlow(const QString &exepath, const ServiceHosts &services, CredentialAsk ask, http::HttpClient &credentialClient,
              http::HttpClient &tokenClient, TokenFlowOutput output);

    // The cached token while it has not expired, else empty; a damaged cache is told as an error
    // and costs only its token.
    QString cachedToken() const;

    // Asks the credential service (when one is configured) and fills each key that is still empty;
    // its notice is told. A failed request leaves the keys unchanged.
    enum class Asked { noService, answered, failed };
    Asked completeKeys(QString &apiKey, QString &secretKey);

    // The credentials as `ask` says, the token request and the cache. A failed credential request
    // is told and the token request still goes out with what the keys hold.
    TokenFetch fetchToken(QString &apiKey, QString &secretKey);

private:
    const QString exepath;
    const ServiceHosts services;
    const CredentialAsk ask;
    http::HttpClient &credentialClient;
    http::HttpClient &tokenClient;
    const TokenFlowOutput output;
};

} // namespace runs
