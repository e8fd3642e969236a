#pragma once
// The selection overlay: each screen's picture frozen and dimmed, full screen, with a rectangle the
// user drags. Releasing the button takes the rectangle, Enter the whole screen; Esc or a right
// click cancels.

#include "capture/screens.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace capture {

class Overlay : public QWidget {
    Q_OBJECT
public:
    explicit Overlay(const ScreenShot &shot);

    QRect selection() const; // logical units; empty when nothing is dragged

signals:
    void taken(const QImage &region); // device pixels
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QImage region(const QRect &logical) const;

    QImage picture;
    QPixmap shown;
    bool dragging = false;
    QPoint press;
    QPoint current;
};

// One overlay on each screen; the first that takes or cancels ends them all.
class RegionPicker : public QObject {
    Q_OBJECT
public:
    explicit RegionPicker(const QList<ScreenShot> &shots, QObject *parent = nullptr);
    ~RegionPicker() override;
    void show();

signals:
    void picked(const QImage &region);
    void cancelled();

private:
    void closeAll();
    QList<QPointer<Overlay>> overlays;
};

} // namespace capture
