// Batch runs over a data directory's file list: through the window, and with the real program
// started without a display.
#include "formtest.h"

#include "image/jpegcodec.h"
#include "platform/codepage.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <atomic>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace testsupport;

// The reply every test recognition server sends. It holds one line of words, and the run writes
// that line plus CR LF as a picture's text.
const QByteArray oneLine = R"({"log_id": 7, "words_result_num": 1, "words_result": [{"words": "识别结果"}]})";

class Batch : public FormTest {
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        identity = TlsIdentity::create();
        // The certificate goes beside the settings file, which names it as cafile, so the program
        // can verify the test server's HTTPS certificate.
        identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem")));
        ocr = std::make_unique<TestServer>(serveRequests([](const QByteArray &) { return reply(200, "OK", oneLine); }),
                                           identity);
        // api is left empty, and oauth and update point at port 1 of the loopback address, where
        // no test server listens, unless a test writes its own settings.
        settings = "[server]\r\napi=\r\noauth=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\nocr=127.0.0.1:"
                   + QByteArray::number(ocr->port()) + "\r\n";
        writeFile(QStringLiteral("vuzuz.ini"), settings);
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("data")));
        // The trailing slash matters: the program appends "filelist" and the result names straight
        // onto datapath, as the no-trailing-slash headless case shows.
        data = dir.filePath(QStringLiteral("data")) + u'/';
        QImage picture(60, 40, QImage::Format_RGB888);
        picture.fill(Qt::white);
        // A 60x40 white JPEG under a name outside ASCII, so the file list has to be decoded in the
        // right code page for the picture to be found.
        writeData(QStringLiteral("图1.jpg"), image::encodeJpeg(picture));
        ASSERT_TRUE(picture.save(data + QStringLiteral("b.bmp"), "BMP"));
        // Three bytes under a .png name, not a real picture; the first test expects one message
        // for it and no text file.
        writeData(QStringLiteral("pic.png"), "png");
    }
    void TearDown() override
    {
        // The first test switches the ANSI code page to GBK; resetting it here keeps the later
        // tests on the default.
        platform::setAnsiCodePage({});
        FormTest::TearDown();
    }
    void writeData(const QString &name, const QByteArray &bytes) { testsupport::writeFile(data + name, bytes); }
    QByteArray dataBytes(const QString &name) { return testsupport::readFile(data + name); }
    // Starts the run as the start-up does, then lets its timer tick.
    std::unique_ptr<FormProbe> runBatch(QSignalSpy **closedSpy)
    {
        // The caller owns the spy it gets back through closedSpy and must delete it.
        auto form = makeForm();
        form->datapath = data;
        form->Edit1->setText(QStringLiteral("tok"));
        *closedSpy = new QSignalSpy(form.get(), &TForm1::closed);
        form->show();
        EXPECT_TRUE(form->Timer1->isActive());
        EXPECT_TRUE(form->Panel3->isVisible());
        EXPECT_TRUE(form->Panel6->isHidden());
        // Calling the timer slot directly runs the whole batch at once, without waiting for Timer1
        // to fire in an event loop.
        form->Timer1Timer();
        return form;
    }

    std::shared_ptr<const TlsIdentity> identity;
    std::unique_ptr<TestServer> ocr;
    QByteArray settings;
    QString data;
};

