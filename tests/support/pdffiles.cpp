/*
 * Builds PDF and picture fixtures in memory. textPicture draws lines of text, and textPictureBoxes
 * computes where those lines land. scannedPdf paints pictures onto pages through QPdfWriter, while
 * blankPdf and jpegPdf write PDF syntax by hand through PdfObjects. encryptedPdf passes a finished
 * PDF through the qpdf program. The hand-written builders must add objects in number order,
 * because PdfObjects numbers each object by its position and the page trees refer to numbers fixed
 * in advance.
 */
#include "tests/support/pdffiles.h"

#include <QBuffer>
#include <QFont>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/support/files.h"

namespace testsupport {

QImage textPicture(const QStringList &lines, int pixels)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // Each line takes a band 2 * pixels high, and there is a margin of `pixels` on the left, right
    // and top. For two lines at 40 px, the height is 2 * 80 + 40 = 200, and the line tops are at y
    // = 40 and y = 120.
    QImage picture(width + 2 * pixels, int(lines.size()) * pixels * 2 + pixels, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(pixels, int(i) * pixels * 2 + pixels + metrics.ascent(), lines[i]);
    return picture;
}

QList<QRect> textPictureBoxes(const QStringList &lines, int pixels)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixels);
    QList<QRect> boxes;
    for (qsizetype i = 0; i < lines.size(); ++i)
        boxes << QRect(pixels, int(i) * pixels * 2 + pixels, QFontMetrics(font).horizontalAdvance(lines[i]), pixels);
    return boxes;
}

QByteArray scannedPdf(const QList<QImage> &pages, int dpi)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(dpi);
    // Converts picture pixels to points at `dpi`. At 300 dpi, a 2480 x 3508 picture becomes 595.2
    // x 841.92 points.
    const auto sizeOf = [dpi](const QImage &page) {
        return QPageSize(QSizeF(page.width() * 72.0 / dpi, page.height() * 72.0 / dpi), QPageSize::Point);
    };
    // The first page's size is set before the painter is attached, so the first page already has
    // the first picture's size.
    writer.setPageSize(sizeOf(pages.first()));
    // With zero margins, the painter's origin is the corner of the page, so the picture covers the
    // whole page.
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            // The size must be set before newPage, so that the new page takes this picture's size
            // and not the previous one.
            writer.setPageSize(sizeOf(pages[i]));
            writer.newPage();
        }
        // The writer's resolution is `dpi`, so one image pixel is one device unit, and the image
        // exactly fills the page computed by sizeOf.
        painter.drawImage(QPointF(0, 0), pages[i]);
    }
    // Ending the painter completes the PDF in the buffer; reading buffer.data() earlier would give
    // an unfinished file.
    painter.end();
    return buffer.data();
}

namespace {

// A PDF of numbered objects written in order (object 1 the catalogue), with its cross-reference table.
class PdfObjects {
public:
    // The object number is the count of objects after appending, so the first add becomes object
    // 1, which the trailer names as /Root.
    void add(const QByteArray &body)
    {
        // The offset is taken before appending, so it is the byte where "N 0 obj" starts, as the
        // cross-reference table requires.
        offsets << out.size();
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    }
    QByteArray finish()
    {
        // startxref must hold the byte offset of the "xref" keyword itself.
        const qsizetype xref = out.size();
        // The count is objects + 1 because entry 0 is the free list head. Each entry is exactly 20
        // bytes: a ten-digit offset, a five-digit generation and the flag.
        out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
        for (const qsizetype offset : offsets)
            out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
        out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
               + QByteArray::number(xref) + "\n%%EOF\n";
        return out;
    }

private:
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
};

// Builds a kids array of object references, for example kidsFrom(3, 2, 3) gives "3 0 R 6 0 R ".
QByteArray kidsFrom(int first, int count, int step)
{
    QByteArray kids;
    for (int i = 0; i < count; ++i)
        kids += QByteArray::number(first + i * step) + " 0 R ";
    return kids;
}

} // namespace

QByteArray blankPdf(int pages, double widthPt, double heightPt)
{
    PdfObjects pdf;
    // Object 1 is the catalogue, object 2 the page tree, and object 3 a single empty content
    // stream that every page shares. Pages start at object 4, so three pages are objects 4, 5 and
    // 6.
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kidsFrom(4, pages, 1) + "] >>");
    pdf.add("<< /Length 0 >>\nstream\n\nendstream");
    for (int i = 0; i < pages; ++i)
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(widthPt) + ' '
                + QByteArray::number(heightPt) + "] /Contents 3 0 R >>");
    return pdf.finish();
}

QByteArray jpegPdf(const QList<QByteArray> &jpegs, int dpi)
{
    PdfObjects pdf;
    pdf.add("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.add("<< /Type /Pages /Count " + QByteArray::number(jpegs.size()) + " /Kids ["
            + kidsFrom(3, int(jpegs.size()), 3) + "] >>");
    // Each page uses three consecutive objects: the page at 3 + 3i, its content stream at 3 + 3i +
    // 1, and its image at 3 + 3i + 2. For i = 1 these are 6, 7 and 8, matching kidsFrom(3, n, 3).
    for (qsizetype i = 0; i < jpegs.size(); ++i) {
        // The JPEG is decoded only to learn its size and whether it is grayscale. The file is
        // embedded as it is.
        const QImage decoded = QImage::fromData(jpegs[i], "JPEG");
        const QSize size = decoded.size();
        const QByteArray space = decoded.format() == QImage::Format_Grayscale8 ? "/DeviceGray" : "/DeviceRGB";
        const QByteArray w = QByteArray::number(size.width() * 72.0 / dpi), h = QByteArray::number(size.height() * 72.0 / dpi);
        // The cm operator scales the image's unit square to w x h points, so Do fills the whole
        // MediaBox with /Im.
        const QByteArray content = "q " + w + " 0 0 " + h + " 0 0 cm /Im Do Q";
        const int page = int(3 + 3 * i);
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + ' ' + h + "] /Contents " + QByteArray::number(page + 1)
                + " 0 R /Resources << /XObject << /Im " + QByteArray::number(page + 2) + " 0 R >> >> >>");
        pdf.add("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream");
        // The raw JPEG bytes go into the stream under /DCTDecode, so /Length is the file's byte
        // count. The colour space follows the decoded format.
        pdf.add("<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(size.width()) + " /Height "
                + QByteArray::number(size.height()) + " /ColorSpace " + space + " /BitsPerComponent 8 /Filter /DCTDecode /Length "
                + QByteArray::number(jpegs[i].size()) + " >>\nstream\n" + jpegs[i] + "\nendstream");
    }
    return pdf.finish();
}

QByteArray encryptedPdf(const QByteArray &pdf, const QByteArray &userPassword, const QByteArray &ownerPassword)
{
    // Both files live in a temporary directory that is removed on return, after readFile has
    // already copied the output.
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf")), out = dir.filePath(QStringLiteral("out.pdf"));
    writeFile(in, pdf);
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString::fromUtf8(userPassword),
                                        QString::fromUtf8(ownerPassword), QStringLiteral("256"), QStringLiteral("--"), in, out});
    // Gives an empty result when qpdf cannot start, runs longer than 30 seconds, or exits with a
    // nonzero code.
    if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0)
        return {};
    return readFile(out);
}

} // namespace testsupport
