// The real program updating itself across its three processes, in temporary folders, against a
// loopback update server. Every program run gets its own XDG_CONFIG_HOME, so the user's files stay
// untouched, and MOLANOCR_TEST_WAIT_MS shortens the update's waits.
#include "settings/inifile.h"
#include "platform/files.h"
#include "tests/support/signingkey.h"
#include "tests/support/testserver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace {

// Path of the built program; SetUp skips every test in the fixture when it is missing.
const QString program = QStringLiteral(MOLAN_BINARY_DIR "/app/molanocr");
// Message texts the tests look for in a program's standard error, each beginning with boxPrefix;
// replaceFailed and updateFailed both contain the text that the success tests require to be absent
// from the log.
const QByteArray boxPrefix = "墨岚ocr提取图片文字转文本工具: ";
const QByteArray replaceFailed = boxPrefix + "主文件替换失败，关闭所有打开的主程序或重启动电脑，然后请双击vezavure.exe文件手动升级!";
const QByteArray updateFailed = boxPrefix + "自动升级失败，重启动电脑后，双击vezavure.exe进行升级!";
const QByteArray notVerified = boxPrefix + "更新文件校验失败，已取消本次更新";

// Gives an empty array when the file can't be opened, so a log that doesn't exist yet simply fails
// a wait's condition.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Polls until the condition holds or the time is up; true when it held.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 120000)
{
    // Checks every 100 ms, so the default gives about 1200 tries over two minutes; the call after
    // the loop still counts a condition that turned true during the last sleep.
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (condition())
            return true;
        usleep(100 * 1000);
    }
    return condition();
}

// Processes whose executable lies inside the folder (the programs these tests started, directly or
// through each other).
QList<pid_t> processesIn(const QString &folder)
{
    QList<pid_t> pids;
    // Canonical, because each /proc exe link holds the resolved path of the executable.
    const QString prefix = QDir(folder).canonicalPath() + u'/';
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        // Keeps only entries whose name starts with a nonzero digit, i.e. process ids; a link the
        // test cannot read gives an empty target and matches nothing.
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(entry->d_name)));
        if (exe.startsWith(prefix))
            pids.push_back(pid_t(atoi(entry->d_name)));
    }
    if (proc)
        closedir(proc);
    return pids;
}

