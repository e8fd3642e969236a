/*
 * Produces one picture per screen, either by grabbing each screen directly or by cutting a picture
 * of the whole desktop into each screen's part.
 */
#include "capture/screens.h"

#include "capture/region.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

namespace capture {

QList<ScreenShot> grabScreens()
{
    QList<ScreenShot> shots;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QImage picture = screen->grabWindow(0).toImage();
        if (!picture.isNull())
            shots.append({screen, picture});
    }
    return shots;
}

QList<ScreenShot> splitDesktop(const QImage &desktop)
{
    // The union of all screen geometries is the area the desktop picture is taken to cover;
    // screenPart scales by picture size over it.
    QRect whole;
    for (const QScreen *screen : QGuiApplication::screens())
        whole |= screen->geometry();
    QList<ScreenShot> shots;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect part = screenPart(screen->geometry(), whole, desktop.size());
        // A screen whose part clips to nothing is left out.
        if (!part.isEmpty())
            shots.append({screen, desktop.copy(part)});
    }
    return shots;
}

} // namespace capture
