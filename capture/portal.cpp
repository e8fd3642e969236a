/*
 * Asks the desktop portal over D-Bus for a non-interactive screenshot and turns its answer into a
 * taken, cancelled or failed signal. start subscribes to the Response signal on the request path
 * predicted from the bus name and a random token, then calls Screenshot. If the reply names
 * another path, the subscription moves there. A successful response hands the file to a detached
 * thread, and the picture returns through the application's event loop. The done flag, the file
 * being read and the silence timer let the first outcome call finish; later callbacks then return
 * early.
 */
#include "capture/portal.h"

#include "capture/portalfile.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>

#include <thread>

namespace capture {

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
} // namespace

// Example: unique name ":1.42" with token "t" gives
// "/org/freedesktop/portal/desktop/request/1_42/t".
QString requestPath(const QString &uniqueName, const QString &token)
{
    QString sender = uniqueName;
    if (sender.startsWith(u':'))
        sender.remove(0, 1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

// Response 0 is success, 1 is cancellation, and any other number is a refusal. A success whose uri
// is missing or not a local file counts as no picture.
PortalAnswer interpretResponse(uint response, const QVariantMap &results)
{
    switch (response) {
    case 0: {
        const QUrl uri(results.value(QStringLiteral("uri")).toString());
        if (!uri.isLocalFile())
            return {PortalAnswer::Kind::NoPicture, {}};
        return {PortalAnswer::Kind::Taken, uri.toLocalFile()};
    }
    case 1:
        return {PortalAnswer::Kind::Cancelled, {}};
    default:
        return {PortalAnswer::Kind::Refused, {}};
    }
}

QString refusedMessage()
{
    return QStringLiteral("桌面拒绝了截图请求（xdg-desktop-portal 回答：不允许）。"
                          "请在系统设置的隐私或应用权限中允许本程序截取屏幕，然后再试。");
}

// Shown in seconds; 30000 ms prints 30.
QString silenceMessage(std::chrono::milliseconds waited)
{
    return QStringLiteral("桌面在 %1 秒内没有回应截图请求（xdg-desktop-portal 可能在等待一个没有弹出的权限询问）。"
                          "请确认 xdg-desktop-portal 及其桌面后端（如 xdg-desktop-portal-gnome 或 -kde）正在运行，"
                          "在系统设置中允许本程序截取屏幕，然后再试。")
        .arg(QString::number(waited.count() / 1000.0));
}

QString unreachableMessage(const QString &error)
{
    return QStringLiteral("无法向桌面请求截图（xdg-desktop-portal 不可用：%1）。"
                          "请安装并启动 xdg-desktop-portal 及其桌面后端；在 X11 会话中可用 --capture=x11。")
        .arg(error);
}

QString unreadableMessage(const QString &file)
{
    return QStringLiteral("无法读取桌面交回的截图：") + file;
}

// One timer limits both the wait for an answer and the file read. On expiry, whether a file is
// being read decides which message is sent.
PortalScreenshot::PortalScreenshot(QDBusConnection bus, std::chrono::milliseconds timeout, QObject *parent)
    : QObject(parent), bus(std::move(bus)), timeout(timeout)
{
    silence.setSingleShot(true);
    connect(&silence, &QTimer::timeout, this, [this] {
        finish();
        emit failed(reading.isEmpty() ? silenceMessage(this->timeout) : unreadableMessage(reading));
    });
}

bool PortalScreenshot::subscribe(const QString &path)
{
    subscribed = path;
    return bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
}

void PortalScreenshot::unsubscribe()
{
    if (!subscribed.isEmpty())
        bus.disconnect(portalService, subscribed, requestInterface, QStringLiteral("Response"), this,
                       SLOT(onResponse(uint, QVariantMap)));
    // Cleared so that a second unsubscribe, as from finish after a taken answer, does nothing.
    subscribed.clear();
}

void PortalScreenshot::finish()
{
    // Every outcome passes through here: done blocks late replies, responses and reads, the timer
    // stops, and the signal match is dropped.
    done = true;
    silence.stop();
    unsubscribe();
}

void PortalScreenshot::start()
{
    if (!bus.isConnected()) {
        // Queued, so failed arrives from the event loop after start returns, as every other
        // outcome does.
        QMetaObject::invokeMethod(this, [this] { emit failed(unreachableMessage(bus.lastError().message())); },
                                  Qt::QueuedConnection);
        return;
    }
    // The answer may come as soon as the call is made: listen on the request's path first.
    const QString token = QStringLiteral("molanocr%1").arg(QRandomGenerator::global()->generate());
    subscribe(requestPath(bus.baseService(), token));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath,
                                                       QStringLiteral("org.freedesktop.portal.Screenshot"),
                                                       QStringLiteral("Screenshot"));
    call << QString() << QVariantMap{{QStringLiteral("handle_token"), token},
                                     {QStringLiteral("interactive"), false},
                                     {QStringLiteral("modal"), true}};
    silence.start(timeout);
    sent = requestMoment();
    // The call itself may hang as long as D-Bus lets it: the silence timer ends the wait first.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, int(timeout.count()) + 15000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        // A reply that comes after finish, or after a response has already started the read,
        // changes nothing.
        if (done || !reading.isEmpty())
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *call;
        if (reply.isError()) {
            finish();
            emit failed(unreachableMessage(reply.error().message()));
            return;
        }
        // Portals older than the handle_token rule answer on a path of their own choosing.
        if (const QString handle = reply.value().path(); handle != subscribed) {
            unsubscribe();
            subscribe(handle);
        }
    });
}

void PortalScreenshot::onResponse(uint response, const QVariantMap &results)
{
    if (done || !reading.isEmpty())
        return;
    const PortalAnswer answer = interpretResponse(response, results);
    // A taken answer stops listening but leaves done unset and the timer running, since the
    // request lasts until the file is read.
    if (answer.kind == PortalAnswer::Kind::Taken) {
        unsubscribe();
        read(answer.file);
        return;
    }
    // Any other answer ends the request; for no picture, the message shows whatever uri the portal
    // gave, possibly empty.
    finish();
    if (answer.kind == PortalAnswer::Kind::Cancelled)
        emit cancelled();
    else if (answer.kind == PortalAnswer::Kind::Refused)
        emit failed(refusedMessage());
    else
        emit failed(unreadableMessage(results.value(QStringLiteral("uri")).toString()));
}

void PortalScreenshot::read(const QString &file)
{
    // The silence timer keeps running: a read that stalls ends in the same limit, and the thread
    // left behind delivers to no one.
    reading = file;
    // The thread captures a QPointer and copies of the path and moment, and dereferences nothing
    // of the object itself.
    std::thread([self = QPointer<PortalScreenshot>(this), file, sent = sent] {
        PortalFile got = takePortalFile(file, sent);
        // Queued to the application object so the result is handled on the main thread; with no
        // application left, it is dropped.
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, [self, file, got = std::move(got)] {
                // A finish in the meantime, such as the silence timeout, wins over a late picture.
                if (!self || self->done)
                    return;
                self->finish();
                if (got.picture.isNull())
                    emit self->failed(unreadableMessage(file));
                else
                    emit self->taken(got.picture);
            }, Qt::QueuedConnection);
    }).detach();
}

} // namespace capture
