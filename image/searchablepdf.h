#pragma once
// A searchable PDF: each picture a page, unchanged, under an invisible text layer placed at each
// line's box, so that a viewer selects, searches and copies the recognised text where it shows.

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

namespace image {

struct PdfTextLine {
    QString text;
    QRect box; // in the picture's pixels
};

// Pictures without a plausible resolution of their own (under 70 dpi) are taken at this one.
constexpr double defaultPictureDpi = 300;

// Builds the document page by page; only the finished pages' bytes are held, not the pictures.
// The text layer is written as Tesseract's PDF renderer does it: an embedded font whose every code
// is one glyph that paints nothing (Type 0, Identity-H, each code a UTF-16 unit, a ToUnicode map
// of the identity), text render mode 3 (invisible), each line's font size its box's height and
// its horizontal scale stretching the line to the box's width.
// The picture goes in losslessly (Flate), in grey when it is grey; or as the JPEG file it was
// decoded from, byte for byte, when that is given and PDF readers take it as it is (8-bit grey or
// YCbCr colour, baseline or progressive, not arithmetic-coded) and shows it as stored (no EXIF
// turn, the picture's own size).
class SearchablePdf {
public:
    SearchablePdf();
    // `jpeg`: the JPEG file `picture` was decoded from, unchanged since; empty when there is none.
    void addPage(const QImage &picture, const QList<PdfTextLine> &lines, const QByteArray &jpeg = {});
    QByteArray finish(); // the whole document; the writer is spent afterwards
    int pageCount() const { return int(pageObjects.size()); }

private:
    int reserve() { return ++lastObject; }
    void write(int number, const QByteArray &body);
    void writeStream(int number, const QByteArray &dictionary, const QByteArray &data);

    QByteArray out;
    QList<qsizetype> offsets; // by object number - 1
    QList<int> pageObjects;
    int lastObject = 0;
    int fontObject = 0;
};

} // namespace image
