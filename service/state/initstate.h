#pragma once
// Making the state folder safely when several copies of the service start on
// one empty folder at once (replicas sharing a volume): the whole creation
// runs under a lock on the folder, and the certificate and its key reach
// their names only as a pair built in a private folder beside them.
#include <filesystem>

namespace localocr {

// An exclusive lock on DIR/.lock held while the object lives. A folder where
// the lock file cannot be made (a read-only mount of a complete state) is
// used without it; a .lock that is a symbolic link or not a regular file
// stops the start (std::runtime_error).
class StateLock {
public:
    explicit StateLock(const std::filesystem::path &dir);
    ~StateLock();
    StateLock(const StateLock &) = delete;
    StateLock &operator=(const StateLock &) = delete;

private:
    int fd_ = -1;
};

// Makes a fresh self-signed pair in a temporary folder inside `dir` and moves
// it onto `certPath` and `keyPath`, key first, so a start that finds the
// certificate finds its key too. Call it holding the folder's StateLock.
void installCertificatePair(const std::filesystem::path &dir,
                            const std::filesystem::path &certPath,
                            const std::filesystem::path &keyPath);

} // namespace localocr