TEST_F(Batch, RecognisesEveryListedPictureAndCloses)
{
    // GBK makes the ANSI code page multi-byte, so both the names in the list and the written
    // results are checked in that encoding.
    platform::setAnsiCodePage("GBK");
    // GBK names; a missing picture, an empty entry, a refused .png and a duplicate.
    writeData(QStringLiteral("filelist"), platform::toAnsi(QStringLiteral("图1.jpg\r\nmissing.jpg\r\n\r\npic.png\r\n图1.jpg\r\nb.bmp")));
    QSignalSpy *closed = nullptr;
    const auto form = runBatch(&closed);
    std::unique_ptr<QSignalSpy> owner(closed);

    // Only the .png entry produces a message; the missing file and the empty entry are passed over
    // silently.
    EXPECT_EQ(messageTexts(),
              QStringList{QStringLiteral("识别的文件格式为jpg与bmp格式，其它格式请另存为以上两种格式后，再操作")});
    const QByteArray block = platform::toAnsi(QStringLiteral("识别结果\r\n"));
    // The duplicate 图1.jpg is recognised twice, yet its text file holds one block, so a later
    // result replaces the file rather than adding to it.
    EXPECT_EQ(dataBytes(QStringLiteral("图1.jpg.txt")), block);
    EXPECT_EQ(dataBytes(QStringLiteral("b.bmp.txt")), block);
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("pic.png.txt")));
    // The first picture's block comes first; each later block is preceded by a dashed line
    // carrying its count among the recognised pictures (2, then 3), not its index in the list.
    EXPECT_EQ(dataBytes(QStringLiteral("合集.txt")),
              platform::toAnsi(QStringLiteral("识别结果\r\n\r\n----------2\r\n识别结果\r\n\r\n----------3\r\n识别结果\r\n\r\n")));
    // The total counts all six entries, the empty one included, and label13 ends on the last entry
    // as its 1-based index and name.
    EXPECT_EQ(form->Panel3->text(), QStringLiteral("正在处理,请稍候...总处理图片数：6"));
    EXPECT_EQ(form->label13->text(), QStringLiteral("6:b.bmp"));
    EXPECT_TRUE(form->Panel3->isHidden());
    EXPECT_FALSE(form->Button2->isEnabled());
    EXPECT_EQ(closed->count(), 1);
    // Three uploads: 图1.jpg twice and b.bmp once.
    EXPECT_EQ(ocr->requests().size(), 3);
}

TEST_F(Batch, NocloseKeepsTheWindowAndAnEmptyListWritesNothing)
{
    // A noclose file in the test folder keeps the window open after the run.
    writeFile(QStringLiteral("noclose"), "");
    const QString list = QStringLiteral("missing.jpg\r\n");
    // The list is UTF-16LE after its byte-order mark, and the run has to recognise that encoding
    // to read the name.
    writeData(QStringLiteral("filelist"),
              QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(list.utf16()), list.size() * 2));
    QSignalSpy *closed = nullptr;
    const auto form = runBatch(&closed);
    std::unique_ptr<QSignalSpy> owner(closed);
    EXPECT_EQ(form->label13->text(), QStringLiteral("1:missing.jpg"));
    // With no picture recognised, no combined file is written.
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("合集.txt")));
    EXPECT_EQ(closed->count(), 0);
    EXPECT_TRUE(form->Panel3->isHidden());
    EXPECT_TRUE(form->Panel6->isHidden());

    // An empty list: the total reads 0 and no connection reaches the recognition server.
    writeData(QStringLiteral("filelist"), "");
    QSignalSpy *second = nullptr;
    const auto again = runBatch(&second);
    std::unique_ptr<QSignalSpy> secondOwner(second);
    EXPECT_EQ(again->Panel3->text(), QStringLiteral("正在处理,请稍候...总处理图片数：0"));
    EXPECT_EQ(ocr->connectionCount(), 0);
}

TEST_F(Batch, PassesOverALongListOfMissingPictures)
{
    QByteArray list;
    // Ten thousand missing entries: the run must get to the last one without a request or a
    // combined file and still close the window.
    for (int i = 0; i < 10000; ++i)
        list += "missing-" + QByteArray::number(i) + ".jpg\r\n";
    writeData(QStringLiteral("filelist"), list);
    QSignalSpy *closed = nullptr;
    const auto form = runBatch(&closed);
    std::unique_ptr<QSignalSpy> owner(closed);
    EXPECT_EQ(form->label13->text(), QStringLiteral("10000:missing-9999.jpg"));
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("合集.txt")));
    EXPECT_EQ(ocr->connectionCount(), 0);
    EXPECT_EQ(closed->count(), 1);
}

