#include "service/state/initstate.h"

#include "service/state/state.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

namespace localocr {

StateLock::StateLock(const std::filesystem::path &dir)
{
    fd_ = ::open((dir / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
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

void checkCertificatePair(const std::filesystem::path &certPath,
                          const std::filesystem::path &keyPath)
{
    const auto fail = [&](const std::string &why) {
        throw std::runtime_error(certPath.string() + " and " + keyPath.string() + ": " + why);
    };
    std::unique_ptr<BIO, decltype(&BIO_free)> certFile(BIO_new_file(certPath.c_str(), "rb"),
                                                       BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        certFile ? PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr) : nullptr,
        X509_free);
    if (!cert) fail("the certificate cannot be read as PEM");
    std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(BIO_new_file(keyPath.c_str(), "rb"),
                                                      BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr,
        EVP_PKEY_free);
    if (!key) fail("the private key cannot be read as PEM (a key with a passphrase is not taken)");
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        fail("the certificate does not belong to the key");
}

} // namespace localocr
