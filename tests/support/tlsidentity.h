#pragma once
// A private key and a self-signed certificate made at run time, for loopback TLS servers.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace testsupport {

class TlsIdentity {
public:
    // The names (DNS names or IP literals) go into subjectAltName; the first is also the common name.
    // Trust it by giving its certificate to the client (HttpClient::setCaFile); without that the
    // client must refuse it, and an identity made for other names must be refused anyway.
    static std::shared_ptr<const TlsIdentity> create(
        const QStringList &names = {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("::1")});
    ~TlsIdentity();
    TlsIdentity(const TlsIdentity &) = delete;
    TlsIdentity &operator=(const TlsIdentity &) = delete;

    QByteArray certificatePem() const;
    // Writes the certificate as PEM to path (a file in a QTemporaryDir, say) and returns the path.
    QString writeCertificate(const QString &path) const;

    EVP_PKEY *key() const { return key_; }
    X509 *certificate() const { return certificate_; }

private:
    TlsIdentity() = default;
    EVP_PKEY *key_ = nullptr;
    X509 *certificate_ = nullptr;
};

} // namespace testsupport
