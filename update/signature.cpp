/*
 * Checks downloaded update files against detached Ed25519 signatures with OpenSSL.
 * updateFileSigned fetches the address plus ".sig" through the caller's HttpClient under a
 * temporary transfer limit. decodeSignature turns the body into 64 raw bytes. The file is then
 * memory-mapped and handed to signatureValid, which tries each PEM key from trustedKeys in turn.
 * OpenSSL objects live in unique_ptr with Deleter, so every return path frees them.
 */
#include "update/signature.h"

#include "update/download.h"
#include "update/releasekey.h"

#include <QFile>
#include <QScopeGuard>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace update {

namespace {

constexpr qsizetype signatureSize = 64;

// A ".sig" body larger than this is no signature: reading stops there.
struct TooLarge : std::runtime_error {
    // Thrown from inside the GET's data callback to cut the transfer short; updateFileSigned
    // catches it like any other std::exception.
    TooLarge() : std::runtime_error("signature body too large") {}
};

template <auto Free> struct Deleter {
    template <typename T> void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

// An Ed25519 public key from PEM text; null for anything else.
Key ed25519Key(const QByteArray &pem)
{
    std::unique_ptr<BIO, Deleter<BIO_free>> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    Key key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Keys of any other type come back null, and signatureValid skips them.
    return key && EVP_PKEY_get_id(key.get()) == EVP_PKEY_ED25519 ? std::move(key) : nullptr;
}

bool verifies(EVP_PKEY *key, QByteArrayView data, const QByteArray &signature)
{
    std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> context(EVP_MD_CTX_new());
    // Ed25519 is verified in one shot with no digest given. Only a return of 1 counts as valid, so
    // a mismatch and an error both give false.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1
           && EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                               size_t(signature.size()), reinterpret_cast<const unsigned char *>(data.data()),
                               size_t(data.size()))
                  == 1;
}

} // namespace

QByteArray releaseKey()
{
    return QByteArray(builtInReleaseKey);
}

QList<QByteArray> trustedKeys(const QString &extraKeyFile)
{
    QList<QByteArray> keys{releaseKey()};
    QFile extra(extraKeyFile);
    // An empty name or an unreadable file adds nothing. Readable content that is not an Ed25519
    // key is still kept, but ed25519Key turns it into null.
    if (!extraKeyFile.isEmpty() && extra.open(QIODevice::ReadOnly))
        keys.push_back(extra.read(64 * 1024)); // a public key is a few lines; bound what a stray name reads
    return keys;
}

QByteArray decodeSignature(const QByteArray &body)
{
    // Base64 of 64 bytes is 88 characters, so a body of exactly 64 bytes can only be raw.
    if (body.size() == signatureSize)
        return body;
    QByteArray text = body;
    text.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }); // wrapped lines
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Invalid characters abort decoding, and a result of any length other than 64 is returned as
    // empty.
    return decoded && decoded.decoded.size() == signatureSize ? decoded.decoded : QByteArray();
}

bool signatureValid(QByteArrayView data, const QByteArray &signature, const QList<QByteArray> &keys)
{
    if (signature.size() != signatureSize)
        return false;
    // Keys are parsed on every call and tried in list order; the first one that verifies ends the
    // search.
    for (const QByteArray &pem : keys) {
        const Key key = ed25519Key(pem);
        if (key && verifies(key.get(), data, signature))
            return true;
    }
    return false;
}

bool updateFileSigned(http::HttpClient &client, const QString &address, const QString &path,
                      const QList<QByteArray> &keys, const http::TransferLimit &limit)
{
    const http::TransferLimit before = client.transferLimit();
    client.setTransferLimit(limit);
    // Restores the client's previous limit on every exit, including the early returns and a thrown
    // exception.
    const auto restore = qScopeGuard([&] { client.setTransferLimit(before); });
    QByteArray body;
    try {
        client.get(downloadUrl(address) + QStringLiteral(".sig"), [&body](const char *data, qint64 size) {
            // Checked before appending, so body never exceeds maxSignatureBodySize. For example,
            // with 500 bytes already held, a 20-byte chunk aborts the transfer.
            if (body.size() + size > maxSignatureBodySize)
                throw TooLarge();
            body.append(data, size);
        });
    } catch (const std::exception &) {
        return false;
    }
    const QByteArray signature = decodeSignature(body);
    if (signature.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // An empty file is not mapped; its signature is checked over empty data instead.
    if (file.size() == 0)
        return signatureValid({}, signature, keys);
    const uchar *bytes = file.map(0, file.size());
    // A failed map gives null and therefore false; the mapping stays valid until file is destroyed
    // on return.
    return bytes && signatureValid(QByteArrayView(bytes, file.size()), signature, keys);
}

} // namespace update
