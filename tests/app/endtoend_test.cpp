// End to end against the local OCR service with its real engine: the program in batch mode without
// a display, and an interactive recognition through the window.
#include "formtest.h"
#include "localservice.h"

#include "image/jpegcodec.h"
#include "platform/codepage.h"
#include "tests/support/errorrate.h"
#include "tests/support/pdffiles.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

const QString samples = QStringLiteral(MOLAN_SOURCE_DIR "/samples/");
const QStringList pictures{QStringLiteral("receipt.jpg"), QStringLiteral("prose.jpg"), QStringLiteral("sign.bmp")};

// Character error rate over code points, blanks ignored: Tesseract's spacing in aligned columns is
// not what a reader cares about. Measured through the program (which re-encodes the picture as a
// quality-90 JPEG): 0 % on the prose and the sign, 6.3 % on the receipt, where the engine misreads
// three short Chinese words on mixed lines. A lost line, a wrong encoding or a garbled reply costs
// far more than the margin left here.
constexpr double maxErrorRate = 0.08;

int lineCount(const QString &text)
{
    return int(text.split(QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts).size());
}

QString knownText(const QString &picture)
{
    return QString::fromUtf8(testsupport::readFile(samples + QFileInfo(picture).completeBaseName() + QStringLiteral(".txt")));
}

class EndToEnd : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        service = std::make_unique<LocalService>(dir.filePath(QStringLiteral("state")));
        ASSERT_FALSE(service->http.isEmpty()) << "localocr did not start";
        writeFile(QStringLiteral("vuzuz.ini"), service->settings());
    }
    std::unique_ptr<LocalService> service;
};

TEST_F(EndToEnd, BatchModeRecognisesTheSamplesWithoutADisplay)
{
    const QString data = dir.filePath(QStringLiteral("data")) + u'/';
    QDir().mkpath(data);
    for (const QString &picture : pictures)
        ASSERT_TRUE(QFile::copy(samples + picture, data + picture));
    testsupport::writeFile(data + QStringLiteral("filelist"), pictures.join(u'\n').toUtf8());

    const QString program = dir.filePath(QStringLiteral("molanocr"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), program));
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    run.start(program, {QStringLiteral("!=!datapath!=!") + data});
    ASSERT_TRUE(run.waitForFinished(240000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();

    QString combined;
    for (const QString &picture : pictures) {
        ASSERT_TRUE(QFile::exists(data + picture + QStringLiteral(".txt"))) << picture.toStdString();
        const QString recognised = QString::fromUtf8(testsupport::readFile(data + picture + QStringLiteral(".txt")));
        EXPECT_TRUE(recognised.endsWith(QStringLiteral("\r\n")));
        EXPECT_EQ(lineCount(recognised), lineCount(knownText(picture))) << picture.toStdString();
        EXPECT_LE(testsupport::characterErrorRate(recognised, knownText(picture)), maxErrorRate) << picture.toStdString() << "\n"
                                                                          << recognised.toStdString();
        combined += QString(combined.isEmpty() ? QString() : QStringLiteral("----------%1\r\n").arg(pictures.indexOf(picture) + 1))
                    + recognised + QStringLiteral("\r\n");
    }
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(data + QStringLiteral("合集.txt"))), combined);
}

TEST_F(EndToEnd, InteractiveRecognitionFetchesATokenAndFillsThePanes)
{
    const auto form = makeForm();
    form->show(); // the start-up fetches credentials and a token from the service
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
    ASSERT_FALSE(form->Edit1->text().isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("qzdocstoken.dat"))));

    ASSERT_TRUE(form->loadpicfile(samples + QStringLiteral("sign.bmp")));
    form->Button2Click();
    const QString recognised = TForm1::paneText(form->Memo1);
    EXPECT_LE(testsupport::characterErrorRate(recognised, knownText(QStringLiteral("sign.bmp"))), maxErrorRate) << recognised.toStdString();
    EXPECT_EQ(TForm1::paneText(form->Memo2), recognised + QStringLiteral("\r\n"));
    EXPECT_EQ(form->gettxtnum, 1);
}

