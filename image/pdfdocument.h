#pragma once
// PDF documents as a source of pictures: each page rendered through Poppler, within limits.

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

namespace Poppler {
class Document;
}

namespace image {

// What one document may ask for: more pages or bytes are refused before any page is rendered.
constexpr int maxPdfPages = 1000;
constexpr qint64 maxPdfBytes = qint64(256) << 20;
// Pages are rendered at this resolution (letters of an ordinary page about 30 px high), and at a
// lower one where a side would otherwise exceed maxPdfPageSide: the most the recognition service
// (the cloud's and the local one) takes.
constexpr double pdfRenderDpi = 300;
constexpr int maxPdfPageSide = 4096;
// ...but never below this: a page that needs less is too large to read and is refused.
constexpr double minPdfRenderDpi = 50;

// A PDF file starts with "%PDF-" (some writers put a little in front; that is not accepted here).
bool isPdf(const QByteArray &data);

// An opened PDF document. Throws PictureError naming the file when Poppler cannot open it (with
// Poppler's reason), when it is encrypted with a user password (an empty user password opens),
// when it has no pages or more than maxPdfPages, or is larger than maxPdfBytes.
class PdfDocument {
public:
    PdfDocument(const QByteArray &data, const QString &path);
    ~PdfDocument();
    PdfDocument(const PdfDocument &) = delete;
    PdfDocument &operator=(const PdfDocument &) = delete;

    int pageCount() const { return pages; }
    // The page's size in points (1/72 inch), as shown (its rotation applied).
    QSizeF pageSize(int index) const;
    // The resolution `index` (from 0) is rendered at: pdfRenderDpi, or less for a page too large.
    // Throws PictureError when even minPdfRenderDpi would exceed the limits.
    double renderDpi(int index) const;
    // The page as a picture (RGB, white where the page is transparent). Throws PictureError.
    QImage renderPage(int index) const;

private:
    std::unique_ptr<Poppler::Document> document;
    QString path;
    int pages = 0;
};

// A file as the pages it gives: a picture is one page, a PDF has its own. The file is read once
// (so standard input works from a pipe). Throws PictureError for a file that cannot be read, that
// is no picture or PDF read here, or a PDF that cannot be opened.
class PagedFile {
public:
    explicit PagedFile(const QString &path);

    int pageCount() const { return document ? document->pageCount() : 1; }
    bool isDocument() const { return bool(document); }
    // The page `index` (from 0) as a picture. Throws PictureError.
    QImage page(int index) const;
    // The file's bytes when it is a JPEG file, whose one page they are; else nothing.
    QByteArray jpeg() const;

private:
    QString path;
    QByteArray data;
    std::unique_ptr<PdfDocument> document;
};

} // namespace image
