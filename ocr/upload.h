#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

namespace ocr {

// Keeps 0-9, A-Z and a-z; every other UTF-16 unit becomes "%" and its value in upper-case
// hex, at least two digits (é -> %E9, 中 -> %4E2D).
QString percentencode(const QString &text);

// Appends percentencode of Latin-1 text given as bytes (the Base64 text of the picture) to `out`,
// without widening it to UTF-16 and back.
void appendPercentEncoded(QByteArray &out, QByteArrayView bytes);

// The recognition form body: "image=" followed by the percent-encoded Base64 of the picture
// encoded as a quality-90 baseline JPEG of its 24-bit copy. The picture itself is not changed.
// Throws image::PictureError when the picture cannot be encoded (for example a null picture).
QByteArray uploadBody(const QImage &picture);

// Appends the form field "&language_type=<language>" (the cloud's code, such as JAP) to an upload
// body; nothing when `language` is empty or CHN_ENG, the service's default, so the upload stays as
// designed.
void appendLanguage(QByteArray &body, const QString &language);

} // namespace ocr
