#pragma once
// PDF fixtures made at test time: scanned documents of pictures and bare documents of any shape.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>

namespace testsupport {

// White picture with each line in black, `pixels` high, one under the other, in a CJK font.
QImage textPicture(const QStringList &lines, int pixels = 40);
// Where textPicture puts each line: its advance wide, `pixels` high.
QList<QRect> textPictureBoxes(const QStringList &lines, int pixels = 40);
// A "scanned" PDF: each picture a page of its own size at `dpi`, nothing but the picture on it.
QByteArray scannedPdf(const QList<QImage> &pages, int dpi = 300);
// A PDF of `pages` empty pages of widthPt x heightPt points, all sharing one page tree.
QByteArray blankPdf(int pages, double widthPt, double heightPt);
// A PDF whose pages are the given JPEG files as they are (no Qt application needed).
QByteArray jpegPdf(const QList<QByteArray> &jpegs, int dpi = 300);
// `pdf` encrypted with qpdf (AES-256) under the given passwords; empty when qpdf is missing.
QByteArray encryptedPdf(const QByteArray &pdf, const QByteArray &userPassword, const QByteArray &ownerPassword);

} // namespace testsupport
