/*
 * Shows each screen's frozen picture in a frameless, top-most window and dims everything except
 * the rectangle dragged with the left button. It hands back that rectangle's pixels, or the whole
 * picture on Enter. Overlay tracks the drag in logical widget units and converts to picture pixels
 * only to label the size or to cut the region. RegionPicker forwards the first answer from any
 * overlay and then closes them all.
 */
#include "capture/overlay.h"

#include "capture/region.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>

namespace capture {

namespace {
const QColor dim(0, 0, 0, 128);
const QColor edge(0, 160, 255);
} // namespace

// An overlay has no parent: each one is its own top-level window, freed by WA_DeleteOnClose.
Overlay::Overlay(const ScreenShot &shot) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
    picture(shot.picture)
{
    setObjectName(QStringLiteral("captureOverlay"));
    setAttribute(Qt::WA_DeleteOnClose);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setScreen(shot.screen);
    setGeometry(shot.screen->geometry());
    // Example: a 3840-pixel-wide picture on a screen 1920 units wide gets ratio 2.0, so drawing it
    // into rect() maps one picture pixel to each device pixel.
    shown = QPixmap::fromImage(picture);
    // The picture fills the screen at its own resolution, whatever the screen's scale.
    shown.setDevicePixelRatio(double(picture.width()) / shot.screen->geometry().width());
}

QRect Overlay::selection() const
{
    return dragging ? dragRectangle(press, current) : QRect();
}

QImage Overlay::region(const QRect &logical) const
{
    return picture.copy(devicePixels(logical, double(picture.width()) / width(), picture.size()));
}

void Overlay::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Keys reach the overlay even where no window manager gives it the focus.
    QTimer::singleShot(0, this, [this] {
        activateWindow();
        raise();
        if (geometry().contains(QCursor::pos()))
            grabKeyboard();
    });
}

void Overlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), shown);
    const QRect chosen = selection();
    // The dim layer covers everything but the selection; with nothing chosen, the whole screen is
    // dimmed.
    QRegion dimmed(rect());
    dimmed -= chosen;
    painter.setClipRegion(dimmed);
    painter.fillRect(rect(), dim);
    painter.setClipping(false);
    if (chosen.isEmpty()) {
        const QString hint = QStringLiteral("拖动鼠标选择区域  Enter：整个屏幕  Esc 或右键：取消");
        const QRect box = painter.fontMetrics().boundingRect(hint).adjusted(-12, -6, 12, 6);
        const QRect placed(QPoint((width() - box.width()) / 2, 24), box.size());
        painter.fillRect(placed, QColor(0, 0, 0, 180));
        painter.setPen(Qt::white);
        painter.drawText(placed, Qt::AlignCenter, hint);
        return;
    }
    painter.setPen(QPen(edge, 1));
    // Shrinking by one keeps the 1-unit outline on the selection's own edge pixels.
    painter.drawRect(chosen.adjusted(0, 0, -1, -1));
    const QRect pixels = devicePixels(chosen, double(picture.width()) / width(), picture.size());
    const QString size = QStringLiteral("%1 × %2").arg(pixels.width()).arg(pixels.height());
    QRect label = painter.fontMetrics().boundingRect(size).adjusted(-6, -3, 6, 3);
    label.moveTopLeft(chosen.topLeft() - QPoint(0, label.height() + 2));
    // A label that would leave the top of the screen goes inside the selection's top-left corner
    // instead.
    if (label.top() < 0)
        label.moveTopLeft(chosen.topLeft() + QPoint(2, 2));
    painter.fillRect(label, QColor(0, 0, 0, 180));
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

void Overlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        emit cancelled();
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    dragging = true;
    press = current = event->position().toPoint();
    update();
}

void Overlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging)
        return;
    const QPoint at = event->position().toPoint();
    // The far edge itself is allowed, so a drag can take in the last column and row.
    current = QPoint(std::clamp(at.x(), 0, width()), std::clamp(at.y(), 0, height()));
    update();
}

void Overlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !dragging)
        return;
    // Counts the release position even when no move event preceded it.
    mouseMoveEvent(event);
    const QRect chosen = selection();
    // Cleared only after selection() is read, because selection() is empty once dragging is false.
    dragging = false;
    update();
    if (chosen.isEmpty())
        return; // a click without a drag: the user may drag again
    emit taken(region(chosen));
}

void Overlay::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        emit cancelled();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit taken(picture);
        break;
    default:
        QWidget::keyPressEvent(event);
    }
}

RegionPicker::RegionPicker(const QList<ScreenShot> &shots, QObject *parent) : QObject(parent)
{
    for (const ScreenShot &shot : shots) {
        auto *overlay = new Overlay(shot);
        connect(overlay, &Overlay::taken, this, [this](const QImage &region) {
            closeAll();
            emit picked(region);
        });
        connect(overlay, &Overlay::cancelled, this, [this] {
            closeAll();
            emit cancelled();
        });
        // Held through QPointer, because a closed overlay deletes itself and then reads as null.
        overlays.append(overlay);
    }
}

RegionPicker::~RegionPicker()
{
    closeAll();
}

void RegionPicker::show()
{
    for (Overlay *overlay : std::as_const(overlays))
        if (overlay)
            overlay->showFullScreen();
}

void RegionPicker::closeAll()
{
    for (Overlay *overlay : std::as_const(overlays))
        if (overlay) {
            overlay->releaseKeyboard();
            overlay->close();
        }
    // Cleared so that a later closeAll, such as the destructor's after an answer, does nothing.
    overlays.clear();
}

} // namespace capture