TEST_F(EndToEnd, TheWindowShowsParagraphsWhenSetAndCopiesTablesAsTsvAndHtml)
{
    const QString data = QStringLiteral(MOLAN_SOURCE_DIR "/tests/service/data/");
    const auto form = makeForm();
    form->show();
    ASSERT_FALSE(form->Edit1->text().isEmpty()) << messageTexts().join(u'\n').toStdString();

    // The menu item flips the setting in "vuzuz.ini"; the next recognition shows paragraphs.
    ASSERT_TRUE(form->loadpicfile(data + QStringLiteral("paragraphs.png")));
    form->Button2Click();
    EXPECT_EQ(lineCount(TForm1::paneText(form->Memo1)), 4);
    form->ParagraphsItem->trigger();
    EXPECT_TRUE(testsupport::readFile(dir.filePath(QStringLiteral("vuzuz.ini"))).contains("[text]\r\nparagraphs=1"));
    form->Button2Click();
    const QString joined = TForm1::paneText(form->Memo1);
    EXPECT_LE(testsupport::characterErrorRate(joined, QStringLiteral("The service reads every picture it is sent and answers at once.\r\n"
                                                                     "Each reply carries the lines with their boxes and scores.\r\n")),
              0.05)
        << joined.toStdString();
    // The all-results pane, and so its saved file and its copy, hold the same paragraphs.
    EXPECT_TRUE(TForm1::paneText(form->Memo2).endsWith(joined + QStringLiteral("\r\n")));
    form->ParagraphsItem->trigger();
    form->Button2Click();
    EXPECT_EQ(lineCount(TForm1::paneText(form->Memo1)), 4);

    ASSERT_TRUE(form->loadpicfile(data + QStringLiteral("ruled.png")));
    form->CopyTableItem->trigger();
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied->hasHtml());
    EXPECT_LE(testsupport::characterErrorRate(copied->text(), QStringLiteral("Item\tSize\tPrice\r\nGreen tea, large pot\t\t4.50\r\n"
                                                                             "Coffee\tSmall\t2.80\r\n")),
              0.05)
        << copied->text().toStdString();
    EXPECT_TRUE(copied->html().contains(QStringLiteral("<td colspan=\"2\">"))) << copied->html().toStdString();

    // Running text has no table: said so, the clipboard left as it was.
    ASSERT_TRUE(form->loadpicfile(data + QStringLiteral("paragraphs.png")));
    form->CopyTableItem->trigger();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("图片中没有找到表格")});
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasHtml());
}

// The program copied into `folder`, started without a display with `arguments`.
struct Finished {
    int exitCode = -1;
    QString out, err;
};
Finished runProgram(const QString &folder, const QStringList &arguments)
{
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    run.start(folder + QStringLiteral("/molanocr"), arguments);
    if (!run.waitForFinished(240000))
        return {};
    return {run.exitCode(), QString::fromUtf8(run.readAllStandardOutput()), QString::fromUtf8(run.readAllStandardError())};
}

// Copies the sample pictures into `data`, runs the program copied into `folder` over them in batch
// mode and returns its exit code.
int runBatch(const QString &folder, const QString &data)
{
    QDir().mkpath(data);
    for (const QString &picture : pictures)
        QFile::copy(samples + picture, data + picture);
    testsupport::writeFile(data + QStringLiteral("filelist"), pictures.join(u'\n').toUtf8());
    return runProgram(folder, {QStringLiteral("!=!datapath!=!") + data}).exitCode;
}

TEST_F(EndToEnd, BatchRunsBeforeAndAfterAServiceRestartShareTheCachedToken)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const QString cache = dir.filePath(QStringLiteral("qzdocstoken.dat"));
    QByteArray cachedToken;
    for (const QString &run : {QStringLiteral("first"), QStringLiteral("second")}) {
        SCOPED_TRACE(run.toStdString());
        if (run == QStringLiteral("second")) {
            // The same state folder, new ports: only the settings change.
            service.reset();
            service = std::make_unique<LocalService>(dir.filePath(QStringLiteral("state")));
            ASSERT_FALSE(service->http.isEmpty()) << "localocr did not start again";
            writeFile(QStringLiteral("vuzuz.ini"), service->settings());
        }
        const QString data = dir.filePath(run) + u'/';
        EXPECT_EQ(runBatch(dir.path(), data), 0);
        for (const QString &picture : pictures) {
            const QString recognised = QString::fromUtf8(testsupport::readFile(data + picture + QStringLiteral(".txt")));
            EXPECT_FALSE(recognised.contains(QStringLiteral("error_code"))) << recognised.toStdString();
            EXPECT_LE(testsupport::characterErrorRate(recognised, knownText(picture)), maxErrorRate) << picture.toStdString() << "\n"
                                                                              << recognised.toStdString();
        }
        // The token of the first run is the one the second run used.
        if (cachedToken.isEmpty())
            cachedToken = testsupport::readFile(cache);
        EXPECT_EQ(testsupport::readFile(cache), cachedToken);
    }
    EXPECT_FALSE(cachedToken.isEmpty());
}

