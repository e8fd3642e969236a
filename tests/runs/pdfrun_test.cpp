// molanocr --pdf's run: pictures and PDF pages in order, each with the lines its recognition gave,
// as pdftotext reads them back; what cannot be read is named and the rest still written.
#include "runs/pdfrun.h"
#include "tests/support/files.h"
#include "tests/support/pdffiles.h"

#include <QGuiApplication>
#include <QHash>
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

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv); // fonts for the fixtures
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