// Each test gets a temporary folder for program copies, configurations and logs, a loopback server
// driven by answer, a key that signs the offered file, and a closed port for the services the
// program must not reach; children lists the spawned pids still to be reaped.
class EndToEndTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!QFile::exists(program))
            GTEST_SKIP() << "the program is not built: " << program.toStdString();
        ASSERT_TRUE(dir.isValid());
        original = readAll(program);
        ASSERT_FALSE(original.isEmpty());
        // The extra bytes make the offered file differ from the installed one in size as well as
        // content, so the tests can see the replacement by size alone.
        offered = original + "\nthe offered version\n"; // still a program: trailing bytes are ignored
        server = std::make_unique<testsupport::TestServer>(
            testsupport::serveRequests([this](const QByteArray &request) { return answer(request); }));
    }

    // Kills by location rather than from the pid list, since the updater copies are started by the
    // programs and are not children of the test; only the direct children are then reaped.
    void TearDown() override
    {
        for (pid_t pid : processesIn(dir.path()))
            kill(pid, SIGKILL);
        for (pid_t pid : children)
            waitpid(pid, nullptr, 0);
    }

    // Runs on the server side for each request and matches whole request lines. The version query
    // gets the download address and a higher version, and HEAD gets the length without a body. The
    // .sig address answers 404 while signature is empty, which is the missing-signature case.
    QByteArray answer(const QByteArray &request) const
    {
        const QByteArray line = testsupport::requestLine(request);
        if (line == "GET /soft/bdorcupdate/softupdate/softup.asp?bookid=qzpicocr&filever=1.0.2.0 HTTP/1.1")
            return testsupport::reply(200, "OK", "!=!softpath!=!" + server->url(QStringLiteral("/dl/new.exe")).toUtf8()
                                                     + "!=!bookver!=!1.0.3.0");
        if (line == "HEAD /dl/new.exe HTTP/1.1")
            return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(offered.size()) + "\r\n\r\n";
        if (line == "GET /dl/new.exe HTTP/1.1")
            return testsupport::reply(200, "OK", offered);
        if (line == "GET /dl/new.exe.sig HTTP/1.1" && !signature.isEmpty())
            return testsupport::reply(200, "OK", signature);
        return testsupport::reply(404, "Not Found");
    }

    // A program folder holding a copy of the program, its settings and the public key that signs the
    // offered file; returns the program's path.
    QString installProgram(const QString &name)
    {
        // Points update checks at the test server, the token and OCR services at the closed port,
        // and the update key at the public PEM written beside the program.
        const QString folder = dir.filePath(name);
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/molanocr");
        EXPECT_TRUE(platform::copyFile(program, path));
        platform::makeExecutable(path);
        // No credential service; the token endpoint refuses at once, so a started program just waits.
        EXPECT_TRUE(writeAll(folder + QStringLiteral("/vuzuz.ini"),
                             "[server]\r\nupdate=127.0.0.1:" + QByteArray::number(server->port())
                                 + "\r\napi=\r\noauth=127.0.0.1:" + QByteArray::number(closed.port())
                                 + "\r\nocr=127.0.0.1:" + QByteArray::number(closed.port())
                                 + "\r\nupdatekey=update.pem\r\n"));
        EXPECT_TRUE(writeAll(folder + QStringLiteral("/update.pem"), key.publicPem()));
        return path;
    }

    // A configuration folder whose check-time stamp is fresh (no check) or absent (check due).
    QString configFolder(const QString &name, bool checkedJustNow)
    {
        // A fresh stamp, written in the layout the check-time code reads, keeps the program from
        // checking for five days; a folder with no stamp makes a check due at start.
        const QString folder = dir.filePath(name);
        if (checkedJustNow)
            writeinifile(folder + QStringLiteral("/varavaz/numini.ini"), QStringLiteral("qzsoftup"),
                         QStringLiteral("uptime"), QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        else
            QDir().mkpath(folder);
        return folder;
    }

    // Starts the program headless with its own configuration folder; its standard error goes to `log`.
    // `waitMs` stands for each second the update waits.
    pid_t start(const QString &path, const QString &config, const QString &log, int waitMs = 300)
    {
        // Copies the environment without the four variables set below, so outer values can't
        // override them; DISPLAY goes too, leaving only the offscreen platform.
        QList<QByteArray> env;
        for (char **e = environ; *e; ++e) {
            const QByteArray entry(*e);
            if (!entry.startsWith("XDG_CONFIG_HOME=") && !entry.startsWith("QT_QPA_PLATFORM=")
                && !entry.startsWith("MOLANOCR_TEST_WAIT_MS=") && !entry.startsWith("DISPLAY="))
                env.push_back(entry);
        }
        env.push_back("XDG_CONFIG_HOME=" + config.toLocal8Bit());
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("MOLANOCR_TEST_WAIT_MS=" + QByteArray::number(waitMs));
        // These pointers refer to the buffers inside env, which stays alive through posix_spawn.
        std::vector<char *> envp;
        for (QByteArray &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        const QByteArray file = path.toLocal8Bit();
        const QByteArray logFile = log.toLocal8Bit();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output is discarded; standard error is appended to the log, so two runs that
        // share one log both keep their lines.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, logFile.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        char *argv[] = {const_cast<char *>(file.constData()), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, file.constData(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        // Only spawned pids are kept, for TearDown to reap.
        if (rc == 0)
            children.push_back(pid);
        return rc == 0 ? pid : -1;
    }

    static bool exited(pid_t pid)
    {
        // Non-blocking: true once the child has ended, and that same call reaps it, which is why
        // the tests remove such a pid from children before TearDown waits again.
        return waitpid(pid, nullptr, WNOHANG) == pid;
    }

    QTemporaryDir dir;
    QByteArray original;
    QByteArray offered;
    testsupport::SigningKey key;
    QByteArray signature; // served at the offered file's address + ".sig" unless empty
    testsupport::ClosedPort closed;
    std::unique_ptr<testsupport::TestServer> server;
    QList<pid_t> children;
};

// Covers the whole chain: the started program checks, downloads, verifies and hands over to the
// updater copy, which puts the offered program at the old path and starts it, and then the
// leftovers are removed.
TEST_F(EndToEndTest, OldProgramIsReplacedByTheSignedOfferedOneWhichStarts)
{
    signature = key.sign(offered);
    const QString path = installProgram(QStringLiteral("app"));
    const QString folder = QFileInfo(path).absolutePath();
    const QString config = configFolder(QStringLiteral("config"), false);
    const QString log = dir.filePath(QStringLiteral("run.log"));
    const pid_t old = start(path, config, log);

    // Done when the path has the offered size, the updater copy and the state file are gone, and
    // something runs from the folder again.
    const bool updated = waitUntil([&] {
        return platform::fileSize(path) == offered.size() && !QFile::exists(folder + QStringLiteral("/zuziruzive.exe"))
               && !QFile::exists(folder + QStringLiteral("/ocrsjlist")) && !processesIn(folder).isEmpty();
    });
    ASSERT_TRUE(updated) << readAll(log).toStdString();
    EXPECT_EQ(readAll(path), offered);
    EXPECT_TRUE(QFileInfo(path).isExecutable());
    // The first process must end on its own.
    EXPECT_TRUE(waitUntil([&] { return exited(old); }));
    children.removeAll(old);

    // The process now running is the new program at the old path, not the updater copy.
    const QList<pid_t> running = processesIn(folder);
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(running[0])), QDir(folder).canonicalPath() + QStringLiteral("/molanocr"));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/zuziruzive")));
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/zuziruzive~1")));

    QList<QByteArray> lines;
    for (const QByteArray &request : server->requests())
        lines.push_back(testsupport::requestLine(request));
    // Exactly one version query, one HEAD, one GET and one signature fetch, in that order.
    EXPECT_EQ(lines, (QList<QByteArray>{"GET /soft/bdorcupdate/softupdate/softup.asp?bookid=qzpicocr&filever=1.0.2.0 HTTP/1.1",
                                        "HEAD /dl/new.exe HTTP/1.1", "GET /dl/new.exe HTTP/1.1",
                                        "GET /dl/new.exe.sig HTTP/1.1"}));
    // The check wrote a new stamp into this run's configuration.
    EXPECT_FALSE(readinifile(config + QStringLiteral("/varavaz/numini.ini"), QStringLiteral("qzsoftup"),
                             QStringLiteral("uptime"), {}).isEmpty());
    const QByteArray messages = readAll(log);
    EXPECT_FALSE(messages.contains("升级")) << messages.toStdString();
}

