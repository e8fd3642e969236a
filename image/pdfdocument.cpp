/*
 * Opens PDF data through Poppler and renders its pages as RGB pictures within the limits in the
 * header, and presents any file as pages: a PDF's own, or one decoded picture. While a document is
 * opened or a page rendered, Poppler's debug messages are gathered so that a failure can carry
 * Poppler's reason. Before rendering, renderPage asks renderDpi, which reads the page size, and
 * each of these calls opens the page again.
 */
#include "image/pdfdocument.h"

#include "image/pictureerror.h"
#include "image/picturefile.h"

#include <poppler-qt6.h>

#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace image {

namespace {

std::string quoted(const QString &path)
{
    return "\"" + path.toStdString() + "\"";
}

// Poppler tells why a document cannot be opened only through its debug output: the messages of
// one opening are collected here, under a lock, since the function is process-wide.
QMutex popplerMessagesLock;
// Points at the list of the one live PopplerMessages, and is set and cleared only while the lock
// is held; when it is null, messages are dropped.
QStringList *popplerMessages = nullptr;

void collectPopplerMessage(const QString &message, const QVariant &)
{
    // Keeps at most 20 messages for each collection.
    if (popplerMessages && popplerMessages->size() < 20)
        popplerMessages->append(message);
}

class PopplerMessages {
public:
    // The lock is taken in the member initializer, before the pointer is set, so a second opening
    // waits here.
    PopplerMessages() : lock(&popplerMessagesLock)
    {
        popplerMessages = &messages;
        Poppler::setDebugErrorFunction(collectPopplerMessage, QVariant());
    }
    // The body runs before the members are destroyed, so the pointer is cleared while the lock is
    // still held. The handler stays installed.
    ~PopplerMessages() { popplerMessages = nullptr; }
    PopplerMessages(const PopplerMessages &) = delete;
    PopplerMessages &operator=(const PopplerMessages &) = delete;

    // For the messages "A", "B" and "C" this gives "A; C".
    std::string reason() const
    {
        // The last message is the one that gave up; the first may say what broke.
        if (messages.isEmpty())
            return "Poppler cannot read it";
        QString text = messages.first();
        if (messages.size() > 1)
            text += QStringLiteral("; ") + messages.last();
        return text.simplified().toStdString();
    }

private:
    QMutexLocker<QMutex> lock;
    QStringList messages;
};

std::unique_ptr<Poppler::Page> openPage(const Poppler::Document &document, int index, const QString &path)
{
    std::unique_ptr<Poppler::Page> page = document.page(index);
    if (!page)
        throw PictureError("Cannot read page " + std::to_string(index + 1) + " of PDF file " + quoted(path));
    return page;
}

} // namespace

bool isPdf(const QByteArray &data)
{
    return data.startsWith("%PDF-");
}

PdfDocument::PdfDocument(const QByteArray &data, const QString &path) : path(path)
{
    // Refused before Poppler parses anything.
    if (data.size() > maxPdfBytes)
        throw PictureError("PDF file too large: " + quoted(path) + " has " + std::to_string(data.size())
                           + " bytes, at most " + std::to_string(maxPdfBytes) + " are read");
    {
        // Scoped so that the lock is released before the remaining checks.
        PopplerMessages messages;
        document = Poppler::Document::loadFromData(data);
        if (!document)
            throw PictureError("Cannot open PDF file " + quoted(path) + ": " + messages.reason());
    }
    if (document->isLocked())
        throw PictureError("Encrypted PDF file " + quoted(path) + ": it needs a password to open");
    pages = document->numPages();
    if (pages <= 0)
        throw PictureError("PDF file " + quoted(path) + " has no pages");
    if (pages > maxPdfPages)
        throw PictureError("PDF file " + quoted(path) + " has " + std::to_string(pages) + " pages, at most "
                           + std::to_string(maxPdfPages) + " are read");
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
}

PdfDocument::~PdfDocument() = default;

QSizeF PdfDocument::pageSize(int index) const
{
    return openPage(*document, index, path)->pageSizeF();
}

double PdfDocument::renderDpi(int index) const
{
    const QSizeF points = pageSize(index);
    const double width = points.width() / 72, height = points.height() / 72; // inches
    if (!(width > 0) || !(height > 0))
        throw PictureError("Page " + std::to_string(index + 1) + " of PDF file " + quoted(path) + " has no size");
    // An A4 page of 595 x 842 pt is 11.69 in tall, so bySide is about 350.3 and the dpi stays 300.
    // A page 20 in tall gets 204.8.
    const double bySide = maxPdfPageSide / std::max(width, height);
    // Rounded down, so that the rendered page's rounding cannot take it past the limit.
    const double dpi = std::floor(std::min(pdfRenderDpi, bySide) * 10) / 10;
    if (dpi < minPdfRenderDpi)
        throw PictureError("Page " + std::to_string(index + 1) + " of PDF file " + quoted(path) + " is too large: "
                           + std::to_string(qint64(points.width())) + " x " + std::to_string(qint64(points.height()))
                           + " pt");
    return dpi;
}

QImage PdfDocument::renderPage(int index) const
{
    const double dpi = renderDpi(index);
    const std::unique_ptr<Poppler::Page> page = openPage(*document, index, path);
    // Collects only the messages that rendering produces.
    PopplerMessages messages;
    QImage picture = page->renderToImage(dpi, dpi);
    if (picture.isNull())
        throw PictureError("Cannot render page " + std::to_string(index + 1) + " of PDF file " + quoted(path) + ": "
                           + messages.reason());
    // Transparent areas are white paper; the recognition wants plain RGB.
    if (picture.hasAlphaChannel()) {
        // Drawing onto white paper blends away the alpha channel.
        QImage paper(picture.size(), QImage::Format_RGB32);
        paper.fill(Qt::white);
        QPainter(&paper).drawImage(0, 0, picture);
        picture = paper;
    }
    // At 300 dpi this gives 11811 dots per metre.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    picture.setDotsPerMeterX(dotsPerMeter);
    picture.setDotsPerMeterY(dotsPerMeter);
    return picture;
}

PagedFile::PagedFile(const QString &path)
    : path(path)
    , data(readPictureFile(path))
{
    // Decides the kind from the bytes already read, so the file is not opened again.
    const PictureKind kind = pictureKind(path, data);
    if (kind == PictureKind::Refused) throw PictureError(refusedPictureMessage().toStdString());
    // For any other kind, document stays null, and page() decodes the data on each call.
    if (kind == PictureKind::Pdf) document = std::make_unique<PdfDocument>(data, path);
}

QImage PagedFile::page(int index) const
{
    // For a picture file, the index is not used.
    return document ? document->renderPage(index) : decodePicture(data, path);
}

QByteArray PagedFile::jpeg() const
{
    // A ".jpg" name counts as JPEG whatever the content.
    return pictureKind(path, data) == PictureKind::Jpeg ? data : QByteArray();
}

} // namespace image
