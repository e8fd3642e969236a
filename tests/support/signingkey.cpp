/*
 * Keeps one Ed25519 key made by OpenSSL for the object's lifetime, and provides its public half as
 * PEM and raw signatures over byte arrays. Failures become non-fatal gtest failures, so the test
 * keeps running and sees an empty PEM or a zeroed signature.
 */
#include "tests/support/signingkey.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace testsupport {

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"))
{
    if (!key_)
        ADD_FAILURE() << "cannot make an Ed25519 key";
}

SigningKey::~SigningKey()
{
    EVP_PKEY_free(key_);
}

QByteArray SigningKey::publicPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    QByteArray pem;
    // The PEM is written into a memory BIO. BIO_get_mem_data points into that BIO's buffer, so the
    // bytes are copied before BIO_free.
    if (bio && key_ && PEM_write_bio_PUBKEY(bio, key_) == 1) {
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        pem = QByteArray(data, size);
    }
    BIO_free(bio);
    return pem;
}

QByteArray SigningKey::sign(const QByteArray &data) const
{
    // An Ed25519 signature is 64 bytes. `size` passes this capacity in and receives the length
    // written.
    QByteArray signature(64, '\0');
    size_t size = size_t(signature.size());
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so the digest is null and signing is one-shot through
    // EVP_DigestSign.
    const bool ok = context && key_ && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_) == 1
                    && EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                                      reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()))
                           == 1;
    EVP_MD_CTX_free(context);
    if (!ok || size != 64)
        ADD_FAILURE() << "cannot sign";
    return signature;
}

} // namespace testsupport
