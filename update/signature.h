#pragma once
// Signed updates. The check and the file travel over plain HTTP, so an update file is accepted only
// with a detached Ed25519 signature over its bytes, served at its own address + ".sig", made by a
// trusted key: the release key built into the program or the one "vuzuz.ini" names.

#include "http/httpclient.h"
#include "update/download.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace update {

// The release public key built into the program (PEM).
QByteArray releaseKey();

// The PEM public keys that may sign an update: the release key, plus the contents of `extraKeyFile`
// when it names a readable file.
QList<QByteArray> trustedKeys(const QString &extraKeyFile);

// The most a ".sig" body may hold: 64 bytes in Base64 with line breaks and blanks fit many times over.
inline constexpr qsizetype maxSignatureBodySize = 512;

// A ".sig" body: the 64 signature bytes, raw or in Base64 (blanks and line breaks allowed, so the
// wrapped output of `openssl base64` will do).
// Empty when it is neither.
QByteArray decodeSignature(const QByteArray &body);

// `signature` is a valid Ed25519 signature of `data` by one of the PEM public keys.
bool signatureValid(QByteArrayView data, const QByteArray &signature, const QList<QByteArray> &keys);

// Fetches the signature of the file offered at `address` (address + ".sig") through `client` and
// checks the downloaded file at `path` with it. False when the signature is missing or does not fit;
// a body longer than maxSignatureBodySize is refused after that many bytes, never read whole.
// The signature's GET is held to `limit` as the download is (a trickle ends it).
bool updateFileSigned(http::HttpClient &client, const QString &address, const QString &path,
                      const QList<QByteArray> &keys, const http::TransferLimit &limit = slowDownloadLimit);

} // namespace update
