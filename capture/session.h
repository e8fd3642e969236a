#pragma once
// One capture: the screens taken by the chosen backend, then the overlay until the user picks a
// region or cancels. Exactly one of the three signals ends it.

#include "capture/backend.h"
#include "capture/screens.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>

#include <chrono>

namespace capture {

class RegionPicker;

class Session : public QObject {
    Q_OBJECT
public:
    Session(Backend backend, std::chrono::milliseconds portalTimeout, QObject *parent = nullptr);
    void start();

signals:
    void picked(const QImage &region); // device pixels
    void cancelled();
    void failed(const QString &message);

private:
    void pick(const QList<ScreenShot> &shots);

    Backend backend;
    std::chrono::milliseconds portalTimeout;
    RegionPicker *picker = nullptr;
};

// What the user reads when X11 gives no picture of any screen, or when there is no display at all.
QString noScreenMessage();
QString noDisplayMessage();

} // namespace capture
