// A stand-in for the desktop portal's Screenshot interface on a private session bus. Its first
// argument says how every request ends: "success:FILE" (a copy of FILE is handed over in the folder
// that is its second argument, as the portal hands over a file of its own), "foreign:FILE" (the
// same copy, owned by another user), "name:PATH" (PATH itself is named, as a hostile or broken
// portal might), "cancel", "refuse" or "silent". It answers on the request path the caller announced with handle_token, at once after the
// call's reply, and prints "ready" once its name is held. It ends when its standard input closes.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QObject>
#include <QSocketNotifier>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

class ScreenshotPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    ScreenshotPortal(QString mode, QString folder) : mode(std::move(mode)), folder(std::move(folder)) {}

public slots:
    QDBusObjectPath Screenshot(const QString &, const QVariantMap &options, const QDBusMessage &message)
    {
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QDBusObjectPath handle(QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/'
                                     + options.value(QStringLiteral("handle_token")).toString());
        message.setDelayedReply(true);
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.send(message.createReply(QVariant::fromValue(handle)));
        ++calls;
        if (mode == QStringLiteral("silent"))
            return handle;
        uint response = 2;
        QVariantMap results;
        if (mode.startsWith(QStringLiteral("success:")) || mode.startsWith(QStringLiteral("foreign:"))) {
            const QString handed = folder + QStringLiteral("/Screenshot %1.png").arg(calls);
            QFile::copy(mode.mid(8), handed);
            if (mode.startsWith(QStringLiteral("foreign:")) && ::chown(QFile::encodeName(handed).constData(), 65534, 65534) != 0)
                std::perror("fakeportal: chown");
            response = 0;
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(handed).toString());
        } else if (mode.startsWith(QStringLiteral("name:"))) {
            response = 0;
            results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(mode.mid(5)).toString());
        } else if (mode == QStringLiteral("cancel")) {
            response = 1;
        }
        QDBusMessage signal = QDBusMessage::createSignal(handle.path(), QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << results;
        bus.send(signal);
        return handle;
    }

private:
    QString mode;
    QString folder;
    int calls = 0;
};

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: fakeportal MODE FOLDER\n");
        return 2;
    }
    ScreenshotPortal portal(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fakeportal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // The test holds the other end of standard input: its end, however it comes, ends this one too.
    QSocketNotifier parentGone(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&parentGone, &QSocketNotifier::activated, &application, [&application] {
        char byte;
        if (read(STDIN_FILENO, &byte, 1) <= 0)
            application.quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}

#include "fakeportal.moc"
