// molanocr --pdf's run: pictures and PDF pages in order, each with the lines its recognition gave,
// as pdftotext reads them back; what cannot be read is named and the rest still written.
#include "image/pictureerror.h"
#include "runs/pdfrun.h"
#include "tests/support/files.h"
#include "tests/support/pdffiles.h"

#include <QHash>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

QString pageText(const QString &pdf, int page)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                QString::number(page), pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).remove(u'\f').trimmed();
}

TEST(PdfRun, PicturesAndPdfPagesBecomeSearchablePagesInOrder)
{
    QTemporaryDir dir;
    const QList<QStringList> texts{{QStringLiteral("照片 photo 42")},
                                   {QStringLiteral("第一页 合同条款")},
                                   {QStringLiteral("第二页 付款方式"), QStringLiteral("PAGE TWO 1357")}};
    QList<QImage> pictures;
    for (const QStringList &lines : texts)
        pictures << textPicture(lines);
    // The recognition a page gets: its lines and boxes, known here by the page's size.
    QHash<int, QList<image::PdfTextLine>> known;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QList<QRect> boxes = textPictureBoxes(texts[i]);
        for (qsizetype j = 0; j < boxes.size(); ++j)
            known[pictures[i].width() * 10000 + pictures[i].height()] << image::PdfTextLine{texts[i][j], boxes[j]};
    }
    ASSERT_TRUE(pictures[0].save(dir.filePath(QStringLiteral("photo.png"))));
    writeFile(dir.filePath(QStringLiteral("scan.pdf")), scannedPdf({pictures[1], pictures[2]}));
    writeFile(dir.filePath(QStringLiteral("locked.pdf")), encryptedPdf(scannedPdf({pictures[1]}), "user", "owner"));

    QStringList problems;
    int recognised = 0;
    const runs::PdfRunSteps steps{
        [&](const QImage &page) {
            ++recognised;
            // Rendered pages come within a pixel or two of the pictures' sizes.
            for (auto it = known.cbegin(); it != known.cend(); ++it)
                if (std::abs(it.key() / 10000 - page.width()) <= 3 && std::abs(it.key() % 10000 - page.height()) <= 3)
                    return runs::PageLines{it.value(), {}};
            return runs::PageLines{{}, QStringLiteral("识别失败:216630 recognize error")};
        },
        [&](const QString &problem) { problems << problem; }};
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const QStringList files{dir.filePath(QStringLiteral("photo.png")), dir.filePath(QStringLiteral("missing.jpg")),
                            dir.filePath(QStringLiteral("scan.pdf")), dir.filePath(QStringLiteral("locked.pdf"))};
    EXPECT_EQ(runs::pdfRun(out, files, steps), 1);
    EXPECT_EQ(recognised, 3);
    ASSERT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();
    EXPECT_TRUE(problems[0].startsWith(files[1] + QStringLiteral(": Cannot open file")));
    EXPECT_EQ(problems[1], files[3] + QStringLiteral(": Encrypted PDF file \"") + files[3] + QStringLiteral("\": it needs a password to open"));
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(pageText(out, page), texts[page - 1].join(u'\n')) << page;
    EXPECT_TRUE(pageText(out, 4).isEmpty());

    // A page whose recognition fails keeps its place, without text; nothing readable writes nothing.
    ASSERT_TRUE(textPicture({QStringLiteral("unknown")}).save(dir.filePath(QStringLiteral("odd.png"))));
    problems.clear();
    EXPECT_EQ(runs::pdfRun(out, {dir.filePath(QStringLiteral("odd.png")), files[0]}, steps), 2);
    EXPECT_EQ(problems, QStringList{dir.filePath(QStringLiteral("odd.png")) + QStringLiteral(": 识别失败:216630 recognize error")});
    EXPECT_TRUE(pageText(out, 1).isEmpty());
    EXPECT_EQ(pageText(out, 2), texts[0].join(u'\n'));
    const QByteArray before = readFile(out);
    EXPECT_EQ(runs::pdfRun(out, {files[1]}, steps), 1);
    EXPECT_EQ(readFile(out), before);
}

