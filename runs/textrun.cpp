#include "runs/textrun.h"

#include "image/picturefile.h"
#include "runs/recognition.h"
#include "runs/tokenflow.h"
#include "settings/inifile.h"
#include "settings/services.h"

#include <algorithm>

namespace runs {

namespace {

// The token flow with its messages on the problem stream, asked for a token once per run.
class TokenSource {
public:
    TokenSource(const QString &exepath, const ServiceHosts &services, const TextRunOutput &output)
        : flow(exepath, services, CredentialAsk::onlyForMissingKey, credentialClient, tokenClient,
               {output.problem, output.problem})
    {
        const QString settings = exepath + QStringLiteral("vuzuz.ini");
        apiKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("APIKey"), {});
        secretKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("SecretKey"), {});
        tokenClient.setCaFile(cafilePath(services.cafile, exepath));
    }

    // The cached token, else one fetched now: asked for once, so a service that is down costs one
    // try for the whole run. Empty when none could be had (the reason is told).
    QString token()
    {
        if (asked)
            return held;
        asked = true;
        held = flow.cachedToken();
        if (held.isEmpty())
            return fresh();
        return held;
    }
    QString fresh()
    {
        held = flow.fetchToken(apiKey, secretKey).token.value_or(QString());
        return held;
    }

private:
    http::HttpClient credentialClient{http::HttpClient::Transport::Plain};
    http::HttpClient tokenClient{http::HttpClient::Transport::Tls};
    TokenFlow flow;
    QString apiKey, secretKey;
    QString held;
    bool asked = false;
};

QByteArray withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    return text.toUtf8();
}

} // namespace

std::optional<QStringList> textRunFiles(const QStringList &arguments)
{
    if (arguments.size() < 2 || arguments[1] != QLatin1String("--text"))
        return std::nullopt;
    return arguments.mid(2);
}

int textRun(const QStringList &files, const QString &exepath, const TextRunOutput &output)
{
    if (files.isEmpty()) {
        output.problem(QStringLiteral("--text: no picture file named"));
        return unreadablePicture;
    }
    const ServiceHosts services = readServiceHosts(exepath + QStringLiteral("vuzuz.ini"));
    TokenSource tokens(exepath, services, output);
    http::HttpClient uploadClient{http::HttpClient::Transport::Tls};
    uploadClient.setCaFile(cafilePath(services.cafile, exepath));

    int exit = allRecognised;
    bool printedOne = false;
    for (const QString &file : files) {
        Recognition got;
        try {
            if (image::pictureKind(file) == image::PictureKind::Refused)
                throw image::PictureError(image::refusedPictureMessage().toStdString());
            const QImage picture = image::loadPicture(file);
            got = recognise(uploadClient, services.ocr, tokens.token(), picture, [&tokens] { return tokens.fresh(); });
        } catch (const std::exception &error) { // unreadable, or it cannot be held or encoded for the upload
            output.problem(file + QStringLiteral(": ") + QString::fromUtf8(error.what()));
            exit = std::max<int>(exit, unreadablePicture);
            continue;
        }
        if (got.failure || got.refusal) {
            output.problem(file + (got.failure ? QStringLiteral(": 识别请求失败:") + *got.failure
                                               : QStringLiteral(": 识别失败:") + *got.refusal));
            exit = uploadFailed;
            continue;
        }
        if (files.size() > 1)
            output.text(QByteArray(printedOne ? "\n" : "") + "==> " + file.toUtf8() + " <==\n");
        printedOne = true;
        output.text(withLineFeeds(got.text));
    }
    return exit;
}

} // namespace runs
