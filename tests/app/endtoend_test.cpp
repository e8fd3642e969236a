// End to end against the local OCR service with its real engine: the program in batch mode without
// a display, and an interactive recognition through the window.
#include "formtest.h"
#include "localservice.h"

#include "platform/codepage.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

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

double errorRate(const QString &expected, const QString &actual)
{
    const auto units = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral("\\s")));
        return text.toUcs4();
    };
    const QList<uint> a = units(expected), b = units(actual);
    QList<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return a.isEmpty() ? 0.0 : double(row[b.size()]) / a.size();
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
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();

    QString combined;
    for (const QString &picture : pictures) {
        ASSERT_TRUE(QFile::exists(data + picture + QStringLiteral(".txt"))) << picture.toStdString();
        const QString recognised = QString::fromUtf8(testsupport::readFile(data + picture + QStringLiteral(".txt")));
        EXPECT_TRUE(recognised.endsWith(QStringLiteral("\r\n")));
        EXPECT_EQ(lineCount(recognised), lineCount(knownText(picture))) << picture.toStdString();
        EXPECT_LE(errorRate(knownText(picture), recognised), maxErrorRate) << picture.toStdString() << "\n"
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
    EXPECT_LE(errorRate(knownText(QStringLiteral("sign.bmp")), recognised), maxErrorRate) << recognised.toStdString();
    EXPECT_EQ(TForm1::paneText(form->Memo2), recognised + QStringLiteral("\r\n"));
    EXPECT_EQ(form->gettxtnum, 1);
}

// Copies the sample pictures into `data`, runs the program copied into `folder` over them in batch
// mode and returns its exit code.
int runBatch(const QString &folder, const QString &data)
{
    QDir().mkpath(data);
    for (const QString &picture : pictures)
        QFile::copy(samples + picture, data + picture);
    testsupport::writeFile(data + QStringLiteral("filelist"), pictures.join(u'\n').toUtf8());
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    run.start(folder + QStringLiteral("/molanocr"), {QStringLiteral("!=!datapath!=!") + data});
    return run.waitForFinished(120000) ? run.exitCode() : -1;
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
            EXPECT_LE(errorRate(knownText(picture), recognised), maxErrorRate) << picture.toStdString() << "\n"
                                                                              << recognised.toStdString();
        }
        // The token of the first run is the one the second run used.
        if (cachedToken.isEmpty())
            cachedToken = testsupport::readFile(cache);
        EXPECT_EQ(testsupport::readFile(cache), cachedToken);
    }
    EXPECT_FALSE(cachedToken.isEmpty());
}

} // namespace