TEST_F(EndToEnd, TextPrintsTheTextOfAPictureInEveryFormat)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    QStringList files;
    for (const char *format : {"jpg", "bmp", "png", "webp", "tiff", "gif"}) {
        files << dir.filePath(QStringLiteral("sign.") + QLatin1String(format));
        ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/convert"), {samples + QStringLiteral("sign.bmp"), files.last()}), 0);
    }
    const Finished all = runProgram(dir.path(), QStringList{QStringLiteral("--text")} + files);
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_FALSE(all.out.contains(u'\r'));
    // "==> FILE <==" before each text, a blank line between them.
    const QStringList parts = (u'\n' + all.out).split(QStringLiteral("\n==> "), Qt::SkipEmptyParts);
    ASSERT_EQ(parts.size(), files.size()) << all.out.toStdString();
    for (qsizetype i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].toStdString());
        ASSERT_TRUE(parts[i].startsWith(files[i] + QStringLiteral(" <==\n"))) << parts[i].toStdString();
        const QString text = parts[i].mid(files[i].size() + 5);
        EXPECT_TRUE(text.endsWith(u'\n'));
        EXPECT_EQ(lineCount(text), lineCount(knownText(QStringLiteral("sign.bmp"))));
        EXPECT_LE(testsupport::characterErrorRate(text, knownText(QStringLiteral("sign.bmp"))), maxErrorRate) << text.toStdString();
    }

    // A picture that is missing: named on standard error, the others still printed.
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const Finished partly = runProgram(dir.path(), {QStringLiteral("--text"), missing, files[2]});
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_TRUE(partly.err.contains(missing)) << partly.err.toStdString();
    EXPECT_TRUE(partly.out.startsWith(QStringLiteral("==> ") + files[2] + QStringLiteral(" <==\n"))) << partly.out.toStdString();

    // The service gone: each picture named with the failure, nothing printed.
    writeFile(QStringLiteral("vuzuz.ini"), "[server]\r\nocr=127.0.0.1:1\r\noauth=127.0.0.1:1\r\napi=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\n");
    const Finished unreachable = runProgram(dir.path(), {QStringLiteral("--text"), files[0]});
    EXPECT_EQ(unreachable.exitCode, 2);
    EXPECT_TRUE(unreachable.err.contains(files[0] + QStringLiteral(": 识别请求失败:Socket Error # 10061"))) << unreachable.err.toStdString();
    EXPECT_TRUE(unreachable.out.isEmpty());
}

