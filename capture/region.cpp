/*
 * Turns a drag between two points into a rectangle and maps rectangles from the overlay's logical
 * units into device pixels of a captured picture. Both mappings clip to the picture, so a
 * rectangle partly or wholly outside it shrinks or comes back empty.
 */
#include "capture/region.h"

#include <cmath>

namespace capture {

QRect dragRectangle(QPoint press, QPoint current)
{
    // Taking the smaller coordinate as the corner makes a drag up or left give the same rectangle
    // as one down or right.
    return QRect(QPoint(std::min(press.x(), current.x()), std::min(press.y(), current.y())),
                 QSize(std::abs(current.x() - press.x()), std::abs(current.y() - press.y())));
}

QRect devicePixels(const QRect &logical, double ratio, QSize picture)
{
    if (logical.isEmpty() || ratio <= 0)
        return {};
    // Floor on the near edges and ceil on the far edges keeps every partly covered pixel: logical
    // (1,1) size 3×3 at ratio 1.5 gives left 1 and right ceil(6)=6, so device pixels 1 to 5.
    const int left = int(std::floor(logical.x() * ratio));
    const int top = int(std::floor(logical.y() * ratio));
    const int right = int(std::ceil((logical.x() + logical.width()) * ratio));
    const int bottom = int(std::ceil((logical.y() + logical.height()) * ratio));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), picture));
}

QRect screenPart(const QRect &screen, const QRect &desktop, QSize picture)
{
    if (desktop.isEmpty())
        return {};
    const double horizontal = double(picture.width()) / desktop.width();
    const double vertical = double(picture.height()) / desktop.height();
    const QRect relative = screen.translated(-desktop.topLeft());
    // Both edges are rounded the same way, so two side-by-side screens meet exactly. Desktop 3840
    // wide with picture 7680 gives factor 2, and screens at 0 and 1920 take columns 0–3839 and
    // 3840–7679.
    const int left = int(std::lround(relative.x() * horizontal));
    const int top = int(std::lround(relative.y() * vertical));
    const int right = int(std::lround((relative.x() + relative.width()) * horizontal));
    const int bottom = int(std::lround((relative.y() + relative.height()) * vertical));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), picture));
}

} // namespace capture
