// Service credentials and the access token.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/keyedtext.h"
#include "app/messages.h"
#include "ocr/token.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {
const QString supportContact = QStringLiteral("https://molanocr.github.io/");
}

void TForm1::readTokenCache()
{
    const QString cache = exepath + QStringLiteral("qzdocstoken.dat");
    if (!platform::fileExists(cache))
        return;
    // A damaged cache costs only its token: the error is shown and the start-up goes on.
    try {
        const ocr::TokenCache cached = ocr::readTokenCacheFile(cache);
        if (ocr::nowseconds() < cached.time)
            Edit1->setText(cached.token);
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    }
}

void TForm1::getapikey(QString &result)
{
    result.clear();
    if (services.api.isEmpty()) // no credential service configured: the settings file is the only source
        return;
    BusyCursor busy;
    IdHTTP2.setConnectTimeout(15000);
    IdHTTP2.setReadTimeout(15000);
    QString reply;
    try {
        reply = platform::fromAnsi(
            IdHTTP2.get(QStringLiteral("http://") + services.api + QStringLiteral("/bdocr/getapi.asp?mark=bdocr")));
    } catch (const http::HttpError &error) {
        QString message = QStringLiteral("获取OCRID出错，请与作者联系：") + supportContact;
        if (platform::fileExists(exepath + QStringLiteral("zocriderr")))
            message += QStringLiteral(":") + reply + QStringLiteral("e:") + error.message();
        showMessage(message);
        Button3->show();
        return;
    }
    if (APIKey.isEmpty())
        APIKey = getparams(QStringLiteral("!=!APIKey!=!"), reply);
    if (SecretKey.isEmpty())
        SecretKey = getparams(QStringLiteral("!=!SecretKey!=!"), reply);
    const QString notice = getparams(QStringLiteral("!=!showts!=!"), reply);
    if (!notice.isEmpty())
        showMessage(notice);
    result = QStringLiteral("ok");
}

void TForm1::Button3Click()
{
    if (!Edit1->text().isEmpty())
        return;
    QString credentials;
    getapikey(credentials);

    BusyCursor busy;
    IdHTTP3.setConnectTimeout(15000);
    IdHTTP3.setReadTimeout(15000);
    const QString url = QStringLiteral("https://") + services.oauth
                        + QStringLiteral("/oauth/2.0/token?grant_type=client_credentials&client_id=") + APIKey
                        + QStringLiteral("&client_secret=") + SecretKey;
    QString reply;
    try {
        reply = platform::fromAnsi(IdHTTP3.get(url));
    } catch (const http::HttpError &error) {
        QString message = QStringLiteral("获取token出错:");
        if (platform::fileExists(exepath + QStringLiteral("ztokenerr")))
            message += url + QStringLiteral("e:");
        showMessage(message + error.message());
        Button3->show();
        return;
    }
    if (!reply.contains(QStringLiteral("access_token"))) {
        showMessage(QStringLiteral("取得的token为空"));
        return;
    }
    const QString token = ocr::extractToken(reply);
    Edit1->setText(token);
    ocr::writeTokenCacheFile(exepath + QStringLiteral("qzdocstoken.dat"), token,
                             ocr::nowseconds() + ocr::tokenCacheLifetime);
    Button3->hide();
}