TEST_F(Batch, ARejectedTokenIsReplacedOnceForTheWholeRun)
{
    std::atomic<int> uploads = 0;
    TestServer rejectingFirst(serveRequests([&](const QByteArray &) {
        // Only the first upload gets an error object; every later one gets oneLine.
        return reply(200, "OK", uploads++ == 0 ? QByteArray(R"({"error_code": 110, "error_msg": "invalid"})") : oneLine);
    }), identity);
    TestServer oauth(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"access_token": "24.new"})"); }),
                     identity);
    // These settings also point oauth at a token server, so the first answer's error can lead to a
    // token request.
    writeFile(QStringLiteral("vuzuz.ini"), "[server]\r\napi=\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\nocr=127.0.0.1:"
                                               + QByteArray::number(rejectingFirst.port()) + "\r\noauth=127.0.0.1:"
                                               + QByteArray::number(oauth.port()) + "\r\n");
    writeData(QStringLiteral("filelist"), "b.bmp\n图1.jpg\n");
    QSignalSpy *closed = nullptr;
    const auto form = runBatch(&closed);
    std::unique_ptr<QSignalSpy> owner(closed);
    const QByteArray block = platform::toAnsi(QStringLiteral("识别结果\r\n"));
    EXPECT_EQ(dataBytes(QStringLiteral("b.bmp.txt")), block);
    EXPECT_EQ(dataBytes(QStringLiteral("图1.jpg.txt")), block);
    EXPECT_EQ(oauth.requests().size(), 1);
    // Three uploads: the rejected one, its retry, and the second picture. The token server is
    // asked only once for the whole run.
    EXPECT_EQ(uploads.load(), 3);
    EXPECT_EQ(form->gettxtnum, 2);
    EXPECT_EQ(closed->count(), 1);
}

TEST_F(Batch, StopsWithTheStageAndIndexOfTheFailure)
{
    // Each case puts a folder where the run wants to write a file, so that write fails and the
    // message gives the stage code and the list index.
    struct Case {
        const char *name;
        QByteArray list;
        QString blockingFolder; // a folder where the run wants to write a file
        QString expected;
    };
    const Case cases[] = {
        {"picture text file", "b.bmp\r\n图1.jpg\r\n", QStringLiteral("图1.jpg.txt"), QStringLiteral("识别图片出错!5554 I:1")},
        {"combined file", "b.bmp\r\nmissing.jpg", QStringLiteral("合集.txt"), QStringLiteral("识别图片出错!5555 I:2")},
    };
    for (const Case &c : cases) {
        // The data folder is rebuilt for each case, so the previous case's blocking folder and
        // results don't carry over.
        QDir(data).removeRecursively();
        QDir().mkpath(data);
        writeData(QStringLiteral("b.bmp"), QByteArray());
        QImage picture(30, 30, QImage::Format_RGB888);
        picture.fill(Qt::gray);
        writeData(QStringLiteral("图1.jpg"), image::encodeJpeg(picture));
        picture.save(data + QStringLiteral("b.bmp"), "BMP");
        writeData(QStringLiteral("filelist"), c.list);
        QDir(data).mkdir(c.blockingFolder);
        messages.clear();
        QSignalSpy *closed = nullptr;
        const auto form = runBatch(&closed);
        std::unique_ptr<QSignalSpy> owner(closed);
        EXPECT_EQ(messageTexts(), QStringList{c.expected}) << c.name;
        // A failed run neither closes the window nor hides the progress panel.
        EXPECT_EQ(closed->count(), 0) << c.name;
        EXPECT_TRUE(form->Panel3->isVisible()) << c.name;
        // isFile rather than exists, because in the second case 合集.txt is the blocking folder.
        EXPECT_FALSE(QFileInfo(data + QStringLiteral("合集.txt")).isFile()) << c.name;
    }

    const auto form = makeForm();
    // A data folder that does not exist fails before any entry, with 555 and index 0.
    form->datapath = dir.filePath(QStringLiteral("nowhere/"));
    messages.clear();
    form->Timer1Timer();
    EXPECT_EQ(messageTexts(), QStringList{QStringLiteral("识别图片出错!555 I:0")});
}

// The real program, started by a script on a machine without a display.
class BatchProgram : public Batch {
protected:
    QProcess *start(const QString &datapath = {})
    {
        // The binary is copied into the test folder, so the program's own folder is the one
        // holding vuzuz.ini, trusted.pem, noclose and the token cache.
        const QString program = dir.filePath(QStringLiteral("molanocr"));
        QFile::remove(program);
        EXPECT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), program));
        auto *process = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without these variables the program has no display, which is the unattended case under
        // test.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        // Pointing XDG_CONFIG_HOME into the test folder keeps the run from reading or writing the
        // user's configuration.
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        // Under C.UTF-8 the first headless test expects the combined file in UTF-8 bytes.
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process->setProcessEnvironment(environment);
        // The only argument is the keyed datapath, as a calling script passes it. The caller owns
        // the returned process.
        process->start(program, {QStringLiteral("!=!datapath!=!") + (datapath.isEmpty() ? data : datapath)});
        return process;
    }
};

