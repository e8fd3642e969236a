/*
 * Keeps the service's state in one folder: a self-signed P-256 certificate with its key, and a
 * credentials file of key=value lines holding a client id and secret. loadOrCreateState makes the
 * folder and builds the certificate pair when either PEM file is absent. It then reads the
 * credentials and, when either value is empty, draws both afresh and rewrites the file.
 * makeSelfSignedCertificate builds the certificate in memory and writes the key file before the
 * certificate file.
 */
#include "service/state.h"

#include "service/tokens.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

namespace localocr {

namespace {

// Lets unique_ptr release OpenSSL objects through their own free function, so a throw from check
// partway through still frees what was made.
template <typename T, void (*Free)(T *)>
struct Deleter {
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Every certificate step reports failure through this, and the message names the step.
void check(bool ok, const char *what)
{
    if (!ok) throw std::runtime_error(std::string("cannot make the certificate: ") + what);
}

void addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are both the certificate itself, as it signs itself; the "hash" subject
    // key identifier is taken from its public key, so the key must be set first.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, value);
}

// Creates the file with owner-only access before anything is written to it.
FILE *openPrivate(const std::filesystem::path &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f) ::chmod(path.c_str(), 0600);
    return f;
}

// The callback returns OpenSSL's 1 on success. The file is closed before that result is judged, so
// the handle is released either way, and a failed write or a failed close both throw.
void writePem(const std::filesystem::path &path, bool privateFile,
              const std::function<int(FILE *)> &write)
{
    FILE *f = privateFile ? openPrivate(path) : std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    const int ok = write(f);
    if (std::fclose(f) != 0 || ok != 1)
        throw std::runtime_error("cannot write " + path.string());
}

std::string readValue(const std::filesystem::path &path, const std::string &name)
{
    // A missing file yields no lines, so the empty string returns and the caller makes new values;
    // only the first matching line counts, "client_id=abc" giving "abc".
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return {};
}

} // namespace

std::filesystem::path defaultStateDir()
{
    // An empty XDG_DATA_HOME counts as unset; with HOME also unset or empty the path is relative
    // to the working folder.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "localocr";
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local/share/localocr";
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
    // Backdated an hour, so a client whose clock runs up to an hour behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 10 * 365 * 24 * 3600 = 315360000 seconds; leap days are not counted.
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

    writePem(keyPath, true, [&](FILE *f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    writePem(certPath, false, [&](FILE *f) { return PEM_write_X509(f, cert.get()); });
}

ServiceState loadOrCreateState(const std::filesystem::path &dir)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot create " + dir.string() + ": " + ec.message());

    ServiceState state;
    state.certPath = dir / "cert.pem";
    state.keyPath = dir / "key.pem";
    // Either file missing regenerates both, since a new key cannot match an old certificate.
    if (!std::filesystem::exists(state.certPath) || !std::filesystem::exists(state.keyPath)) {
        makeSelfSignedCertificate(state.certPath, state.keyPath);
        state.created = true;
    }

    const auto credentials = dir / "credentials";
    state.clientId = readValue(credentials, "client_id");
    state.clientSecret = readValue(credentials, "client_secret");
    // Either value missing replaces both, so a remaining half is discarded.
    if (state.clientId.empty() || state.clientSecret.empty()) {
        // The same lengths as the cloud's keys.
        state.clientId = randomText(24);
        state.clientSecret = randomText(32);
        FILE *f = openPrivate(credentials);
        if (!f) throw std::runtime_error("cannot write " + credentials.string());
        const std::string text = "client_id=" + state.clientId + "\nclient_secret="
                                 + state.clientSecret + "\n";
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        if (std::fclose(f) != 0 || !ok)
            throw std::runtime_error("cannot write " + credentials.string());
    }
    return state;
}

} // namespace localocr
