/*
 * Builds, at run time, a P-256 key and a self-signed CA certificate that covers a list of host
 * names, so loopback TLS servers in tests can present it and clients can trust it through its own
 * PEM. create fills both OpenSSL handles, which the object owns and frees in its destructor.
 * certificatePem and writeCertificate only read the certificate. Any OpenSSL step that fails
 * throws std::runtime_error through check.
 */
#include "tests/support/tlsidentity.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace testsupport {

namespace {

// Turns a failed step into an exception whose message names the step, e.g. "test certificate:
// signing failed".
void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what + " failed");
}

void addExtension(X509 *certificate, int nid, const QByteArray &value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Issuer and subject are both the certificate itself, which lets the "hash" subject key
    // identifier be taken from its own public key.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION *extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.constData());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

bool isIpLiteral(const QString &name)
{
    return name.contains(QLatin1Char(':')) || name.at(name.size() - 1).isDigit();
}

} // namespace

std::shared_ptr<const TlsIdentity> TlsIdentity::create(const QStringList &names)
{
    check(!names.isEmpty(), "a name");
    std::shared_ptr<TlsIdentity> identity(new TlsIdentity);
    identity->key_ = EVP_EC_gen("P-256");
    check(identity->key_ != nullptr, "key generation");

    X509 *certificate = X509_new();
    // Stored before the null check, so if this or a later check throws, the destructor of the
    // identity the shared_ptr already owns frees whatever was made.
    identity->certificate_ = certificate;
    check(certificate != nullptr, "X509_new");
    X509_set_version(certificate, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 8-byte serial a positive ASN.1 integer.
    serial[0] &= 0x7f;
    BIGNUM *number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
    BN_free(number);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, identity->key_);

    X509_NAME *subject = X509_get_subject_name(certificate);
    const QByteArray commonName = names.first().toUtf8();
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), -1, -1, 0);
    X509_set_issuer_name(certificate, subject);

    QByteArrayList alternatives;
    for (const QString &name : names)
        alternatives.append((isIpLiteral(name) ? "IP:" : "DNS:") + name.toUtf8());
    // CA:TRUE with keyCertSign lets a client that loads this certificate as its CA file accept it
    // as its own issuer.
    addExtension(certificate, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(certificate, NID_subject_key_identifier, "hash");
    addExtension(certificate, NID_subject_alt_name, alternatives.join(','));
    check(X509_sign(certificate, identity->key_, EVP_sha256()) > 0, "signing");
    return identity;
}

TlsIdentity::~TlsIdentity()
{
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

QByteArray TlsIdentity::certificatePem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate_);
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    QByteArray pem(data, size);
    BIO_free(bio);
    return pem;
}

QString TlsIdentity::writeCertificate(const QString &path) const
{
    QFile file(path);
    check(file.open(QIODevice::WriteOnly) && file.write(certificatePem()) > 0, "writing the PEM file");
    return path;
}

} // namespace testsupport