TEST_F(BatchProgram, RunsUnattendedAndEndsByItself)
{
    writeData(QStringLiteral("filelist"), "图1.jpg\nb.bmp\n");
    std::unique_ptr<QProcess> process(start());
    // Standard error is printed if the run does not end within three minutes.
    ASSERT_TRUE(process->waitForFinished(180000)) << process->readAllStandardError().constData();
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    EXPECT_EQ(dataBytes(QStringLiteral("合集.txt")),
              QStringLiteral("识别结果\r\n\r\n----------2\r\n识别结果\r\n\r\n").toUtf8());
}

// Files of the user's beside the results look like no temporary file of the program's and stay.
TEST_F(BatchProgram, KeepsTheUsersFilesBesideTheResults)
{
    writeData(QStringLiteral("a.jpg"), dataBytes(QStringLiteral("图1.jpg")));
    writeData(QStringLiteral("filelist"), "a.jpg\nb.bmp\n");
    // Each name is a result name followed by an extra suffix, so the run must not take any of them
    // for its own scratch file and remove it.
    const QStringList mine = {QStringLiteral("合集.txt.240101"), QStringLiteral("a.jpg.txt.backup"),
                              QStringLiteral("b.bmp.txt.Ab12Zq")};
    for (const QString &name : mine)
        writeData(name, "the user's own");
    std::unique_ptr<QProcess> process(start());
    ASSERT_TRUE(process->waitForFinished(180000)) << process->readAllStandardError().constData();
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("合集.txt")));
    for (const QString &name : mine)
        EXPECT_EQ(dataBytes(name), "the user's own") << name.toStdString();
}

// What a calling script sees: the exit code and the reasons on standard error.
TEST_F(BatchProgram, EveryHeadlessEndSaysWhatHappened)
{
    TestServer oauth(serveRequests([](const QByteArray &) { return reply(200, "OK", R"({"access_token": "24.new"})"); }),
                     identity);
    // A port with nothing listening, used for the unreachable-service case.
    const ClosedPort closed;
    const auto servers = [](quint16 ocrPort, quint16 oauthPort) {
        return "[server]\r\napi=\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\nocr=127.0.0.1:" + QByteArray::number(ocrPort)
               + "\r\noauth=127.0.0.1:" + QByteArray::number(oauthPort) + "\r\n";
    };
    struct Case {
        const char *name;
        QByteArray settings;
        QByteArray list;           // empty: no file list
        bool slash;                // the data folder ends with "/"
        bool cacheIsAFolder;
        int exitCode;
        QStringList inStderr;
        bool combined;             // 合集.txt is written
    };
    const QString refused = QStringLiteral("识别请求失败:Socket Error # 10061 Connection refused.");
    // A service that answers every upload with its error object.
    TestServer refusing(
        serveRequests([](const QByteArray &) {
            return reply(200, "OK", R"({"error_code": 216630, "error_msg": "recognize error"})");
        }),
        identity);
    const QString notRecognised = QStringLiteral("识别失败:216630 recognize error");
    // Exit codes by case: 3 when the file list cannot be found, 2 when some picture fails, and 0
    // when only the token cache cannot be written, whose path is then named on standard error.
    const Case cases[] = {
        {"no file list", settings, {}, true, false, 3, {QStringLiteral("找不到文件列表：") + data + QStringLiteral("filelist")}, false},
        {"no trailing slash", settings, "b.bmp\n", false, false, 3,
         {QStringLiteral("找不到文件列表：") + data.chopped(1) + QStringLiteral("filelist")}, false},
        {"unreachable service", servers(closed.port(), 1),
         "图1.jpg\nmissing.jpg\nb.bmp\n", true, false, 2,
         {data + QStringLiteral("图1.jpg: ") + refused, data + QStringLiteral("b.bmp: ") + refused}, false},
        {"every upload answered with an error object", servers(refusing.port(), oauth.port()),
         "图1.jpg\nmissing.jpg\nb.bmp\n", true, false, 2,
         {data + QStringLiteral("图1.jpg: ") + notRecognised, data + QStringLiteral("b.bmp: ") + notRecognised}, true},
        {"unwritable token cache", servers(ocr->port(), oauth.port()), "b.bmp\n", true, true, 0,
         {dir.filePath(QStringLiteral("qzdocstoken.dat"))}, true},
    };
    for (const Case &c : cases) {
        writeFile(QStringLiteral("vuzuz.ini"), c.settings);
        // Each case starts clean: no list, no combined file and no token cache, whether an earlier
        // case left the cache as a file or as a folder.
        QFile::remove(data + QStringLiteral("filelist"));
        QFile::remove(data + QStringLiteral("合集.txt"));
        QDir(dir.filePath(QStringLiteral("qzdocstoken.dat"))).removeRecursively();
        QFile::remove(dir.filePath(QStringLiteral("qzdocstoken.dat")));
        if (!c.list.isEmpty())
            writeData(QStringLiteral("filelist"), c.list);
        if (c.cacheIsAFolder)
            QDir(dir.path()).mkdir(QStringLiteral("qzdocstoken.dat"));
        // Without its slash, the data path leads the program to a name ending in "datafilelist",
        // which is the path the no-trailing-slash case expects in the message.
        std::unique_ptr<QProcess> process(start(c.slash ? data : data.chopped(1)));
        ASSERT_TRUE(process->waitForFinished(180000)) << c.name;
        const QString errors = QString::fromUtf8(process->readAllStandardError());
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit) << c.name;
        EXPECT_EQ(process->exitCode(), c.exitCode) << c.name << "\n" << errors.toStdString();
        for (const QString &text : c.inStderr)
            EXPECT_TRUE(errors.contains(text)) << c.name << ": " << text.toStdString() << "\n" << errors.toStdString();
        EXPECT_EQ(QFile::exists(data + QStringLiteral("合集.txt")), c.combined) << c.name;
    }
}

