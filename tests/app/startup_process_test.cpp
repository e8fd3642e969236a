// The real program's mode comes from its own path: a copy whose path contains the updater's name
// runs as the updater, one that has the name only in capitals starts normally.
#include "platform/registry.h"
#include "tests/support/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    QTemporaryDir dir;
    QProcess process;

    // Copies the program to folder/molanocr beside a settings file that keeps it off the network.
    void start(const QString &folder, const QStringList &arguments = {})
    {
        const QString place = dir.filePath(folder);
        QDir().mkpath(place);
        const QString program = place + QStringLiteral("/molanocr");
        ASSERT_TRUE(QFile::copy(QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr"), program));
        testsupport::writeFile(place + QStringLiteral("/vuzuz.ini"),
                               "[server]\r\napi=\r\noauth=127.0.0.1:1\r\nocr=127.0.0.1:1\r\nupdate=127.0.0.1:1\r\n");
        testsupport::writeFile(place + QStringLiteral("/noupdate"), "");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted());
    }
    // Standard error up to the line holding `text` (message boxes go there without a display).
    QString waitForError(const QString &text)
    {
        QElapsedTimer waited;
        waited.start();
        while (!errors.contains(text) && waited.elapsed() < 60000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            errors += QString::fromUtf8(process.readAllStandardError());
        }
        return errors;
    }
    QString errors;
    QString record() const
    {
        QSettings settings(dir.filePath(QStringLiteral("config/vavido/radodideze.conf")), QSettings::IniFormat);
        return settings.value(QStringLiteral("qzsoftname")).toString();
    }
    ~ProgramRun()
    {
        process.kill();
        process.waitForFinished();
    }
};

TEST(StartUp, HelpListsTheCommandsAndTheRecognitionOptionsAndEnds)
{
    ProgramRun run;
    run.start(QStringLiteral("bin"), {QStringLiteral("--help")});
    ASSERT_TRUE(run.process.waitForFinished(30000));
    EXPECT_EQ(run.process.exitCode(), 0);
    const QString usage = QString::fromUtf8(run.process.readAllStandardOutput());
    for (const char *listed : {"--text", "--capture", "!=!datapath!=!", "--language CODE", "JAP", "--codes", "[QR_CODE]"})
        EXPECT_TRUE(usage.contains(QString::fromUtf8(listed))) << listed << "\n" << usage.toStdString();
}

TEST(StartUp, AnUpdaterCopyWithNothingToReplaceEndsAtOnceWithoutAWindow)
{
    ProgramRun run;
    run.start(QStringLiteral("a-zuziruzive-folder"));
    ASSERT_TRUE(run.process.waitForFinished(60000));
    EXPECT_EQ(run.process.exitCode(), 0);
    EXPECT_TRUE(run.record().isEmpty()); // no registry record in updater mode
}

TEST(StartUp, TheNameInCapitalsStartsTheProgramNormally)
{
    ProgramRun run;
    run.start(QStringLiteral("ZUZIRUZIVE"));
    QElapsedTimer waited;
    waited.start();
    while (run.record().isEmpty() && waited.elapsed() < 60000)
        QThread::msleep(50);
    EXPECT_TRUE(run.record().endsWith(QStringLiteral("ZUZIRUZIVE/molanocr")));
    EXPECT_EQ(run.process.state(), QProcess::Running);
}

TEST(StartUp, ASinglePictureArgumentIsOpenedAsIfChosenInTheDialog)
{
    // After the token request (it fails on the closed port), the picture is loaded: a PNG ends in the
    // format notice, a broken JPEG in the error box with the decoder's text. Two arguments, or one
    // that is also the batch marker, open nothing.
    const QString tokenFailure = QStringLiteral("获取token出错");
    const QString notice = QStringLiteral("识别的文件格式为jpg与bmp格式");
    const struct {
        QStringList arguments;
        QString expected; // on standard error after the token failure; empty: nothing about the picture
    } cases[] = {
        {{QStringLiteral("shot.png")}, notice},
        {{QStringLiteral("broken.jpg")}, QStringLiteral("JPEG error")},
        {{QStringLiteral("a.png"), QStringLiteral("b.png")}, {}},
        {{QStringLiteral("!=!datapath!=!x.png")}, {}},
    };
    for (const auto &c : cases) {
        const std::string name = c.arguments.join(u' ').toStdString();
        ProgramRun run;
        for (const QString &file : c.arguments)
            testsupport::writeFile(run.dir.filePath(file), "not a picture");
        run.start(QStringLiteral("bin"), c.arguments);
        ASSERT_TRUE(run.waitForError(tokenFailure).contains(tokenFailure)) << name << run.errors.toStdString();
        if (c.expected.isEmpty()) {
            QThread::msleep(1000);
            run.errors += QString::fromUtf8(run.process.readAllStandardError());
            EXPECT_FALSE(run.errors.contains(notice)) << name << run.errors.toStdString();
        } else {
            const QString after = run.waitForError(c.expected).section(tokenFailure, 1);
            EXPECT_TRUE(after.contains(c.expected)) << name << run.errors.toStdString();
        }
    }
}

TEST(StartUp, HelpVersionAndUnknownOptionsAnswerAndEndWithoutAWindow)
{
    const struct {
        QStringList arguments;
        int exitCode;
        QByteArray out, err; // expected within standard output and standard error
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "\n  --text ", ""},
        {{QStringLiteral("--version")}, 0, "molanocr 1.0.2.0\n", ""},
        // Named, with the usage, instead of being taken for a picture.
        {{QStringLiteral("--jsn"), QStringLiteral("a.png")}, 2, "", "molanocr: unknown option --jsn\nUsage: "},
        {{QStringLiteral("--json"), QStringLiteral("a.png")}, 2, "", "molanocr: option --json needs --text\nUsage: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        ProgramRun run;
        run.start(QStringLiteral("bin"), c.arguments);
        ASSERT_TRUE(run.process.waitForFinished(15000));
        EXPECT_EQ(run.process.exitCode(), c.exitCode);
        const QByteArray out = run.process.readAllStandardOutput(), err = run.process.readAllStandardError();
        EXPECT_TRUE(c.out.isEmpty() ? out.isEmpty() : out.contains(c.out)) << out.toStdString();
        EXPECT_TRUE(c.err.isEmpty() ? err.isEmpty() : err.contains(c.err)) << err.toStdString();
        EXPECT_TRUE(run.record().isEmpty()); // the window never started
    }
}

} // namespace
