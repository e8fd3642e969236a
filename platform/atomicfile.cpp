#include "platform/atomicfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <random>

namespace platform {
namespace {

constexpr std::string_view marker = ".writing-";
constexpr std::size_t suffixLength = 6;

// ".<name>.writing-" with the name shortened so that the whole temporary name fits NAME_MAX.
std::string temporaryStem(std::string_view fileName)
{
    const std::size_t room = NAME_MAX - 1 - marker.size() - suffixLength;
    std::string stem = ".";
    stem += fileName.substr(0, room);
    stem += marker;
    return stem;
}

bool isSuffixCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void splitPath(const std::string &path, std::string &folder, std::string &fileName)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    fileName = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes everything; false with errno set on the first failed write.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// A file system that cannot sync at all has nothing to report; any other failure is one.
bool syncFile(int fd)
{
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// Removes temporary files of writes that never reached their rename. A file that another writer
// holds locked is being written right now and stays; so does anything not ours or not a plain file.
void removeLeftovers(const std::string &folder, std::string_view fileName)
{
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name, fileName))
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

// Creates and locks a fresh temporary file for `fileName` in `folder`.
int createTemporary(const std::string &folder, std::string_view fileName, int mode, std::string &temp)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof alphabet) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = (folder == "/" ? std::string("/") : folder + '/') + temporaryStem(fileName);
        for (std::size_t i = 0; i < suffixLength; ++i)
            temp += alphabet[pick(random)];
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode < 0 ? 0666 : mode & 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // A cleaner of another process may have taken it for a leftover between the open and the
        // lock: then it is gone, and another name is tried.
        struct stat info {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &info) == 0 && info.st_nlink > 0)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

} // namespace

bool isTemporaryName(std::string_view entry, std::string_view fileName)
{
    const std::string stem = temporaryStem(fileName);
    if (fileName.empty() || entry.size() != stem.size() + suffixLength || !entry.starts_with(stem))
        return false;
    for (std::size_t i = stem.size(); i < entry.size(); ++i)
        if (!isSuffixCharacter(entry[i]))
            return false;
    return true;
}

AtomicResult writeFileAtomically(const std::string &path, std::string_view bytes, const AtomicWrite &how)
{
    std::string folder, fileName;
    splitPath(path, folder, fileName);
    if (fileName.empty())
        return {ENOENT, false};
    removeLeftovers(folder, fileName);

    struct stat old {};
    const bool exists = ::lstat(path.c_str(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return {EISDIR, false};
    if (exists && !how.replace)
        return {EEXIST, false};

    std::string temp;
    // An exact mode starts as owner-only and is set once the file is ours, so that no other user can
    // open it in between and the umask has no say.
    const int fd = createTemporary(folder, fileName, how.mode, temp);
    if (fd < 0)
        return {errno, false};
    int error = 0;
    if (how.mode >= 0 && ::fchmod(fd, mode_t(how.mode)) != 0)
        error = errno;
    else if (how.mode < 0 && exists && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    if (error == 0 && (!writeAll(fd, bytes) || !syncFile(fd)))
        error = errno;
    // The lock stays with a duplicate until the rename, so that no cleaner takes the file for a
    // leftover while the close reports what it has to.
    const int lock = ::dup(fd);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && how.replace && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error == 0 && !how.replace && ::link(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0 || !how.replace)
        ::unlink(temp.c_str());
    if (lock >= 0)
        ::close(lock);
    if (error != 0)
        return {error, true};
    // Makes the rename itself durable; a folder that cannot be synced changes nothing above.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

} // namespace platform