TEST_F(EndToEnd, TextGivesJsonParagraphsAndTablesFromTheService)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const QString data = QStringLiteral(MOLAN_SOURCE_DIR "/tests/service/data/");
    const QString places = data + QStringLiteral("places.png"), paragraphs = data + QStringLiteral("paragraphs.png"),
                  missing = dir.filePath(QStringLiteral("missing.png"));

    // One document for all files, the missing one named in its place.
    const Finished json = runProgram(dir.path(), {QStringLiteral("--text"), QStringLiteral("--json"), places, paragraphs, missing});
    EXPECT_EQ(json.exitCode, 1) << json.err.toStdString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << json.out.toStdString();
    const QJsonArray files = document.object().value(QStringLiteral("files")).toArray();
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0].toObject().value(QStringLiteral("file")).toString(), places);
    // "Alpha" was drawn at left 40 with its baseline at 70 (tests/service/data/render.sh).
    const QJsonObject alpha = files[0].toObject().value(QStringLiteral("lines")).toArray().at(0).toObject();
    EXPECT_EQ(alpha.value(QStringLiteral("text")).toString(), QStringLiteral("Alpha"));
    const QJsonObject box = alpha.value(QStringLiteral("box")).toObject();
    EXPECT_NEAR(box.value(QStringLiteral("left")).toInt(), 40, 8);
    EXPECT_NEAR(box.value(QStringLiteral("top")).toInt() + box.value(QStringLiteral("height")).toInt(), 72, 10);
    const double confidence = alpha.value(QStringLiteral("confidence")).toDouble(-1);
    EXPECT_GT(confidence, 0.5);
    EXPECT_LE(confidence, 1.0);
    EXPECT_EQ(files[1].toObject().value(QStringLiteral("paragraphs")).toArray(),
              QJsonDocument::fromJson("[[0, 1], [2, 3]]").array());
    EXPECT_EQ(files[2].toObject().value(QStringLiteral("file")).toString(), missing);
    EXPECT_FALSE(files[2].toObject().value(QStringLiteral("error")).toString().isEmpty());

    const Finished joined = runProgram(dir.path(), {QStringLiteral("--text"), QStringLiteral("--paragraphs"), paragraphs});
    EXPECT_EQ(joined.exitCode, 0) << joined.err.toStdString();
    EXPECT_LE(testsupport::characterErrorRate(joined.out, QStringLiteral("The service reads every picture it is sent and answers at once.\n"
                                                                         "Each reply carries the lines with their boxes and scores.\n")),
              0.05)
        << joined.out.toStdString();

    // The ruled table's middle row spans two columns: its second cell stays empty.
    const Finished table = runProgram(dir.path(), {QStringLiteral("--text"), QStringLiteral("--table"), data + QStringLiteral("ruled.png")});
    EXPECT_EQ(table.exitCode, 0) << table.err.toStdString();
    const QStringList rows = table.out.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 3) << table.out.toStdString();
    EXPECT_EQ(rows[1].count(u'\t'), 2);
    EXPECT_TRUE(rows[1].contains(QStringLiteral("\t\t4.50"))) << rows[1].toStdString();
    EXPECT_LE(testsupport::characterErrorRate(table.out, QStringLiteral("Item\tSize\tPrice\nGreen tea, large pot\t\t4.50\nCoffee\tSmall\t2.80\n")),
              0.05)
        << table.out.toStdString();
}

// --language and --codes through the real service, for --text and for a batch run: Japanese read in
// Japanese, the QR code's payload on its own marked line after the text.
TEST_F(EndToEnd, TextAndBatchRunsReadAChosenLanguageAndTheCodes)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const QString data = dir.filePath(QStringLiteral("data")) + u'/';
    QDir().mkpath(data);
    const QString text = QStringLiteral("会議は木曜日に変更になりました"), payload = QStringLiteral("https://例え.jp/会議?id=42");
    const QString picture = data + QStringLiteral("notice.png");
    ASSERT_EQ(QProcess::execute(QStringLiteral(MOLAN_SOURCE_DIR "/tests/service/scripts/render_text.sh"),
                                {dir.filePath(QStringLiteral("text.png")), QStringLiteral("Noto-Sans-CJK-JP"), QStringLiteral("26"),
                                 QStringLiteral("across"), text}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("qrencode"), {QStringLiteral("-s"), QStringLiteral("6"), QStringLiteral("-o"),
                                                             dir.filePath(QStringLiteral("code.png")), payload}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("/usr/bin/convert"),
                                {dir.filePath(QStringLiteral("text.png")), dir.filePath(QStringLiteral("code.png")),
                                 QStringLiteral("-background"), QStringLiteral("white"), QStringLiteral("-append"), picture}),
              0);
    const auto check = [&](const QString &recognised) {
        const QStringList lines = recognised.split(QRegularExpression(QStringLiteral("\\r?\\n")), Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 2) << recognised.toStdString();
        EXPECT_EQ(lines.first(), text);
        EXPECT_EQ(lines.last(), QStringLiteral("[QR_CODE] ") + payload);
    };

    const Finished printed = runProgram(dir.path(), {QStringLiteral("--text"), QStringLiteral("--language"), QStringLiteral("JAP"),
                                                     QStringLiteral("--codes"), picture});
    EXPECT_EQ(printed.exitCode, 0) << printed.err.toStdString();
    check(printed.out);

    testsupport::writeFile(data + QStringLiteral("filelist"), "notice.png\n");
    const Finished batch = runProgram(dir.path(), {QStringLiteral("--language"), QStringLiteral("JAP"), QStringLiteral("--codes"),
                                                   QStringLiteral("!=!datapath!=!") + data});
    EXPECT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    check(QString::fromUtf8(testsupport::readFile(picture + QStringLiteral(".txt"))));

    // Without them, the designed default: Chinese and English, no codes.
    const Finished plain = runProgram(dir.path(), {QStringLiteral("--text"), picture});
    EXPECT_FALSE(plain.out.contains(QStringLiteral("[QR_CODE]"))) << plain.out.toStdString();
}

