/*
 * Loads or makes the service's state folder and each file in it, refusing a folder or secret file
 * that other users can reach. loadOrCreateState keeps a fixed order: make and check the folder,
 * take the StateLock, install the certificate pair when either half is missing, then the
 * credentials, the token key and the Ed25519 update key. New files go through writeStateFile;
 * those that replicas starting together must agree on are made with replace false and then read
 * back, so a start that loses the race uses what the winner wrote. Reads go through readStateFile,
 * which insists on a regular file and caps its size.
 */
#include "service/state/state.h"

#include "service/state/initstate.h"
#include "service/state/tokens.h"

#include "platform/atomicfile.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace localocr {

namespace {

// The HMAC key length; a token.key of any other size stops the start.
constexpr std::size_t kTokenKeyBytes = 32;
// 1 << 20 = 1048576 bytes, the largest state file readStateFile accepts.
constexpr std::size_t kStateFileMax = 1u << 20;

template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

void check(bool ok, const char *what)
{
    if (!ok) throw std::runtime_error(std::string("cannot make the certificate: ") + what);
}

void addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, value);
}

// What `write` puts into a memory BIO, as bytes.
std::string pemText(const std::function<int(BIO *)> &write)
{
    // A memory BIO collects the PEM text; its data has no terminating NUL, so the length comes
    // from BIO_get_mem_data and the bytes are copied before the BIO is freed.
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("cannot encode a PEM file");
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string valueIn(const std::string &text, const std::string &name)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return {};
}

std::string userName()
{
    const passwd *user = ::getpwuid(::geteuid());
    // A uid with no passwd entry is shown as its number, so the chown hint still names the right
    // owner.
    return user && user->pw_name ? user->pw_name : std::to_string(::geteuid());
}

// Another user who can read a secret can act as the service; one who can
// write it, or owns it and so can change its mode, can make the service use
// their key.
void refuseIfShared(const std::filesystem::path &path, const struct stat &st, bool folder)
{
    // Ownership is checked first, since an owner who is someone else could change the mode at any
    // time.
    if (st.st_uid != ::geteuid())
        throw std::runtime_error(path.string() + " belongs to another user (uid "
                                 + std::to_string(st.st_uid) + "); make it yours with: chown "
                                 + (folder ? "-R " : "") + userName() + " " + path.string());
    // A folder may be readable by others here (loadOrCreateState closes that itself) but not
    // writable; a file may have no group or other bit at all. A file at 0640 is refused, a folder
    // at 0755 passes.
    const mode_t shared = folder ? (S_IWGRP | S_IWOTH) : (S_IRWXG | S_IRWXO);
    if ((st.st_mode & shared) == 0) return;
    throw std::runtime_error(path.string() + (folder ? " can be written by other users"
                                                     : " can be read or written by other users")
                             + "; make it private with: chmod " + (folder ? "700 " : "600 ")
                             + path.string());
}

// The bytes of a state file that must be a regular file: a FIFO would block
// the start, a device or a symbolic link could lead anywhere. A private one
// must also be this user's own and closed to others.
std::string readStateFile(const std::filesystem::path &path, bool isPrivate)
{
    // O_NOFOLLOW turns a symbolic link into ELOOP instead of following it, and O_NONBLOCK keeps a
    // FIFO from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        throw std::runtime_error(path.string() + " is not a regular file but a symbolic link; "
                                                 "put the file itself there");
    if (fd < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    // Closes the descriptor on every throw and return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // fstat on the open descriptor checks the very file that is then read, whatever the name
    // points to later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(path.string() + " is not a regular file; remove it and start again");
    if (isPrivate) refuseIfShared(path, st, false);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
        if (n == 0) return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Checked after each append, so up to one 16384-byte buffer past the cap is read before
        // refusing.
        if (bytes.size() > kStateFileMax)
            throw std::runtime_error(path.string() + " is far too large for a state file");
    }
}

// The PEM private key in the private state file `keyPath`, or null.
KeyPtr readPrivateKey(const std::filesystem::path &keyPath)
{
    const std::string pem = readStateFile(keyPath, true);
    // The size fits an int, as readStateFile caps it at 1 MiB.
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    // Unparsable PEM gives null rather than a throw; a file that cannot be read or is open to
    // others still throws inside readStateFile.
    return KeyPtr(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

void makeFolder(const std::filesystem::path &dir)
{
    std::error_code ec;
    // Parents get the default mode and only the last folder is made private; a path with no parent
    // skips this.
    if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) throw std::runtime_error("cannot create " + dir.parent_path().string() + ": " + ec.message());
    // An existing folder is left as it is here; loadOrCreateState checks its owner and mode
    // afterwards.
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // mkdir applies the umask; the folder must end up exactly 0700.
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        throw std::runtime_error("cannot create " + dir.string() + ": " + std::strerror(errno));
    }
}

// A private Ed25519 key in `keyPath` (made when missing) and its public half
// as SubjectPublicKeyInfo PEM in `publicPath`, rewritten from it each start.
void loadOrCreateSigningKey(const std::filesystem::path &keyPath,
                            const std::filesystem::path &publicPath)
{
    // Made with replace false, so when two starts both find no key, the later one keeps the
    // earlier one's file and reads that back below.
    if (!std::filesystem::exists(keyPath)) {
        KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        if (!key) throw std::runtime_error("cannot make an Ed25519 key");
        writeStateFile(keyPath, pemText([&](BIO *bio) {
                           return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0,
                                                           nullptr, nullptr);
                       }),
                       0600, false);
    }
    const KeyPtr key = readPrivateKey(keyPath);
    // Another key type, or a file that is not PEM, stops the start rather than signing with
    // something else.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw std::runtime_error(keyPath.string() + " is not an Ed25519 private key in PEM");
    const std::string pub =
        pemText([&](BIO *bio) { return PEM_write_bio_PUBKEY(bio, key.get()); });
    // Rewritten only when missing or different, with replace true, since any writer derives the
    // same bytes from the same key.
    if (!std::filesystem::exists(publicPath) || readStateFile(publicPath, false) != pub)
        writeStateFile(publicPath, pub, 0644, true);
}

} // namespace