// The keeper runs from the program path for the whole update, so the updater cannot put the
// offered file there and writes replaceFailed to the updating instance's log.
TEST_F(EndToEndTest, OldProgramStillRunningLeavesTheFailureThatTheNextStartReports)
{
    signature = key.sign(offered);
    const QString path = installProgram(QStringLiteral("app"));
    const QString folder = QFileInfo(path).absolutePath();
    const QString stateFile = folder + QStringLiteral("/ocrsjlist");
    // A first instance that does not check stays open through the whole update.
    const QString quietConfig = configFolder(QStringLiteral("quiet"), true);
    const pid_t keeper = start(path, quietConfig, dir.filePath(QStringLiteral("keeper.log")));
    // The keeper must be running before the updating instance starts.
    ASSERT_TRUE(waitUntil([&] { return platform::isRunningExecutable(path); }));

    // A second instance checks, downloads and hands over; the updater then waits for the first.
    const QString updateLog = dir.filePath(QStringLiteral("update.log"));
    const pid_t updating = start(path, configFolder(QStringLiteral("config"), false), updateLog);
    ASSERT_TRUE(waitUntil([&] { return readAll(updateLog).contains(replaceFailed); })) << readAll(updateLog).toStdString();
    EXPECT_TRUE(waitUntil([&] { return exited(updating); }));
    children.removeAll(updating);
    // The updater copy must have stopped before its file and the state are inspected.
    EXPECT_TRUE(waitUntil([&] { return !platform::isRunningExecutable(folder + QStringLiteral("/zuziruzive.exe")); }));

    // The old program stays, the offered one stays under the updater's name, and the state file
    // keeps the finished-download state and both names for the next start to act on.
    EXPECT_EQ(readAll(path), original);
    EXPECT_EQ(readAll(folder + QStringLiteral("/zuziruzive.exe")), offered);
    const auto state = [&](const char *key) {
        return readinifile(stateFile, QStringLiteral("qzwsupsoft"), QString::fromUtf8(key), {});
    };
    EXPECT_EQ(state("zt"), QStringLiteral("下载完成"));
    EXPECT_EQ(state("oldsoftname"), path);
    EXPECT_EQ(state("sjsoftname"), folder + QStringLiteral("/zuziruzive.exe"));
    EXPECT_FALSE(state("启动").isEmpty());

    // Reaped here so that TearDown does not wait on it.
    kill(keeper, SIGKILL);
    waitpid(keeper, nullptr, 0);
    children.removeAll(keeper);

    // The next start of the old program reports the failed update and deletes nothing.
    const QString nextLog = dir.filePath(QStringLiteral("next.log"));
    // Uses the quiet configuration, so the report comes from the leftover state and not from a new
    // check.
    start(path, quietConfig, nextLog);
    EXPECT_TRUE(waitUntil([&] { return readAll(nextLog).contains(updateFailed); })) << readAll(nextLog).toStdString();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/zuziruzive.exe")));
    EXPECT_TRUE(QFile::exists(stateFile));
}