TEST_F(EndToEnd, BatchModeReadsAnUpsideDownPhotoUpright)
{
    // A phone photo held upside down: the pixels stored turned half round, EXIF orientation 3.
    const QString data = dir.filePath(QStringLiteral("data")) + u'/';
    QDir().mkpath(data);
    const QImage upright(samples + QStringLiteral("sign.bmp"));
    ASSERT_FALSE(upright.isNull());
    testsupport::writeFile(data + QStringLiteral("photo.jpg"), image::encodeJpeg(upright.mirrored(true, true)));
    ASSERT_EQ(QProcess::execute(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                           QStringLiteral("-n"), QStringLiteral("-Orientation=3"),
                                                           data + QStringLiteral("photo.jpg")}),
              0);
    testsupport::writeFile(data + QStringLiteral("filelist"), "photo.jpg\n");
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const Finished batch = runProgram(dir.path(), {QStringLiteral("!=!datapath!=!") + data});
    EXPECT_EQ(batch.exitCode, 0) << batch.err.toStdString();
    const QString recognised = QString::fromUtf8(testsupport::readFile(data + QStringLiteral("photo.jpg.txt")));
    EXPECT_TRUE(recognised.contains(QStringLiteral("请勿吸烟"))) << recognised.toStdString();
    EXPECT_LE(testsupport::characterErrorRate(recognised, knownText(QStringLiteral("sign.bmp"))), maxErrorRate) << recognised.toStdString();
}

// A two-page scan: each page a picture of its own text, nothing else in the document.
const QStringList pdfPages[] = {{QStringLiteral("第一页 合同条款"), QStringLiteral("PAGE ONE 2468")},
                                {QStringLiteral("第二页 付款方式"), QStringLiteral("PAGE TWO 1357")}};

QString writeScannedPdf(const QString &path)
{
    testsupport::writeFile(path, testsupport::scannedPdf({testsupport::textPicture(pdfPages[0], 48),
                                                           testsupport::textPicture(pdfPages[1], 48)}));
    return path;
}

// The pages' texts come in order, each close to what its page says (a header between them is
// left out of the comparison).
void expectPagesInOrder(QString text)
{
    text.remove(QRegularExpression(QStringLiteral("^==> .*$"), QRegularExpression::MultilineOption));
    const qsizetype second = text.indexOf(QStringLiteral("第二页"));
    ASSERT_GT(second, 0) << text.toStdString();
    const QString first = text.left(second);
    EXPECT_LE(testsupport::characterErrorRate(first, pdfPages[0].join(u'\n')), 0.1) << first.toStdString();
    EXPECT_LE(testsupport::characterErrorRate(text.mid(second), pdfPages[1].join(u'\n')), 0.1) << text.mid(second).toStdString();
}

