/*
 * Wraps file operations on QString paths, mostly through std::filesystem with error codes, so
 * failures come back as false or -1 instead of exceptions. deleteFile refuses a file that a
 * running process executes, found by comparing device and inode against every /proc/<pid>/exe.
 * copyFile writes to a side file and renames it over the target, so the target's name switches to
 * the new file in one step.
 */
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <filesystem>
#include <linux/magic.h>

namespace platform {
namespace fs = std::filesystem;

namespace {
fs::path native(const QString &path) { return fs::path(path.toStdString()); }
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    // is_regular_file follows symbolic links, so a link to a regular file counts and a folder does
    // not.
    return fs::is_regular_file(native(path), ec);
}

qint64 fileSize(const QString &path)
{
    std::error_code ec;
    const auto p = native(path);
    if (!fs::is_regular_file(p, ec))
        return -1;
    const auto size = fs::file_size(p, ec);
    return ec ? -1 : qint64(size);
}

bool isRunningExecutable(const QString &path)
{
    struct stat target {};
    if (::stat(path.toLocal8Bit().constData(), &target) != 0)
        return false;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool running = false;
    while (dirent *entry = ::readdir(proc)) {
        // Only the numeric entries of /proc are processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        struct stat exe {};
        // Matching device and inode finds the same file under any path. Processes whose exe cannot
        // be inspected, such as other users', are skipped.
        if (::stat(link.c_str(), &exe) == 0 && exe.st_dev == target.st_dev && exe.st_ino == target.st_ino) {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

bool deleteFile(const QString &path)
{
    if (!fileExists(path) || isRunningExecutable(path))
        return false;
    std::error_code ec;
    return fs::remove(native(path), ec);
}

bool moveFile(const QString &from, const QString &to)
{
    std::error_code ec;
    // An existing destination is never overwritten. A rename across file systems fails and gives
    // false.
    if (!fs::exists(native(from), ec) || fs::exists(native(to), ec))
        return false;
    fs::rename(native(from), native(to), ec);
    return !ec;
}

bool copyFile(const QString &from, const QString &to)
{
    std::error_code ec;
    // A running program's file cannot be overwritten in place: replace it by a fresh file instead.
    const fs::path temp = native(partialCopyPath(to));
    // Overwriting lets a side file left by an earlier failed copy be replaced.
    fs::copy_file(native(from), temp, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    // The rename gives the target's name a new inode, so a running program keeps its old file.
    fs::rename(temp, native(to), ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

QString partialCopyPath(const QString &to)
{
    return to + QStringLiteral(".copy~");
}

bool makeFolders(const QString &folder)
{
    if (folder.isEmpty())
        return false;
    // mkpath also creates the missing parent folders and reports success when the folder already
    // exists.
    return QDir().mkpath(folder);
}

void makeExecutable(const QString &path)
{
    std::error_code ec;
    // Adding keeps the existing permission bits; a failure is ignored.
    fs::permissions(native(path),
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
}

bool isFixedDrive(const QString &path)
{
    // absolutePath is the containing folder, so the file itself need not exist.
    const QByteArray local = QFileInfo(path).absolutePath().toLocal8Bit();
    struct statvfs vfs {};
    if (::statvfs(local.constData(), &vfs) != 0)
        return false;
    if (vfs.f_flag & ST_RDONLY)
        return false;
    struct statfs info {};
    if (::statfs(local.constData(), &info) != 0)
        return false;
    // Network, FUSE and CD file systems count as not fixed; every other type counts as fixed.
    switch (static_cast<unsigned long>(info.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case CODA_SUPER_MAGIC:
    case 0x65735546UL: // FUSE, also sshfs and other remote mounts
    case AFS_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
        return false;
    default:
        return true;
    }
}

bool canCreateFileIn(const QString &folder)
{
    // Opening creates the probe file, which proves a file can be created in the folder.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".writable-XXXXXX")));
    return probe.open(); // removed again when the probe goes
}

} // namespace platform
