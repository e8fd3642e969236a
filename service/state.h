#pragma once
// What the service keeps across runs: its TLS certificate and key, and the
// client id and secret that the credential service hands out.
#include <filesystem>
#include <string>

namespace localocr {

struct ServiceState {
    std::filesystem::path certPath; // DIR/cert.pem, the trust anchor for clients
    std::filesystem::path keyPath;  // DIR/key.pem
    std::string clientId;
    std::string clientSecret;
    bool created = false;           // true when this run made the certificate
};

// $XDG_DATA_HOME/localocr, else ~/.local/share/localocr.
std::filesystem::path defaultStateDir();

// Loads the state from `dir`, making whatever is missing: a self-signed
// certificate for 127.0.0.1 and localhost, and a random client id and secret.
// Throws std::runtime_error when the folder or a file cannot be written.
ServiceState loadOrCreateState(const std::filesystem::path &dir);

// Writes a fresh P-256 key and a self-signed certificate (valid ten years,
// subjectAltName IP:127.0.0.1, IP:::1 and DNS:localhost) as PEM files.
void makeSelfSignedCertificate(const std::filesystem::path &certPath,
                               const std::filesystem::path &keyPath);

} // namespace localocr