TEST_F(EndToEnd, AScannedPdfThroughTheWindowTheBatchAndText)
{
    const QString pdf = writeScannedPdf(dir.filePath(QStringLiteral("scan.pdf")));
    {
        SCOPED_TRACE("window: the file dialog shows page 1, the recognise button reads both pages");
        const auto form = makeForm();
        form->show();
        form->openDialogAnswer = [&](QFileDialog &) { return pdf; };
        form->Button5Click();
        const QSize firstPage = testsupport::textPicture(pdfPages[0], 48).size();
        EXPECT_NEAR(form->workbitmap.width(), firstPage.width(), 3);
        EXPECT_NEAR(form->workbitmap.height(), firstPage.height(), 3);
        const QString caption = form->Button2->text();
        form->Button2Click();
        EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
        expectPagesInOrder(TForm1::paneText(form->Memo1));
        EXPECT_EQ(form->gettxtnum, 1); // one document, one block of the all-results pane
        EXPECT_EQ(form->Button2->text(), caption);
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    {
        SCOPED_TRACE("batch: doc.pdf.txt holds every page");
        const QString data = dir.filePath(QStringLiteral("data")) + u'/';
        QDir().mkpath(data);
        writeScannedPdf(data + QStringLiteral("doc.pdf"));
        testsupport::writeFile(data + QStringLiteral("filelist"), "doc.pdf\n");
        const Finished run = runProgram(dir.path(), {QStringLiteral("!=!datapath!=!") + data});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        expectPagesInOrder(QString::fromUtf8(testsupport::readFile(data + QStringLiteral("doc.pdf.txt"))));
    }
    {
        SCOPED_TRACE("--text: each page after its header; a locked PDF named with why");
        const QString locked = dir.filePath(QStringLiteral("locked.pdf"));
        testsupport::writeFile(locked, testsupport::encryptedPdf(testsupport::readFile(pdf), "user", "owner"));
        const Finished run = runProgram(dir.path(), {QStringLiteral("--text"), pdf, locked});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.trimmed().endsWith(locked + QStringLiteral(": Encrypted PDF file \"") + locked
                                               + QStringLiteral("\": it needs a password to open")))
            << run.err.toStdString();
        const qsizetype second = run.out.indexOf(QStringLiteral("\n\n==> ") + pdf + QStringLiteral(" (page 2) <==\n"));
        ASSERT_TRUE(run.out.startsWith(QStringLiteral("==> ") + pdf + QStringLiteral(" (page 1) <==\n"))) << run.out.toStdString();
        ASSERT_GT(second, 0) << run.out.toStdString();
        expectPagesInOrder(run.out);
        EXPECT_FALSE(run.out.left(second).contains(QStringLiteral("PAGE TWO")));
    }
}

// What poppler's tools read back from a written PDF.
QString popplerOutput(const QString &tool, const QStringList &arguments)
{
    QProcess process;
    process.start(tool, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

int pdfPageCount(const QString &pdf)
{
    const QRegularExpressionMatch pages =
        QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"), QRegularExpression::MultilineOption)
            .match(popplerOutput(QStringLiteral("pdfinfo"), {pdf}));
    return pages.hasMatch() ? pages.captured(1).toInt() : -1;
}

QString pdfPageText(const QString &pdf, int page)
{
    const QString number = QString::number(page);
    return popplerOutput(QStringLiteral("pdftotext"), {QStringLiteral("-f"), number, QStringLiteral("-l"), number, pdf,
                                                       QStringLiteral("-")})
        .remove(u'\f')
        .trimmed();
}

// The words pdftotext finds on every page (its TSV's text column), as a reader's search sees them.
QStringList pdfWords(const QString &pdf)
{
    QStringList words;
    for (const QString &row : popplerOutput(QStringLiteral("pdftotext"), {QStringLiteral("-tsv"), pdf, QStringLiteral("-")})
                                  .split(u'\n', Qt::SkipEmptyParts)
                                  .mid(1)) {
        const QStringList columns = row.split(u'\t');
        if (columns.size() == 12 && columns[0] == QLatin1String("5")) // level 5: a word
            words << columns[11];
    }
    return words;
}

// The page as pdftoppm draws it, scaled to `size`.
QImage pdfPagePicture(const QString &pdf, int page, QSize size)
{
    QTemporaryDir dir;
    const QString number = QString::number(page);
    QProcess::execute(QStringLiteral("pdftoppm"), {QStringLiteral("-f"), number, QStringLiteral("-l"), number,
                                                   QStringLiteral("-scale-to-x"), QString::number(size.width()),
                                                   QStringLiteral("-scale-to-y"), QString::number(size.height()),
                                                   QStringLiteral("-gray"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                                   pdf, dir.filePath(QStringLiteral("page"))});
    return QImage(dir.filePath(QStringLiteral("page.png")));
}

// How far two pictures look apart, from 0 (alike) to 1: the mean difference of their grey levels,
// both shrunk to an eighth, where a renderer's sub-pixel placement of the same picture no longer
// counts but a line of text moved or gone does; 1 when their sizes differ.
double pictureDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return 1;
    const QSize small = a.size() / 8;
    const auto shrunk = [&](const QImage &picture) {
        return picture.convertToFormat(QImage::Format_Grayscale8).scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    const QImage x = shrunk(a), y = shrunk(b);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int column = 0; column < x.width(); ++column)
            sum += std::abs(int(x.constScanLine(row)[column]) - int(y.constScanLine(row)[column]));
    return sum / (255.0 * x.width() * x.height());
}

// pdftoppm drawing the page's picture back: measured at most 0.011 (a PDF's page, drawn twice) where
// a page of the same layout with other words gives 0.037 and more.
constexpr double maxPageDifference = 0.018;

// The pictures a page holds, as pdfimages takes them out.
QList<QImage> pdfPageImages(const QString &pdf, int page)
{
    QTemporaryDir dir;
    const QString number = QString::number(page);
    QProcess::execute(QStringLiteral("pdfimages"), {QStringLiteral("-png"), QStringLiteral("-f"), number, QStringLiteral("-l"),
                                                    number, pdf, dir.filePath(QStringLiteral("image"))});
    QList<QImage> images;
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files, QDir::Name))
        images << QImage(dir.filePath(name));
    return images;
}

