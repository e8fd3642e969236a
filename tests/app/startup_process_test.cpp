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
    void start(const QString &folder)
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
        process.start(program);
        ASSERT_TRUE(process.waitForStarted());
    }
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

TEST(StartUp, AnUpdaterCopyWithNothingToReplaceEndsAtOnceWithoutAWindow)
{
    ProgramRun run;
    run.start(QStringLiteral("a-zuziruzive-folder"));
    ASSERT_TRUE(run.process.waitForFinished(15000));
    EXPECT_EQ(run.process.exitCode(), 0);
    EXPECT_TRUE(run.record().isEmpty()); // no registry record in updater mode
}

TEST(StartUp, TheNameInCapitalsStartsTheProgramNormally)
{
    ProgramRun run;
    run.start(QStringLiteral("ZUZIRUZIVE"));
    QElapsedTimer waited;
    waited.start();
    while (run.record().isEmpty() && waited.elapsed() < 15000)
        QThread::msleep(50);
    EXPECT_TRUE(run.record().endsWith(QStringLiteral("ZUZIRUZIVE/molanocr")));
    EXPECT_EQ(run.process.state(), QProcess::Running);
}

} // namespace
