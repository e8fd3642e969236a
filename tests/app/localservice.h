/*
 * Runs the real local OCR service as a child process with ports 0, then reads the HTTP and HTTPS
 * ports it reports in its ready banner. It builds a settings-file body that points each server
 * entry at those ports and trusts the certificate in its state folder; the destructor stops the
 * process.
 */
#pragma once
// The real local OCR service for end-to-end tests.

#include <QProcess>
#include <QRegularExpression>
#include <QString>

// The real service on ephemeral loopback ports with its own state folder.
class LocalService {
public:
    explicit LocalService(const QString &state)
    {
        process.setProgram(QStringLiteral(MOLAN_BINARY_DIR "/service/localocr"));
        process.setArguments({QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--https"),
                              QStringLiteral("0"), QStringLiteral("--state"), state});
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start();
        QByteArray banner;
        // Keeps reading until "ready" arrives, giving up after 1200 waits of at most 100 ms each.
        for (int i = 0; i < 1200 && !banner.contains("ready"); ++i) {
            process.waitForReadyRead(100);
            banner += process.readAllStandardOutput();
        }
        // A label with no matching banner line yields an empty port.
        const auto port = [&](const char *label) {
            const QRegularExpressionMatch match =
                QRegularExpression(QString::fromLatin1(label) + QStringLiteral(": 127.0.0.1:(\\d+)")).match(QString::fromUtf8(banner));
            return match.captured(1);
        };
        http = port("http");
        https = port("https");
        certificate = state + QStringLiteral("/cert.pem");
    }
    ~LocalService()
    {
        // Kills the process if it has not exited within ten seconds of terminate.
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }
    QByteArray settings() const
    {
        return ("[server]\r\nocr=127.0.0.1:" + https + "\r\noauth=127.0.0.1:" + https + "\r\napi=127.0.0.1:" + http
                + "\r\nupdate=127.0.0.1:" + http + "\r\ncafile=" + certificate + "\r\n")
            .toUtf8();
    }
    QProcess process;
    QString http, https, certificate;
};
