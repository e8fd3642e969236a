#pragma once
// The geometry of a selection: the overlay works in the screen's logical units, the picture in
// device pixels.

#include <QPoint>
#include <QRect>
#include <QSize>

namespace capture {

// The rectangle dragged from `press` to `current` (either corner first); its width and height are
// the distances between the two points, so a click without a move selects nothing.
QRect dragRectangle(QPoint press, QPoint current);

// `logical` in the device pixels of a picture of size `picture` shown at `ratio` device pixels per
// unit: every pixel the rectangle touches, clipped to the picture.
QRect devicePixels(const QRect &logical, double ratio, QSize picture);

// The part of a picture of the whole desktop (size `picture`, covering `desktop` in logical units)
// that shows `screen`.
QRect screenPart(const QRect &screen, const QRect &desktop, QSize picture);

} // namespace capture