// The offered file's signature as a server may get it wrong.
enum class BadSignature { Missing, Truncated, OtherKey };

// Runs the update with a signature that is missing, cut short or made by another key.
class UnverifiedUpdateTest : public EndToEndTest, public testing::WithParamInterface<BadSignature> {};

TEST_P(UnverifiedUpdateTest, LeavesTheOldProgramRunningAndSaysSo)
{
    const testsupport::SigningKey other;
    // In the Missing case signature stays empty, so answer gives 404 for the .sig address.
    if (GetParam() == BadSignature::Truncated)
        signature = key.sign(offered).left(63);
    if (GetParam() == BadSignature::OtherKey)
        signature = other.sign(offered);
    const QString path = installProgram(QStringLiteral("app"));
    const QString folder = QFileInfo(path).absolutePath();
    const QString config = configFolder(QStringLiteral("config"), false);
    const QString log = dir.filePath(QStringLiteral("run.log"));
    const pid_t running = start(path, config, log);

    // The refusal must come after the signature fetch; the old program keeps running unchanged and
    // none of the update's files remain.
    ASSERT_TRUE(waitUntil([&] { return readAll(log).contains(notVerified); })) << readAll(log).toStdString();
    EXPECT_FALSE(exited(running)); // the old program runs on
    EXPECT_EQ(readAll(path), original);
    for (const char *name : {"zuziruzive", "zuziruzive~1", "zuziruzive.exe", "ocrsjlist"})
        EXPECT_FALSE(QFile::exists(folder + u'/' + QString::fromLatin1(name))) << name;
    // The stamp is still written, so a refused update does not retry at once.
    EXPECT_FALSE(readinifile(config + QStringLiteral("/varavaz/numini.ini"), QStringLiteral("qzsoftup"),
                             QStringLiteral("uptime"), {}).isEmpty()); // the next check waits its five days
    // Nothing more is requested after the refusal.
    EXPECT_EQ(testsupport::requestLine(server->requests().last()), "GET /dl/new.exe.sig HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(Signatures, UnverifiedUpdateTest,
                         testing::Values(BadSignature::Missing, BadSignature::Truncated, BadSignature::OtherKey));

TEST_F(EndToEndTest, UpdaterKilledWithTheNewProgramInPlaceLeavesACleanStart)
{
    signature = key.sign(offered);
    const QString path = installProgram(QStringLiteral("app"));
    const QString folder = QFileInfo(path).absolutePath();
    const QString stateFile = folder + QStringLiteral("/ocrsjlist");
    const QString updater = folder + QStringLiteral("/zuziruzive.exe");
    // Slow waits give the updater 1.5 s between putting the new program in place and cleaning up.
    const pid_t old = start(path, configFolder(QStringLiteral("config"), false), dir.filePath(QStringLiteral("update.log")), 3000);
    // The new program is in place while the state file still exists, so the updater has not yet
    // cleaned up.
    ASSERT_TRUE(waitUntil([&] { return platform::fileSize(path) == offered.size() && QFile::exists(stateFile); }));
    // Kills only the process running the updater copy, matched by its resolved exe path.
    for (pid_t pid : processesIn(folder))
        if (QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == QDir(folder).canonicalPath() + QStringLiteral("/zuziruzive.exe"))
            kill(pid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return !platform::isRunningExecutable(updater); }));
    ASSERT_TRUE(QFile::exists(stateFile)); // killed before it cleaned up
    ASSERT_TRUE(QFile::exists(updater));
    EXPECT_TRUE(waitUntil([&] { return exited(old); }));
    children.removeAll(old);

    const QString log = dir.filePath(QStringLiteral("next.log"));
    const pid_t next = start(path, configFolder(QStringLiteral("quiet"), true), log);
    // A start with no check due must itself remove the leftover state file and updater copy, and
    // must keep running afterwards.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(stateFile) && !QFile::exists(updater); }));
    EXPECT_TRUE(waitUntil([&] { return platform::isRunningExecutable(path); }));
    EXPECT_FALSE(exited(next));
    EXPECT_EQ(readAll(path), offered);
    // No partial copy beside the program remains either.
    EXPECT_FALSE(QFile::exists(platform::partialCopyPath(path)));
    // Neither failure message appears in the log.
    EXPECT_FALSE(readAll(log).contains("升级")) << readAll(log).toStdString();
}

} // namespace
