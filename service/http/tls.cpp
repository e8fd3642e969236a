#include "service/http/tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace localocr {

TlsContext makeServerTlsContext(const std::filesystem::path &certPath,
                                const std::filesystem::path &keyPath)
{
    const auto failed = [](const std::string &what) {
        const unsigned long error = ERR_get_error();
        ERR_clear_error();
        char reason[256] = "";
        if (error) ERR_error_string_n(error, reason, sizeof reason);
        return std::runtime_error(what + (error ? std::string(" (") + reason + ")" : std::string()));
    };
    ERR_clear_error();
    TlsContext context(SSL_CTX_new(TLS_server_method()));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1)
        throw failed("cannot set up TLS");
    if (SSL_CTX_use_certificate_chain_file(context.get(), certPath.c_str()) != 1)
        throw failed("cannot use the certificate " + certPath.string()
                     + ": not a readable PEM certificate");
    // The key is read apart, so that a key of another pair is named as such:
    // the library would refuse it as if it could not be read at all.
    std::unique_ptr<BIO, decltype(&BIO_free)> keyFile(BIO_new_file(keyPath.c_str(), "rb"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        // No passphrase is asked for: a start must never wait on a terminal.
        keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr,
                                          [](char *, int, int, void *) { return 0; }, nullptr)
                : nullptr,
        EVP_PKEY_free);
    if (!key)
        throw failed("cannot use the key " + keyPath.string()
                     + ": not a readable PEM private key (a key with a passphrase is not taken)");
    if (X509_check_private_key(SSL_CTX_get0_certificate(context.get()), key.get()) != 1) {
        // The library's own reason here names a side effect, not the mismatch.
        ERR_clear_error();
        throw std::runtime_error(certPath.string() + " and " + keyPath.string()
                                 + ": the certificate does not belong to the key");
    }
    if (SSL_CTX_use_PrivateKey(context.get(), key.get()) != 1)
        throw failed("cannot use the key " + keyPath.string());
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return context;
}

} // namespace localocr