// --pdf through the real service: two pictures and a two-page scan make four pages, each drawn as
// its picture, with the recognised text under it, a Chinese line one word.
TEST_F(EndToEnd, PdfWritesOneSearchablePageForEachPictureAndPage)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const QList<QStringList> pictureLines{{QStringLiteral("识别文字"), QStringLiteral("INVOICE 8024")},
                                          {QStringLiteral("付款方式 银行转账"), QStringLiteral("TOTAL 1357")}};
    QStringList files;
    QList<QImage> expected;
    for (qsizetype i = 0; i < pictureLines.size(); ++i) {
        expected << testsupport::textPicture(pictureLines[i], 48);
        files << dir.filePath(QStringLiteral("picture%1.png").arg(i + 1));
        ASSERT_TRUE(expected.last().save(files.last()));
    }
    files << writeScannedPdf(dir.filePath(QStringLiteral("scan.pdf")));
    expected << testsupport::textPicture(pdfPages[0], 48) << testsupport::textPicture(pdfPages[1], 48);
    const QList<QStringList> pageLines = pictureLines + QList<QStringList>{pdfPages[0], pdfPages[1]};

    const QString out = dir.filePath(QStringLiteral("out.pdf"));
    const Finished run = runProgram(dir.path(), QStringList{QStringLiteral("--pdf"), out} + files);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    ASSERT_EQ(pdfPageCount(out), 4);
    for (int page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        const QString text = pdfPageText(out, page);
        EXPECT_LE(testsupport::characterErrorRate(text, pageLines[page - 1].join(u'\n')), 0.1) << text.toStdString();
        const QImage drawn = pdfPagePicture(out, page, expected[page - 1].size());
        EXPECT_LE(pictureDifference(drawn, expected[page - 1]), maxPageDifference);
        EXPECT_GT(pictureDifference(drawn, expected[page % 4].scaled(drawn.size())), 2 * maxPageDifference);
    }
    // A picture goes in as it is, pixel for pixel.
    for (int page = 1; page <= 2; ++page) {
        const QList<QImage> images = pdfPageImages(out, page);
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(images[0].convertToFormat(QImage::Format_Grayscale8), expected[page - 1].convertToFormat(QImage::Format_Grayscale8));
    }
    // Chinese comes out in words: the line is one, and no word is a lone character.
    const QStringList words = pdfWords(out);
    EXPECT_TRUE(words.contains(QStringLiteral("识别文字"))) << words.join(u' ').toStdString();
    for (const QString &word : words)
        EXPECT_FALSE(word.size() == 1 && word[0].script() == QChar::Script_Han) << word.toStdString();
}

