// The Linux side of the platform: code pages, files, the running program.
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(CodePage, ConvertsThroughTheChosenCharacterSet)
{
    platform::setAnsiCodePage("GBK");
    EXPECT_EQ(platform::toAnsi(QStringLiteral("中文a")), QByteArray("\xD6\xD0\xCE\xC4" "a"));
    EXPECT_EQ(platform::fromAnsi("\xD6\xD0\xCE\xC4" "a"), QStringLiteral("中文a"));
    EXPECT_EQ(platform::toAnsi(QStringLiteral("a😀b")), QByteArray("a??b")); // one "?" per unconvertible unit
    EXPECT_EQ(platform::fromAnsi("a\xFF"), QStringLiteral("a\uFFFD"));
    platform::setAnsiCodePage({});
    qputenv("LC_ALL", "C");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("UTF-8")); // plain ASCII locales lose nothing
    qputenv("LC_ALL", "zh_CN.GB18030");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("GB18030"));
    qunsetenv("LC_ALL");
}

TEST(CodePage, DecodesTextByItsByteOrderMark)
{
    platform::setAnsiCodePage("GBK");
    const std::pair<QByteArray, QString> cases[] = {
        {"\xEF\xBB\xBF\xE4\xB8\xAD", QStringLiteral("中")},
        {QByteArray("\xFF\xFE\x2D\x4E", 4), QStringLiteral("中")},
        {QByteArray("\xFE\xFF\x4E\x2D", 4), QStringLiteral("中")},
        {"\xD6\xD0", QStringLiteral("中")},
        {{}, {}},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(platform::decodeText(bytes), text) << bytes.toHex().constData();
    platform::setAnsiCodePage({});
}

TEST(Lines, EveryLineEndSplitsAndAFinalOneClosesTheLastLine)
{
    const std::pair<QString, QStringList> cases[] = {
        {QString(), {}},
        {QStringLiteral("\r\n"), {QString()}},
        {QStringLiteral("a"), {QStringLiteral("a")}},
        {QStringLiteral("a\r\n"), {QStringLiteral("a")}},
        {QStringLiteral("a\r\nb\rc\nd"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}},
        {QStringLiteral("a\n\rb"), {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QStringLiteral("a\r\r\n\n"), {QStringLiteral("a"), QString(), QString()}},
    };
    for (const auto &[text, lines] : cases)
        EXPECT_EQ(platform::splitLines(text), lines) << text.toStdString();
}

TEST(Files, FollowTheProgramsFileRules)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a"));
    EXPECT_FALSE(platform::fileExists(file));
    EXPECT_FALSE(platform::fileExists(dir.path())); // a folder is no file
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(platform::fileExists(file));
    EXPECT_EQ(platform::fileSize(file), 0);

    const QString other = dir.filePath(QStringLiteral("b"));
    QFile out(other);
    out.open(QIODevice::WriteOnly);
    out.write("bbb");
    out.close();
    EXPECT_FALSE(platform::moveFile(file, other)); // never over an existing file
    platform::makeExecutable(other);
    EXPECT_TRUE(platform::copyFile(other, file)); // overwrites, keeps the execute bits
    EXPECT_EQ(platform::fileSize(file), 3);
    EXPECT_TRUE(QFileInfo(file).isExecutable());
    EXPECT_TRUE(platform::deleteFile(other));
    EXPECT_TRUE(platform::moveFile(file, other));
    EXPECT_TRUE(platform::makeFolders(dir.filePath(QStringLiteral("x/y/z"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("x/y/z"))).isDir());
    EXPECT_TRUE(platform::isFixedDrive(other));
}

// The test as an ordinary user: root may create files anywhere, so as root it runs in a child process
// that has given up root (nobody). Returns the test's answer.
bool asOrdinaryUser(const std::function<bool()> &test)
{
    if (geteuid() != 0)
        return test();
    const pid_t child = fork();
    if (child == 0) {
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        _exit(dropped ? (test() ? 1 : 0) : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not give up root";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

TEST(Files, AFolderTheUserCannotCreateFilesInIsNotWritable)
{
    QTemporaryDir dir;
    const QString open = dir.filePath(QStringLiteral("open"));
    const QString closed = dir.filePath(QStringLiteral("closed"));
    QDir().mkpath(open);
    QDir().mkpath(closed);
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(chmod(open.toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(chmod(closed.toLocal8Bit().constData(), 0555), 0); // the usual root-owned install
    EXPECT_TRUE(asOrdinaryUser([&] { return platform::canCreateFileIn(open); }));
    EXPECT_FALSE(asOrdinaryUser([&] { return platform::canCreateFileIn(closed); }));
    EXPECT_FALSE(asOrdinaryUser([&] { return platform::canCreateFileIn(dir.filePath(QStringLiteral("missing"))); }));
    EXPECT_TRUE(QDir(open).entryList(QDir::Files | QDir::Hidden).isEmpty()); // the probe leaves nothing
}

TEST(Files, ARunningProgramCannotBeDeleted)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("sleeper"));
    ASSERT_TRUE(platform::copyFile(QStringLiteral("/bin/sleep"), program));
    QProcess running;
    running.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_TRUE(platform::isRunningExecutable(program));
    EXPECT_FALSE(platform::deleteFile(program));
    EXPECT_TRUE(QFile::exists(program));
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(platform::deleteFile(program));
}

TEST(Process, KnowsItsOwnPathAndCommandLine)
{
    EXPECT_TRUE(platform::executablePath().endsWith(QStringLiteral("/platform_test")));
    EXPECT_TRUE(platform::commandLine().contains(QStringLiteral("platform_test")));
    qputenv("XDG_CONFIG_HOME", "/tmp/config-home");
    EXPECT_EQ(platform::roamingAppDataFolder(), QStringLiteral("/tmp/config-home"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::roamingAppDataFolder(), QDir::homePath() + QStringLiteral("/.config"));
}

} // namespace
