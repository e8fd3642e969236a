#pragma once

#include <QImage>

namespace image {

// The process-wide working image: the picture to be recognised, at full size.
// Empty (width 0) until the first intake.
QImage &workbitmap();

} // namespace image