// A page the recognition step cannot take (its picture cannot be encoded for the upload) is named
// as an unreadable file is, and keeps its place without text; the run goes on.
TEST(PdfRun, APageThatCannotBeUploadedKeepsItsPlace)
{
    QTemporaryDir dir;
    const QStringList lines{QStringLiteral("第二张 SECOND")};
    const QStringList files{dir.filePath(QStringLiteral("huge.png")), dir.filePath(QStringLiteral("fine.png"))};
    ASSERT_TRUE(textPicture({QStringLiteral("x")}).save(files[0]));
    ASSERT_TRUE(textPicture(lines).save(files[1]));
    QStringList problems;
    const runs::PdfRunSteps steps{
        [&](const QImage &page) {
            if (page.size() == textPicture({QStringLiteral("x")}).size())
                throw image::PictureError("Picture too large to upload");
            return runs::PageLines{{{lines[0], textPictureBoxes(lines)[0]}}, {}};
        },
        [&](const QString &problem) { problems << problem; }};
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    EXPECT_EQ(runs::pdfRun(out, files, steps), 1);
    EXPECT_EQ(problems, QStringList{files[0] + QStringLiteral(": Picture too large to upload")});
    EXPECT_TRUE(pageText(out, 1).isEmpty());
    EXPECT_EQ(pageText(out, 2), lines[0]);
}

QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": " << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A JPEG file's own bytes become its page's picture (DCTDecode) when PDF readers show them as the
// file is shown; any other goes in as decoded pixels (Flate), so that a turned photo stays upright.
TEST(PdfRun, AJpegShownAsStoredGoesInAsItsOwnBytes)
{
    QTemporaryDir dir;
    // Stored sideways: red on the left, blue on the right; EXIF orientation 6 turns the red to the top.
    QImage picture(240, 120, QImage::Format_RGB888);
    picture.fill(Qt::blue);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() / 2; ++x)
            picture.setPixelColor(x, y, Qt::red);
    const QString ppm = dir.filePath(QStringLiteral("picture.ppm"));
    ASSERT_TRUE(picture.save(ppm));
    const auto cjpeg = [&](const QString &name, QStringList options) {
        const QString file = dir.filePath(name);
        ASSERT_EQ(QProcess::execute(QStringLiteral("cjpeg"), options << QStringLiteral("-outfile") << file << ppm), 0);
    };
    cjpeg(QStringLiteral("baseline.jpg"), {});
    cjpeg(QStringLiteral("progressive.jpg"), {QStringLiteral("-progressive")});
    cjpeg(QStringLiteral("grey.jpg"), {QStringLiteral("-grayscale")});
    cjpeg(QStringLiteral("arithmetic.jpg"), {QStringLiteral("-arithmetic")});
    cjpeg(QStringLiteral("rgb.jpg"), {QStringLiteral("-rgb")});
    cjpeg(QStringLiteral("turned.jpg"), {});
    ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"), QStringLiteral("-n"),
                                                           QStringLiteral("-Orientation=6"), dir.filePath(QStringLiteral("turned.jpg"))}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"), {ppm, QStringLiteral("-colorspace"), QStringLiteral("CMYK"),
                                                          dir.filePath(QStringLiteral("cmyk.jpg"))}),
              0);
    const struct {
        const char *file;
        const char *stored; // pdfimages -list's encoding
        const char *colour;
    } cases[] = {{"baseline.jpg", "jpeg", "rgb"},  {"progressive.jpg", "jpeg", "rgb"}, {"grey.jpg", "jpeg", "gray"},
                 {"arithmetic.jpg", "image", "rgb"}, {"rgb.jpg", "image", "rgb"},    {"cmyk.jpg", "image", "rgb"},
                 {"turned.jpg", "image", "rgb"}};
    QStringList files;
    for (const auto &c : cases)
        files << dir.filePath(QString::fromLatin1(c.file));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const runs::PdfRunSteps steps{[](const QImage &) { return runs::PageLines{}; }, [](const QString &problem) {
                                      ADD_FAILURE() << problem.toStdString();
                                  }};
    ASSERT_EQ(runs::pdfRun(out, files, steps), 0);

    // pdfimages -list: a header of two lines, then "page num type width height color comp bpc enc ...".
    QStringList listed = output(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out}).split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(listed.size(), std::size(cases));
    const QString prefix = dir.filePath(QStringLiteral("image"));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].file);
        const QStringList columns = listed[i].simplified().split(u' ');
        EXPECT_EQ(columns.value(5), QLatin1String(cases[i].colour));
        EXPECT_EQ(columns.value(8), QLatin1String(cases[i].stored));
        if (columns.value(8) == QLatin1String("jpeg")) {
            const QString number = QString::number(i + 1);
            output(QStringLiteral("pdfimages"), {QStringLiteral("-j"), QStringLiteral("-f"), number, QStringLiteral("-l"), number, out, prefix});
            EXPECT_EQ(readFile(prefix + QStringLiteral("-000.jpg")), readFile(files[i]));
        }
        // Shown upright: red above blue when turned, else red left of blue.
        const QString number = QString::number(i + 1);
        output(QStringLiteral("pdftoppm"), {QStringLiteral("-scale-to"), QStringLiteral("240"), QStringLiteral("-png"), QStringLiteral("-f"),
                                            number, QStringLiteral("-l"), number, QStringLiteral("-singlefile"), out, prefix});
        const QImage shown(prefix + QStringLiteral(".png"));
        const bool turned = i == int(std::size(cases)) - 1;
        // pdftoppm rounds a page's side up, so a point's fraction may add a row.
        const QSize want = turned ? QSize(120, 240) : QSize(240, 120);
        ASSERT_NEAR(shown.width(), want.width(), 1);
        ASSERT_NEAR(shown.height(), want.height(), 1);
        const QPoint first = turned ? QPoint(60, 30) : QPoint(30, 60), second = turned ? QPoint(60, 210) : QPoint(210, 60);
        const bool grey = QLatin1String(cases[i].colour) == QLatin1String("gray");
        EXPECT_TRUE(grey || (qRed(shown.pixel(first)) > 200 && qBlue(shown.pixel(first)) < 60)) << std::hex << shown.pixel(first);
        EXPECT_TRUE(grey || (qBlue(shown.pixel(second)) > 200 && qRed(shown.pixel(second)) < 60)) << std::hex << shown.pixel(second);
        EXPECT_NE(qGray(shown.pixel(first)), qGray(shown.pixel(second)));
    }
}