TEST_F(EndToEnd, PdfNamesAnUnreadableFileAndNeverLeavesAHalfWrittenDocument)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), dir.filePath(QStringLiteral("molanocr"))));
    const QString picture = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(testsupport::textPicture(pdfPages[0], 48).save(picture));
    const QString missing = dir.filePath(QStringLiteral("missing.png"));
    const QString out = dir.filePath(QStringLiteral("out.pdf"));

    // The readable picture still makes its page; the run ends with 1.
    const Finished partly = runProgram(dir.path(), {QStringLiteral("--pdf"), out, missing, picture});
    EXPECT_EQ(partly.exitCode, 1);
    EXPECT_TRUE(partly.err.contains(missing + QStringLiteral(": Cannot open file"))) << partly.err.toStdString();
    EXPECT_EQ(pdfPageCount(out), 1);
    EXPECT_LE(testsupport::characterErrorRate(pdfPageText(out, 1), pdfPages[0].join(u'\n')), 0.1);

    // Nothing readable: the document already there stays as it was, and no temporary file is left.
    const QByteArray before = testsupport::readFile(out);
    const Finished none = runProgram(dir.path(), {QStringLiteral("--pdf"), out, missing});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(none.err.contains(missing)) << none.err.toStdString();
    EXPECT_EQ(testsupport::readFile(out), before);

    // The service gone: the page goes in without text, the failure named, the run ends with 2.
    const QString unread = dir.filePath(QStringLiteral("unread.pdf"));
    writeFile(QStringLiteral("vuzuz.ini"), "[server]\r\nocr=127.0.0.1:1\r\noauth=127.0.0.1:1\r\napi=\r\nupdate=127.0.0.1:1\r\n");
    const Finished unreachable = runProgram(dir.path(), {QStringLiteral("--pdf"), unread, picture});
    EXPECT_EQ(unreachable.exitCode, 2);
    EXPECT_TRUE(unreachable.err.contains(picture + QStringLiteral(": 识别请求失败:Socket Error # 10061")))
        << unreachable.err.toStdString();
    EXPECT_EQ(pdfPageCount(unread), 1);
    EXPECT_TRUE(pdfPageText(unread, 1).isEmpty());
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral(".*writing*")}, QDir::Files | QDir::Hidden), QStringList());
}

// The window's command: the working picture saved under its text; saving again uses the kept
// replies (no service needed), a new picture is recognised first and a failure written nowhere.
TEST_F(EndToEnd, TheWindowSavesTheWorkingPictureAsASearchablePdf)
{
    const auto form = makeForm();
    form->show();
    const QString pdf = writeScannedPdf(dir.filePath(QStringLiteral("scan.pdf")));
    ASSERT_TRUE(form->loadpicfile(pdf));
    form->Button2Click(); // the window's own recognition places no lines: the save recognises again
    QString saveAs = dir.filePath(QStringLiteral("saved"));
    form->saveDialogAnswer = [&](QFileDialog &dialog) {
        EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("pdf"));
        return saveAs;
    };
    form->SavePdfItem->trigger();
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
    const QString saved = dir.filePath(QStringLiteral("saved"));
    ASSERT_EQ(pdfPageCount(saved), 2);
    for (int page = 1; page <= 2; ++page) {
        const QString text = pdfPageText(saved, page);
        EXPECT_LE(testsupport::characterErrorRate(text, pdfPages[page - 1].join(u'\n')), 0.1) << text.toStdString();
    }
    EXPECT_LE(pictureDifference(pdfPagePicture(saved, 1, form->workbitmap.size()), form->workbitmap), maxPageDifference);

    const QString service = form->services.ocr;
    form->services.ocr = QStringLiteral("127.0.0.1:1");
    saveAs = dir.filePath(QStringLiteral("again.pdf"));
    form->SavePdfItem->trigger();
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
    EXPECT_EQ(pdfPageText(saveAs, 2), pdfPageText(saved, 2));

    ASSERT_TRUE(form->loadpicfile(samples + QStringLiteral("sign.bmp")));
    saveAs = dir.filePath(QStringLiteral("sign.pdf"));
    form->SavePdfItem->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("识别请求失败:Socket Error # 10061"))) << messages[0].text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(saveAs));

    // A JPEG file opened goes in as its own bytes, not as pixels compressed again.
    messages.clear();
    form->services.ocr = service;
    const QString photo = samples + QStringLiteral("receipt.jpg");
    ASSERT_TRUE(form->loadpicfile(photo));
    saveAs = dir.filePath(QStringLiteral("receipt.pdf"));
    form->SavePdfItem->trigger();
    EXPECT_TRUE(messages.empty()) << messageTexts().join(u'\n').toStdString();
    EXPECT_TRUE(pdfPageText(saveAs, 1).contains(QStringLiteral("Total"))) << pdfPageText(saveAs, 1).toStdString();
    popplerOutput(QStringLiteral("pdfimages"), {QStringLiteral("-j"), saveAs, dir.filePath(QStringLiteral("receipt"))});
    EXPECT_EQ(testsupport::readFile(dir.filePath(QStringLiteral("receipt-000.jpg"))), testsupport::readFile(photo));
}

} // namespace
