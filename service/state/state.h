#pragma once
// What the service keeps across runs: its TLS certificate and key, the
// client id and secret that the credential service hands out, the key that
// signs access tokens and the key that signs the offered update file.
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace localocr {

struct ServiceState {
    std::filesystem::path certPath; // DIR/cert.pem, the trust anchor for clients
    std::filesystem::path keyPath;  // DIR/key.pem
    std::string clientId;
    std::string clientSecret;
    std::string tokenKey;           // DIR/token.key, 32 random bytes
    std::filesystem::path updateKeyPath;       // DIR/update-key.pem, Ed25519 private key
    std::filesystem::path updatePublicKeyPath; // DIR/update-public.pem, its public half
    bool created = false;           // true when this run made the certificate
};

// $XDG_DATA_HOME/localocr, else ~/.local/share/localocr.
std::filesystem::path defaultStateDir();

// Loads the state from `dir` (made 0700 when missing), making whatever is
// missing: a self-signed certificate for 127.0.0.1 and localhost, a random
// client id and secret, a token key and an update signing key. Throws
// std::runtime_error when the folder or a file cannot be written, and when a
// secret file or the folder is open to other users. Whether the certificate
// and the key belong together is judged where the TLS context is made from
// them (makeServerTlsContext).
ServiceState loadOrCreateState(const std::filesystem::path &dir);

// Writes a fresh P-256 key and a self-signed certificate (valid ten years,
// subjectAltName IP:127.0.0.1, IP:::1 and DNS:localhost) as PEM files.
void makeSelfSignedCertificate(const std::filesystem::path &certPath,
                               const std::filesystem::path &keyPath);

// Writes `bytes` to `path` through platform::writeFileAtomically with the
// exact `mode`, so the name only ever shows the whole file with its final
// mode. With `replace` false the file is linked into place and an existing
// one kept (false returned), so two first starts agree on one.
// Throws std::runtime_error when writing fails.
bool writeStateFile(const std::filesystem::path &path, std::string_view bytes, mode_t mode,
                    bool replace);

// The detached Ed25519 signature (64 bytes) of `bytes` under the PEM private
// key in `keyPath`. Throws std::runtime_error when the key cannot be used.
std::string signDetached(const std::filesystem::path &keyPath, std::string_view bytes);

} // namespace localocr
