#include "platform/textfile.h"

#include "platform/codepage.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {
namespace {

constexpr qsizetype suffixLength = 6;

bool isSuffixCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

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

// Removes "<name>.XXXXXX" files of writes that never reached their rename. A file that another
// writer holds locked is being written right now and stays.
void removeLeftovers(const QByteArray &folder, const QString &fileName)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    // A data folder may hold thousands of pictures: compare bytes before decoding any name.
    const QByteArray encoded = QFile::encodeName(fileName);
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strlen(entry->d_name) != size_t(encoded.size() + 1 + suffixLength)
            || std::memcmp(entry->d_name, encoded.constData(), size_t(encoded.size())) != 0
            || !isTemporaryFileName(QFile::decodeName(entry->d_name), fileName))
            continue;
        const int fd = ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// Creates and locks a fresh "<target>.XXXXXX" with the usual mode (the umask applies).
int createTemporary(const QByteArray &target, QByteArray &temp)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = target + '.';
        for (qsizetype i = 0; i < suffixLength; ++i)
            temp += alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))];
        const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A cleaner of another process may have taken it for a leftover between the open and
        // the lock: then it is gone, and another name is tried.
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// For a folder we may not create files in: the file is rewritten where it is, and its old
// content put back if the new one cannot be written whole.
bool rewriteInPlace(const QByteArray &target, const QByteArray &bytes, int &error)
{
    const int fd = ::open(target.constData(), O_RDWR | O_CLOEXEC);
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

bool isTemporaryFileName(const QString &name, const QString &fileName)
{
    if (fileName.isEmpty() || name.size() != fileName.size() + 1 + suffixLength || !name.startsWith(fileName)
        || name[fileName.size()] != u'.')
        return false;
    for (qsizetype i = fileName.size() + 1; i < name.size(); ++i)
        if (!isSuffixCharacter(name[i]))
            return false;
    return true;
}

bool replaceFile(const QString &link, const QByteArray &bytes, QString *reason)
{
    const auto fail = [&](int error) {
        if (reason)
            *reason = qt_error_string(error);
        return false;
    };
    // A symbolic link keeps pointing where it did: the file it names is replaced.
    QString path = link;
    for (int hops = 0; hops < 40 && QFileInfo(path).isSymLink(); ++hops)
        path = QFileInfo(path).symLinkTarget();
    const QByteArray target = QFile::encodeName(path);
    if (target.isEmpty())
        return fail(ENOENT);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString fileName = path.mid(slash + 1);
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : QFile::encodeName(path.left(slash));
    removeLeftovers(folder, fileName);

    struct stat old {};
    const bool exists = ::stat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return fail(EISDIR);

    QByteArray temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0) {
        const int error = errno;
        if (!exists || (error != EACCES && error != EPERM))
            return fail(error);
        int rewriteError = 0;
        return rewriteInPlace(target, bytes, rewriteError) || fail(rewriteError);
    }
    if (exists)
        ::fchmod(fd, old.st_mode & 07777);
    int error = 0;
    if (!writeAll(fd, bytes, 0) || !syncFile(fd))
        error = errno;
    // The lock stays with a duplicate until the rename, so that no cleaner takes the file for a
    // leftover while the close reports what it has to.
    const int lock = ::dup(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temp.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0)
        ::unlink(temp.constData());
    if (lock >= 0)
        ::close(lock);
    if (error != 0)
        return fail(error);
    // Makes the rename itself durable; a folder that cannot be synced changes nothing above.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void writeAnsiFile(const QString &path, const QString &text)
{
    QString reason;
    if (!replaceFile(path, toAnsi(text), &reason))
        throw std::runtime_error(QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason).toStdString());
}

} // namespace platform
