#pragma once
// What the capture tests share: waiting on the events of the test's own windows, and the overlay.

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

// Runs the events until `done` holds or `seconds` pass; says whether it holds.
inline bool waitFor(const std::function<bool()> &done, int seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < seconds * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Closed overlays go as they would in the program's event loop, which the tests do not run.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return done();
}

// The capture overlay that is up, if any.
inline QWidget *overlay()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QStringLiteral("captureOverlay") && widget->isVisible())
            return widget;
    return nullptr;
}
