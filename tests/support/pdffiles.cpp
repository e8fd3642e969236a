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
    QImage picture(width + 2 * pixels, int(lines.size()) * pixels * 2 + pixels, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (qsizetype i = 0; i < lines.size(); ++i)
        painter.drawText(pixels, int(i) * pixels * 2 + pixels + metrics.ascent(), lines[i]);
    return picture;
}

QByteArray scannedPdf(const QList<QImage> &pages, int dpi)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(dpi);
    const auto sizeOf = [dpi](const QImage &page) {
        return QPageSize(QSizeF(page.width() * 72.0 / dpi, page.height() * 72.0 / dpi), QPageSize::Point);
    };
    writer.setPageSize(sizeOf(pages.first()));
    writer.setPageMargins(QMarginsF());
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(sizeOf(pages[i]));
            writer.newPage();
        }
        painter.drawImage(QPointF(0, 0), pages[i]);
    }
    painter.end();
    return buffer.data();
}

QByteArray blankPdf(int pages, double widthPt, double heightPt)
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    const auto object = [&](const QByteArray &body) {
        offsets << out.size();
        out += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(i + 4) + " 0 R ";
    object("<< /Type /Pages /Count " + QByteArray::number(pages) + " /Kids [" + kids + "] >>");
    object("<< /Length 0 >>\nstream\n\nendstream");
    for (int i = 0; i < pages; ++i)
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + QByteArray::number(widthPt) + ' '
               + QByteArray::number(heightPt) + "] /Contents 3 0 R >>");
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray encryptedPdf(const QByteArray &pdf, const QByteArray &userPassword, const QByteArray &ownerPassword)
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.pdf")), out = dir.filePath(QStringLiteral("out.pdf"));
    writeFile(in, pdf);
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QString::fromUtf8(userPassword),
                                        QString::fromUtf8(ownerPassword), QStringLiteral("256"), QStringLiteral("--"), in, out});
    if (!qpdf.waitForFinished(30000) || qpdf.exitCode() != 0)
        return {};
    return readFile(out);
}

} // namespace testsupport
