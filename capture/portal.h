#pragma once
// A screenshot through the desktop portal (org.freedesktop.portal.Screenshot over D-Bus): the way to
// read the screen under a Wayland compositor.

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <ctime>

namespace capture {

// The object path on which the portal answers a request made with `token` by the connection with
// unique bus name `uniqueName` (":1.42" answers on .../request/1_42/TOKEN).
QString requestPath(const QString &uniqueName, const QString &token);

// What a Request::Response says.
struct PortalAnswer {
    enum class Kind { Taken, Cancelled, Refused, NoPicture };
    Kind kind;
    QString file; // Taken: the local file that holds the picture
};
PortalAnswer interpretResponse(uint response, const QVariantMap &results);

// What the user reads when the portal will not give a picture, with the cause and what to do.
QString refusedMessage();
QString silenceMessage(std::chrono::milliseconds waited);
QString unreachableMessage(const QString &error);
QString unreadableMessage(const QString &file);

// One screenshot request. Exactly one of the three signals follows start(): `taken` with the picture
// of the whole desktop, `cancelled` when the user declined it in the portal's own dialog, `failed`
// with the message to show. The time limit holds over the whole request, reading the file
// included (on another thread: a file system may stall a read); the portal's file is deleted only
// when it is plainly the one made for this request (portalfile.h).
class PortalScreenshot : public QObject {
    Q_OBJECT
public:
    explicit PortalScreenshot(QDBusConnection bus, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                              QObject *parent = nullptr);
    void start();

signals:
    void taken(const QImage &desktop);
    void cancelled();
    void failed(const QString &message);

private slots:
    void onResponse(uint response, const QVariantMap &results);

private:
    bool subscribe(const QString &path);
    void unsubscribe();
    void finish();
    void read(const QString &file);

    QDBusConnection bus;
    std::chrono::milliseconds timeout;
    QTimer silence;
    QString subscribed;
    timespec sent{};
    QString reading;   // the file being read once the portal has answered
    bool done = false; // a signal went out: nothing follows it
};

} // namespace capture
