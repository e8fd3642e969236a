// Service credentials and the access token.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "ocr/credentials.h"
#include "ocr/token.h"
#include "platform/files.h"

namespace {
const QString supportContact = QStringLiteral("https://molanocr.github.io/");
}

void TForm1::readTokenCache()
{
    // A damaged cache costs only its token: the error is shown and the start-up goes on.
    try {
        Edit1->setText(ocr::cachedToken(exepath + QStringLiteral("qzdocstoken.dat"), ocr::nowseconds()));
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
    const ocr::Credentials got = ocr::fetchCredentials(IdHTTP2, services.api);
    if (got.failure) {
        QString message = QStringLiteral("获取OCRID出错，请与作者联系：") + supportContact;
        if (platform::fileExists(exepath + QStringLiteral("zocriderr")))
            message += QStringLiteral(":") + got.received + QStringLiteral("e:") + *got.failure;
        showMessage(message);
        Button3->show();
        return;
    }
    if (APIKey.isEmpty())
        APIKey = got.apiKey;
    if (SecretKey.isEmpty())
        SecretKey = got.secretKey;
    if (!got.notice.isEmpty())
        showMessage(got.notice);
    result = QStringLiteral("ok");
}

void TForm1::Button3Click()
{
    if (!Edit1->text().isEmpty())
        return;
    QString credentials;
    getapikey(credentials);

    BusyCursor busy;
    const ocr::TokenGrant grant = ocr::requestToken(IdHTTP3, services.oauth, APIKey, SecretKey);
    if (grant.failure) {
        QString message = QStringLiteral("获取token出错:");
        if (platform::fileExists(exepath + QStringLiteral("ztokenerr")))
            message += grant.url + QStringLiteral("e:");
        showMessage(message + *grant.failure);
        Button3->show();
        return;
    }
    if (!grant.granted) {
        showMessage(QStringLiteral("取得的token为空"));
        return;
    }
    Edit1->setText(grant.token);
    // The token serves this run even when the cache cannot keep it: the failure is shown and the
    // caller (the start-up, a batch run) goes on.
    try {
        ocr::cacheToken(exepath + QStringLiteral("qzdocstoken.dat"), grant.token);
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
        return;
    }
    Button3->hide();
}
