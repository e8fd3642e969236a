// The searchable PDF as other programs read it: Poppler's pdftotext finds each line's text on its
// page and where the line is, pdftoppm shows the pages as the pictures were.
#include "image/searchablepdf.h"
#include "tests/support/files.h"
#include "tests/support/pdffiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2").arg(program, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct Page {
    QStringList lines;
    QImage picture;
    QList<image::PdfTextLine> layer;
};

// The picture of `lines` and the box of each, as textPicture lays them out.
Page page(const QStringList &lines, int pixels = 40)
{
    Page made{lines, textPicture(lines, pixels), {}};
    made.picture.setDotsPerMeterX(11811); // 300 dpi
    made.picture.setDotsPerMeterY(11811);
    const QList<QRect> boxes = textPictureBoxes(lines, pixels);
    for (qsizetype i = 0; i < lines.size(); ++i)
        made.layer << image::PdfTextLine{lines[i], boxes[i]};
    return made;
}

class SearchablePdfTest : public ::testing::Test {
protected:
    QString write(const QList<Page> &pages)
    {
        image::SearchablePdf pdf;
        for (const Page &p : pages)
            pdf.addPage(p.picture, p.layer);
        const QString path = dir.filePath(QStringLiteral("out.pdf"));
        writeFile(path, pdf.finish());
        return path;
    }
    QTemporaryDir dir;
};

TEST_F(SearchablePdfTest, EachPageCarriesItsLinesWhereThePictureShowsThem)
{
    const QList<Page> pages{page({QStringLiteral("第一页 合同条款"), QStringLiteral("Total 1,234.50 EUR")}),
                            page({QStringLiteral("第二页"), QStringLiteral("付款方式：银行转账 0123456789")}, 60)};
    const QString pdf = write(pages);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        const QString number = QString::number(i + 1);
        // Text: each line whole, in order, digits and CJK words intact, no other page's lines.
        const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf,
                                                               QStringLiteral("-")});
        QStringList got = text.split(u'\n', Qt::SkipEmptyParts);
        got.removeAll(QStringLiteral("\f"));
        EXPECT_EQ(got, pages[i].lines) << text.toStdString();
        // Place: the words found by pdftotext -bbox start at their line's top and lie within its width
        // (in points at 300 dpi; pdftotext adds a descent of its own below the box).
        const QString boxes = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), number,
                                                                QStringLiteral("-l"), number, pdf, QStringLiteral("-")});
        const QRegularExpression word(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
        int words = 0;
        for (const QRegularExpressionMatch &m : word.globalMatch(boxes)) {
            ++words;
            const QRectF found(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                               QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
            bool inside = false;
            for (const image::PdfTextLine &line : pages[i].layer) {
                const QRectF box(line.box.left() * 0.24, line.box.top() * 0.24, line.box.width() * 0.24, line.box.height() * 0.24);
                inside = inside || (std::abs(found.top() - box.top()) < 1 && found.left() > box.left() - 1
                                    && found.right() < box.right() + 1 && line.text.contains(m.captured(5)));
            }
            EXPECT_TRUE(inside) << m.captured(0).toStdString();
        }
        EXPECT_GE(words, pages[i].lines.size());
        // Look: rendered at the pictures' resolution, every pixel as it was.
        const QString prefix = dir.filePath(QStringLiteral("page"));
        run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), QStringLiteral("-f"),
                                         number, QStringLiteral("-l"), number, QStringLiteral("-singlefile"), pdf, prefix});
        const QImage shown = QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
        const QImage want = pages[i].picture.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), want.size());
        // Splash smooths a picture drawn at its own size and may place it a pixel off: each pixel is
        // matched within its neighbours, and a few edge pixels may still differ.
        int differing = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                int nearest = 255;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (shown.valid(x + dx, y + dy))
                            nearest = std::min(nearest, std::abs(qGray(shown.pixel(x + dx, y + dy)) - qGray(want.pixel(x, y))));
                differing += nearest > 32;
            }
        EXPECT_LT(differing, want.width() * want.height() / 50);
        // The picture itself is in the document unchanged, pixel for pixel.
        run(QStringLiteral("pdfimages"), {QStringLiteral("-png"), QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf, prefix});
        const QImage embedded(prefix + QStringLiteral("-000.png"));
        EXPECT_EQ(embedded.convertToFormat(QImage::Format_RGB32), want);
        QFile::remove(prefix + QStringLiteral("-000.png"));
    }
}

