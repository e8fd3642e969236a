#pragma once
// The two requests behind an access token: the client id and secret from the maker's credential
// service, then the token from the OAuth endpoint. Each returns what it got or the failure's text;
// showing either is the caller's business.

#include "http/httpclient.h"

#include <QString>

#include <optional>

namespace ocr {

struct Credentials {
    std::optional<QString> failure; // the request failed: the failure's message text
    QString received;               // the reply text (on a failure, what arrived of it)
    QString apiKey;                 // the values of "!=!APIKey!=!", "!=!SecretKey!=!" and "!=!showts!=!"
    QString secretKey;
    QString notice;
};

// GET http://<apiHost>/bdocr/getapi.asp?mark=bdocr with 15 s time-outs; the reply in the ANSI code page.
Credentials fetchCredentials(http::HttpClient &client, const QString &apiHost);

struct TokenGrant {
    QString url;                    // the request as sent, secrets included
    std::optional<QString> failure; // the request failed: the failure's message text
    bool granted = false;           // the reply names "access_token"
    QString token;                  // the extracted token (empty when it does not fit the window)
};

// GET https://<oauthHost>/oauth/2.0/token?grant_type=client_credentials&client_id=...&client_secret=...
// with 15 s time-outs; the id and secret go into the URL unchanged.
TokenGrant requestToken(http::HttpClient &client, const QString &oauthHost, const QString &apiKey,
                        const QString &secretKey);

} // namespace ocr
