// Service credentials and the access token: the token flow of runs/, its messages in boxes and its
// outcome on the token button and Edit1.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "runs/tokenflow.h"

runs::TokenFlow TForm1::tokenFlow()
{
    return runs::TokenFlow(exepath, services, runs::CredentialAsk::beforeEveryToken, IdHTTP2, IdHTTP3,
                           {[](const QString &message) { showMessage(message); },
                            [](const QString &error) { showErrorBox(error); }});
}

void TForm1::readTokenCache()
{
    // A damaged cache costs only its token: the error is shown and the start-up goes on.
    Edit1->setText(tokenFlow().cachedToken());
}

void TForm1::getapikey(QString &result)
{
    result.clear();
    BusyCursor busy;
    switch (tokenFlow().completeKeys(APIKey, SecretKey)) {
    case runs::TokenFlow::Asked::noService:
        break;
    case runs::TokenFlow::Asked::failed:
        Button3->show();
        break;
    case runs::TokenFlow::Asked::answered:
        result = QStringLiteral("ok");
        break;
    }
}

void TForm1::Button3Click()
{
    if (!Edit1->text().isEmpty())
        return;
    BusyCursor busy;
    const runs::TokenFetch fetch = tokenFlow().fetchToken(APIKey, SecretKey);
    if (fetch.requestFailed)
        Button3->show();
    if (fetch.token)
        Edit1->setText(*fetch.token);
    // A token the cache could not keep still serves this run; the button stays for another try.
    if (fetch.cached)
        Button3->hide();
}

QString TForm1::renewedToken()
{
    Edit1->clear();
    Button3Click();
    return Edit1->text();
}