// A words reply as the service gives it, with each line's "location" when `boxes` are given.
QByteArray wordsReply(const QStringList &lines, const QList<QRect> &boxes = {})
{
    QByteArray items;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray item = "{\"words\": \"" + lines[i].toUtf8() + "\"";
        if (!boxes.isEmpty()) {
            const QRect &box = boxes[i];
            item += QStringLiteral(", \"location\": {\"left\": %1, \"top\": %2, \"width\": %3, \"height\": %4}")
                        .arg(box.left()).arg(box.top()).arg(box.width()).arg(box.height()).toUtf8();
        }
        items += (i ? ", " : "") + item + "}";
    }
    return "{\"log_id\": 1, \"words_result_num\": " + QByteArray::number(lines.size()) + ", \"words_result\": [" + items + "]}";
}

// The window's save: a page recognised once keeps its reply, so saving again uploads nothing; a
// reply without boxes (the window's own general_basic recognition) is recognised again for them;
// a failed recognition writes nothing.
TEST(PdfRun, TheWindowsSaveReusesRepliesThatPlaceTheirLines)
{
    QTemporaryDir dir;
    const QList<QStringList> texts{{QStringLiteral("识别文字 第一页"), QStringLiteral("PAGE ONE 2468")},
                                   {QStringLiteral("第二页 付款方式")}};
    const QList<QImage> pages{textPicture(texts[0]), textPicture(texts[1])};
    int asked = 0;
    std::optional<QString> refuse;
    const auto recognise = [&](const QImage &page) {
        ++asked;
        runs::Recognition got;
        if (refuse) {
            got.refusal = refuse;
            return got;
        }
        const int index = page == pages[0] ? 0 : 1;
        got.reply = wordsReply(texts[index], textPictureBoxes(texts[index]));
        return got;
    };
    const auto page = [&](int index) { return pages[index]; };
    // Page 2 was read by the window without boxes: only it is recognised.
    QList<QByteArray> replies{wordsReply(texts[0], textPictureBoxes(texts[0])), wordsReply(texts[1])};
    const QString out = dir.filePath(QStringLiteral("saved.pdf"));
    EXPECT_EQ(runs::saveSearchablePdf(out, 2, page, replies, recognise), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pageText(out, 1), texts[0].join(u'\n'));
    EXPECT_EQ(pageText(out, 2), texts[1].join(u'\n'));

    const QString again = dir.filePath(QStringLiteral("again.pdf"));
    EXPECT_EQ(runs::saveSearchablePdf(again, 2, page, replies, recognise), std::nullopt);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pageText(again, 2), texts[1].join(u'\n'));

    // A new picture: nothing kept, and the service's refusal ends the save with nothing written.
    QList<QByteArray> none;
    refuse = QStringLiteral("216630 recognize error");
    EXPECT_EQ(runs::saveSearchablePdf(out, 2, page, none, recognise), QStringLiteral("识别失败:216630 recognize error"));
    EXPECT_EQ(pageText(out, 1), texts[0].join(u'\n'));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

} // namespace