std::filesystem::path defaultStateDir()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "localocr";
    const char *home = std::getenv("HOME");
    // With HOME unset or empty the path is relative to the working folder.
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/localocr";
}

bool writeStateFile(const std::filesystem::path &path, std::string_view bytes, mode_t mode,
                    bool replace)
{
    // mode & 07777 keeps the permission, setuid, setgid and sticky bits and drops any file-type
    // bits.
    const platform::AtomicResult result =
        platform::writeFileAtomically(path.string(), bytes, {int(mode & 07777), replace});
    // Only an exclusive create that met an existing file returns false; every other error throws.
    if (!replace && result.error == EEXIST) return false; // whoever made the file first wins
    if (result.error != 0)
        throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(result.error));
    return true;
}

void makeSelfSignedCertificate(const std::filesystem::path &certPath,
                               const std::filesystem::path &keyPath)
{
    KeyPtr key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");

    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    X509_set_version(cert.get(), X509_VERSION_3);
    std::uint64_t serial = randomNumber();
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("localocr"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);

    // Self-signed and marked as a CA, so a client can take the file itself as
    // its trust anchor.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing");

    // Both are replaced if present; installCertificatePair calls this on names inside its own
    // temporary folder and renames them afterwards.
    writeStateFile(keyPath, pemText([&](BIO *bio) {
                       return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0,
                                                       nullptr, nullptr);
                   }),
                   0600, true);
    writeStateFile(certPath, pemText([&](BIO *bio) { return PEM_write_bio_X509(bio, cert.get()); }),
                   0644, true);
}

ServiceState loadOrCreateState(const std::filesystem::path &dir)
{
    makeFolder(dir);
    struct stat folder{};
    if (::stat(dir.c_str(), &folder) != 0)
        throw std::runtime_error("cannot use " + dir.string() + ": " + std::strerror(errno));
    // Another owner, or a folder writable by group or others, stops the start; one only readable
    // by others is tightened to 0700 just below.
    refuseIfShared(dir, folder, true);
    // Ours and written by nobody else, but maybe readable by others (a
    // folder made before, or by hand): closed to them as it should be.
    if ((folder.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        throw std::runtime_error(dir.string() + " can be read by other users and cannot be made "
                                 "private (" + std::strerror(errno) + "); make it private with: "
                                 "chmod 700 " + dir.string());

    // Replicas starting together on one empty folder make one state.
    const StateLock lock(dir);
    ServiceState state;
    state.certPath = dir / "cert.pem";
    state.keyPath = dir / "key.pem";
    // When the lock is held, replicas starting together find the pair missing one at a time, so
    // only the first installs it.
    if (!std::filesystem::exists(state.certPath) || !std::filesystem::exists(state.keyPath)) {
        installCertificatePair(dir, state.certPath, state.keyPath);
        state.created = true;
    }
    // The TLS setup reads both by name (and judges whether they belong
    // together): make sure they are plain files first.
    readStateFile(state.keyPath, true);
    readStateFile(state.certPath, false);

    const auto credentials = dir / "credentials";
    const bool haveCredentials = std::filesystem::exists(credentials);
    // A missing file reads as empty text, which holds neither value.
    std::string text = haveCredentials ? readStateFile(credentials, true) : std::string();
    // replace is haveCredentials: a missing file is created exclusively so racing starts keep one,
    // while an existing file lacking a value is overwritten.
    if (valueIn(text, "client_id").empty() || valueIn(text, "client_secret").empty()) {
        // The same lengths as the cloud's keys.
        writeStateFile(credentials,
                       "client_id=" + randomText(24) + "\nclient_secret=" + randomText(32) + "\n",
                       0600, haveCredentials);
        // Read back instead of keeping the drawn values, because a start that lost the exclusive
        // create must use the winner's id and secret.
        text = readStateFile(credentials, true);
    }
    state.clientId = valueIn(text, "client_id");
    state.clientSecret = valueIn(text, "client_secret");

    const auto tokenKey = dir / "token.key";
    // The same race rule as the credentials: created exclusively, and the following read returns
    // whichever key landed.
    if (!std::filesystem::exists(tokenKey))
        writeStateFile(tokenKey, randomBytes(kTokenKeyBytes), 0600, false);
    state.tokenKey = readStateFile(tokenKey, true);
    // A key of the wrong length is refused here, never replaced.
    if (state.tokenKey.size() != kTokenKeyBytes)
        throw std::runtime_error(tokenKey.string() + " is damaged; remove it (tokens issued so far "
                                                     "become invalid) and start again");

    state.updateKeyPath = dir / "update-key.pem";
    state.updatePublicKeyPath = dir / "update-public.pem";
    loadOrCreateSigningKey(state.updateKeyPath, state.updatePublicKeyPath);
    return state;
}

std::string signDetached(const std::filesystem::path &keyPath, std::string_view bytes)
{
    // The key file is read and checked again on every call.
    const KeyPtr key = readPrivateKey(keyPath);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // An Ed25519 signature is 64 bytes; Ed25519 signs the whole message in one pass, so
    // EVP_DigestSignInit gets no digest.
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // Any failed step, or a signature of a length other than 64, throws.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                          reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size())
               != 1
        || length != 64)
        throw std::runtime_error("cannot sign with " + keyPath.string());
    return signature;
}

} // namespace localocr
