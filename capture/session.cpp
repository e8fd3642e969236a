/*
 * Runs one capture. For X11, start() grabs the screens at once; otherwise it makes a
 * PortalScreenshot owned by the session and turns each of its outcomes into the session's own.
 * Once there are pictures, pick() shows a RegionPicker whose picked and cancelled signals are
 * forwarded. An empty list of screens ends in failed.
 */
#include "capture/session.h"

#include "capture/overlay.h"
#include "capture/portal.h"

namespace capture {

QString noScreenMessage()
{
    return QStringLiteral("无法截取屏幕：显示系统没有交出任何屏幕的画面。"
                          "在 Wayland 会话中请用 --capture=portal。");
}

QString noDisplayMessage()
{
    return QStringLiteral("无法截图：没有显示器（DISPLAY 与 WAYLAND_DISPLAY 都未设置）。");
}

Session::Session(Backend backend, std::chrono::milliseconds portalTimeout, QObject *parent)
    : QObject(parent), backend(backend), portalTimeout(portalTimeout)
{
}

void Session::start()
{
    if (backend == Backend::X11) {
        const QList<ScreenShot> shots = grabScreens();
        if (shots.isEmpty())
            emit failed(noScreenMessage());
        else
            pick(shots);
        return;
    }
    auto *portal = new PortalScreenshot(QDBusConnection::sessionBus(), portalTimeout, this);
    connect(portal, &PortalScreenshot::taken, this, [this, portal](const QImage &desktop) {
        // deleteLater rather than delete, because the portal is still inside its own signal
        // emission when this runs.
        portal->deleteLater();
        const QList<ScreenShot> shots = splitDesktop(desktop);
        if (shots.isEmpty())
            emit failed(noScreenMessage());
        else
            pick(shots);
    });
    connect(portal, &PortalScreenshot::cancelled, this, [this, portal] {
        portal->deleteLater();
        emit cancelled();
    });
    connect(portal, &PortalScreenshot::failed, this, [this, portal](const QString &message) {
        portal->deleteLater();
        emit failed(message);
    });
    // The connections are made first, so an outcome emitted during start() itself still arrives.
    portal->start();
}

void Session::pick(const QList<ScreenShot> &shots)
{
    // The picker is a child of the session, so it goes when the session does.
    picker = new RegionPicker(shots, this);
    connect(picker, &RegionPicker::picked, this, &Session::picked);
    connect(picker, &RegionPicker::cancelled, this, &Session::cancelled);
    picker->show();
}

} // namespace capture
