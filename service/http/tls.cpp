#include "service/http/tls.h"

#include <openssl/err.h>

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
    if (SSL_CTX_use_PrivateKey_file(context.get(), keyPath.c_str(), SSL_FILETYPE_PEM) != 1)
        throw failed("cannot use the key " + keyPath.string()
                     + ": not a readable PEM private key (a key with a passphrase is not taken)");
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        // The library's own reason here names a side effect, not the mismatch.
        ERR_clear_error();
        throw std::runtime_error(certPath.string() + " and " + keyPath.string()
                                 + ": the certificate does not belong to the key");
    }
    SSL_CTX_set_options(context.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
    return context;
}

} // namespace localocr
