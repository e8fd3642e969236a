#pragma once
// The picture file that the desktop portal's reply names: read without ever waiting on it, and
// deleted only when it is plainly the file the portal made for this request.

#include <QImage>
#include <QString>

#include <ctime>

namespace capture {

// The moment a request goes out, on the coarse clock that stamps files, so that a file written
// after it never carries an earlier stamp.
timespec requestMoment();

struct PortalFile {
    QImage picture;       // null when the file could not be read as a picture
    bool removed = false; // the file was the portal's for this request and is gone
};

// Reads the picture in `path`. Only a regular file is opened (never a FIFO, a device or a folder,
// whether named or reached through a link), without waiting on it, and at most 256 MiB of it.
// Once it was read as a picture it is deleted when it is plainly the portal's for this request:
// named directly (not through a link), a regular file owned by this user, last written at or
// after `sent`, and still the file that was read. Anything else is left in place.
PortalFile takePortalFile(const QString &path, timespec sent);

} // namespace capture
