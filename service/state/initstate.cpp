#include "service/state/initstate.h"

#include "service/state/state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace localocr {

StateLock::StateLock(const std::filesystem::path &dir)
{
    // Not followed through a link: the lock is made with O_CREAT, and a link
    // put in its place would have it made (or locked) wherever it points.
    const auto path = dir / ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno == ELOOP)
        throw std::runtime_error(path.string() + " is a symbolic link; remove it and start again");
    if (fd_ < 0) return;
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw std::runtime_error(path.string() + " is not a regular file; remove it and start again");
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        // A file system without locks: the pair's own order still keeps it whole.
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

StateLock::~StateLock()
{
    if (fd_ >= 0) ::close(fd_); // closing releases the lock
}

void installCertificatePair(const std::filesystem::path &dir,
                            const std::filesystem::path &certPath,
                            const std::filesystem::path &keyPath)
{
    std::string temp = (dir / ".pair-XXXXXX").string();
    if (!::mkdtemp(temp.data()))
        throw std::runtime_error("cannot create a folder in " + dir.string() + ": "
                                 + std::strerror(errno));
    const std::filesystem::path fresh(temp);
    std::error_code ignored;
    try {
        makeSelfSignedCertificate(fresh / "cert.pem", fresh / "key.pem");
        std::filesystem::rename(fresh / "key.pem", keyPath);
        std::filesystem::rename(fresh / "cert.pem", certPath);
    } catch (const std::exception &e) {
        std::filesystem::remove_all(fresh, ignored);
        throw std::runtime_error("cannot write the certificate into " + dir.string() + ": "
                                 + e.what());
    }
    std::filesystem::remove_all(fresh, ignored);
}

} // namespace localocr
