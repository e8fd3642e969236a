#pragma once
// The pictures of the screens, one per screen, in device pixels.

#include <QImage>
#include <QList>

class QScreen;

namespace capture {

struct ScreenShot {
    QScreen *screen;
    QImage picture; // device pixels
};

// Every screen as X11 shows it now (screens that give no picture are left out).
QList<ScreenShot> grabScreens();

// A picture of the whole desktop (what the portal returns) cut into the part of each screen.
QList<ScreenShot> splitDesktop(const QImage &desktop);

} // namespace capture