// A page is as large as the picture at the resolution its file states; a picture that states none
// (Qt's default) or an implausibly low one is taken at 300 dpi.
TEST_F(SearchablePdfTest, APageIsThePictureAtItsStatedResolution)
{
    const struct {
        int dotsPerMetre; // 0: as Qt makes a picture
        double points;    // the page's width for a 600-pixel picture
    } cases[] = {{11811, 144}, {5906, 288}, {0, 144}, {1000, 144}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dotsPerMetre);
        QImage picture(600, 300, QImage::Format_RGB888);
        picture.fill(Qt::white);
        if (c.dotsPerMetre) {
            picture.setDotsPerMeterX(c.dotsPerMetre);
            picture.setDotsPerMeterY(c.dotsPerMetre);
        }
        const QString pdf = write({Page{{}, picture, {}}});
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
        ASSERT_TRUE(size.hasMatch()) << info.toStdString();
        EXPECT_NEAR(size.captured(1).toDouble(), c.points, 0.5);
        EXPECT_NEAR(size.captured(2).toDouble(), c.points / 2, 0.5);
    }
}

// The text layer's font is embedded (a glyph-less TrueType program), so that viewers and checkers
// do not stand in a font of their own: pdffonts, qpdf and MuPDF find nothing to say, and MuPDF
// reads the text as Poppler does.
TEST_F(SearchablePdfTest, TheFontIsEmbeddedAndCheckersFindNothingAmiss)
{
    const Page p = page({QStringLiteral("嵌入字体 checked"), QStringLiteral("第二行 2026")});
    const QString pdf = write({p});
    struct Said {
        int exit;
        QString out, err;
    };
    const auto say = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished(60000);
        return Said{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                    QString::fromUtf8(process.readAllStandardError())};
    };

    // "name type encoding emb sub uni object ID", after two lines of heading.
    const Said fonts = say(QStringLiteral("pdffonts"), {pdf});
    const QStringList rows = fonts.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << fonts.out.toStdString();
    const QStringList font = rows[2].simplified().split(u' ');
    ASSERT_GE(font.size(), 8);
    EXPECT_EQ(font.mid(0, 4).join(u' '), QStringLiteral("GlyphLessFont CID TrueType Identity-H"));
    EXPECT_EQ(font.mid(4, 3), (QStringList{QStringLiteral("yes"), QStringLiteral("no"), QStringLiteral("yes")})); // emb sub uni

    const Said check = say(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    EXPECT_EQ(check.exit, 0) << check.out.toStdString() << check.err.toStdString();
    EXPECT_TRUE(check.out.contains(QStringLiteral("No syntax or stream encoding errors found"))) << check.out.toStdString();
    EXPECT_TRUE(check.err.isEmpty()) << check.err.toStdString();

    const QString text = dir.filePath(QStringLiteral("mupdf.txt"));
    const Said mupdf = say(QStringLiteral("mutool"), {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"),
                                                      QStringLiteral("txt"), QStringLiteral("-o"), text, pdf});
    EXPECT_EQ(mupdf.exit, 0);
    // Debian's MuPDF says this of itself on every run.
    const QString said = QString(mupdf.err).remove(QStringLiteral("warning: ICC support is not available\n"));
    EXPECT_TRUE(said.isEmpty()) << mupdf.err.toStdString();
    QStringList read = QString::fromUtf8(readFile(text)).split(u'\n', Qt::SkipEmptyParts);
    read.removeAll(QStringLiteral("\f"));
    EXPECT_EQ(read, p.lines);
}

} // namespace
