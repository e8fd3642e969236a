#pragma once
// An Ed25519 key pair made at run time, for signing update files in tests.

#include <QByteArray>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace testsupport {

class SigningKey {
public:
    SigningKey(); // a fresh key pair
    ~SigningKey();
    SigningKey(const SigningKey &) = delete;
    SigningKey &operator=(const SigningKey &) = delete;

    QByteArray publicPem() const;                      // SubjectPublicKeyInfo, as "updatekey" names it
    QByteArray sign(const QByteArray &data) const;     // the 64 raw signature bytes

private:
    EVP_PKEY *key_ = nullptr;
};

} // namespace testsupport