TEST_F(BatchProgram, AFailedRunEndsWithAnErrorCode)
{
    writeData(QStringLiteral("filelist"), "b.bmp\n");
    // A folder named like the combined file makes that write fail after the only entry, hence
    // index 1 and the file's path on standard error.
    QDir(data).mkdir(QStringLiteral("合集.txt"));
    std::unique_ptr<QProcess> process(start());
    ASSERT_TRUE(process->waitForFinished(180000));
    EXPECT_NE(process->exitCode(), 0);
    const QString errors = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("识别图片出错!5555 I:1"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(data + QStringLiteral("合集.txt"))) << errors.toStdString(); // which file failed
}

TEST_F(BatchProgram, AFullDiskKeepsTheOldTextAndEndsWithAnErrorCode)
{
    const QByteArray folder = QFile::encodeName(data);
    // Mounting needs privileges the test may lack, in which case it is skipped. The mount hides
    // what SetUp put in data, so the picture and the list are written again.
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    // A lazy detach lets the unmount go through even if a file in the folder is still open.
    const auto unmount = qScopeGuard([&] { ::umount2(folder.constData(), MNT_DETACH); });
    QImage picture(60, 40, QImage::Format_RGB888);
    picture.fill(Qt::white);
    ASSERT_TRUE(picture.save(data + QStringLiteral("b.bmp"), "BMP"));
    writeData(QStringLiteral("filelist"), "b.bmp\n");
    // Seventeen bytes of earlier text that the failing run must leave as they are.
    writeData(QStringLiteral("b.bmp.txt"), "seventeen bytes\r\n");
    {
        QFile filler(data + QStringLiteral("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Unbuffered 4096-byte writes until one writes nothing, so the tmpfs is full before the
        // program starts.
        while (filler.write(QByteArray(4096, 'f')) > 0) {
        }
    }
    std::unique_ptr<QProcess> process(start());
    ASSERT_TRUE(process->waitForFinished(180000));
    EXPECT_EQ(process->exitCode(), 1);
    const QString errors = QString::fromUtf8(process->readAllStandardError());
    EXPECT_TRUE(errors.contains(QStringLiteral("识别图片出错!5554 I:0"))) << errors.toStdString();
    EXPECT_EQ(dataBytes(QStringLiteral("b.bmp.txt")), "seventeen bytes\r\n");
    // Only these four files remain, hidden ones included, so the failed write left no partial or
    // scratch file behind.
    EXPECT_EQ(QDir(data).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{QStringLiteral("b.bmp"), QStringLiteral("b.bmp.txt"), QStringLiteral("filelist"),
                           QStringLiteral("filler")}));
}

} // namespace
