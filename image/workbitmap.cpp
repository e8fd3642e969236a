/*
 * Keeps one function-local static image, created on first call and shared by every caller.
 */
#include "image/workbitmap.h"

namespace image {

QImage &workbitmap()
{
    static QImage picture;
    return picture;
}

} // namespace image
