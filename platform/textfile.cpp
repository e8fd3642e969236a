#include "platform/textfile.h"

#include "platform/atomicfile.h"
#include "platform/codepage.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

// Writes everything from `offset` on; false with errno set on the first failed write.
bool writeAll(int fd, const QByteArray &bytes, off_t offset)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, data, size_t(left), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        offset += written;
        left -= written;
    }
    return true;
}

// A file system that cannot sync at all has nothing to report; any other failure is one.
bool syncFile(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Whether a symbolic link must not be followed: it lies in a folder that other users may write and
// belongs neither to us nor to the folder's owner, so another user may have put it there to make us
// write where they cannot (the rule of the kernel's protected_symlinks, kept on any system).
bool untrustedLink(const QString &path)
{
    struct stat link {};
    struct stat folder {};
    if (::lstat(QFile::encodeName(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0)
        return true;
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && link.st_uid != ::geteuid() && link.st_uid != folder.st_uid;
}

// For a folder we may not create files in: the file is rewritten where it is, and its old
// content put back if the new one cannot be written whole.
bool rewriteInPlace(const QByteArray &target, const QByteArray &bytes, int &error)
{
    const int fd = ::open(target.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    QByteArray old;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (got == 0)
            break;
        old.append(buffer, got);
    }
    if (!writeAll(fd, bytes, 0) || ::ftruncate(fd, off_t(bytes.size())) != 0 || !syncFile(fd)) {
        error = errno;
        // The old content fits where it stood before.
        if (writeAll(fd, old, 0) && ::ftruncate(fd, off_t(old.size())) == 0)
            ::fsync(fd);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

} // namespace

bool replaceFile(const QString &link, const QByteArray &bytes, QString *reason)
{
    const auto fail = [&](int error) {
        if (reason)
            *reason = qt_error_string(error);
        return false;
    };
    // A symbolic link keeps pointing where it did: the file it names is replaced.
    QString path = link;
    for (int hops = 0; hops < 40 && QFileInfo(path).isSymLink(); ++hops) {
        if (untrustedLink(path))
            return fail(EACCES);
        path = QFileInfo(path).symLinkTarget();
    }
    const QByteArray target = QFile::encodeName(path);
    if (target.isEmpty())
        return fail(ENOENT);
    const AtomicResult written = writeFileAtomically(target.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
    if (written.error == 0)
        return true;
    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    if (written.temporaryCreated || !exists || (written.error != EACCES && written.error != EPERM))
        return fail(written.error);
    int rewriteError = 0;
    return rewriteInPlace(target, bytes, rewriteError) || fail(rewriteError);
}

void writeAnsiFile(const QString &path, const QString &text)
{
    QString reason;
    if (!replaceFile(path, toAnsi(text), &reason))
        throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason).toStdString());
}

} // namespace platform
