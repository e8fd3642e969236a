#pragma once
// The server's TLS context, made from a PEM certificate (or chain) and its
// key: the one place that judges whether the pair can serve.
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>

namespace localocr {

struct TlsContextFree {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};
using TlsContext = std::unique_ptr<SSL_CTX, TlsContextFree>;

// A server context for the PEM certificate chain and the unencrypted PEM key;
// throws std::runtime_error naming the file that cannot be used, or both when
// the key does not belong to the certificate.
TlsContext makeServerTlsContext(const std::filesystem::path &certPath,
                                const std::filesystem::path &keyPath);

} // namespace localocr
