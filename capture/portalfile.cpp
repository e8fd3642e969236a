#include "capture/portalfile.h"

#include <QFile>

#include <cerrno>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace capture {

namespace {

// A screenshot of several large screens as PNG stays far below this.
constexpr qint64 maxPortalFileBytes = qint64(256) << 20;

bool notBefore(const timespec &moment, const timespec &reference)
{
    return moment.tv_sec > reference.tv_sec || (moment.tv_sec == reference.tv_sec && moment.tv_nsec >= reference.tv_nsec);
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The bytes of the regular file `target` names, or nothing when what opens is not that file.
std::optional<QByteArray> readRegular(const QByteArray &name, const struct stat &target)
{
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat opened;
    std::optional<QByteArray> data;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && sameFile(opened, target)
        && opened.st_size <= maxPortalFileBytes) {
        data.emplace();
        char chunk[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 || data->size() + got > maxPortalFileBytes) {
                data.reset();
                break;
            }
            if (got == 0)
                break;
            data->append(chunk, got);
        }
    }
    ::close(fd);
    return data;
}

} // namespace

timespec requestMoment()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return now;
}

PortalFile takePortalFile(const QString &path, timespec sent)
{
    PortalFile result;
    const QByteArray name = QFile::encodeName(path);
    struct stat named; // the name itself, a link not followed
    if (::lstat(name.constData(), &named) != 0)
        return result;
    struct stat target = named;
    if (S_ISLNK(named.st_mode) && ::stat(name.constData(), &target) != 0)
        return result;
    if (!S_ISREG(target.st_mode)) // a FIFO would block the open, a device could feed without end
        return result;
    const std::optional<QByteArray> data = readRegular(name, target);
    if (!data)
        return result;
    result.picture = QImage::fromData(*data);
    if (result.picture.isNull())
        return result;
    struct stat now;
    if (S_ISREG(named.st_mode) && named.st_uid == ::getuid() && notBefore(named.st_mtim, sent)
        && ::lstat(name.constData(), &now) == 0 && S_ISREG(now.st_mode) && sameFile(now, target))
        result.removed = ::unlink(name.constData()) == 0;
    return result;
}

} // namespace capture
