/*
 * Tests the update hand-over with a fake clock. replaceOldProgram copies the program at
 * files.executable over the program the state file names. startupLeftovers, run for the old
 * program at start, reports or removes what an update left behind. The fixture builds a temporary
 * directory holding the new program and an old program, and swaps the waits' sleep and message
 * pump for recorders, so tests compare the wait schedule without real delays. RunningProgram keeps
 * a file busy as a live executable for the cases where the target is still running. Parameterised
 * cases cover combinations of updater copy, state value and the program the state names.
 */
#include "tests/support/files.h"
#include "update/handover.h"

#include "settings/inifile.h"
#include "platform/files.h"
#include "update/checktime.h"
#include "update/download.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// A copy of sleep(1) under the given name, running until the object ends, so that the file is some
// process's executable.
class RunningProgram {
public:
    // Copies /bin/sleep to the path and spawns it with argument 60, so it lives at most a minute
    // on its own. If the spawn fails, pid_ becomes -1, which makes running() false and the
    // destructor skip the kill. The poll allows up to 3000 × 10 ms = 30 s for the exec to make the
    // file a running executable.
    explicit RunningProgram(const QString &path)
    {
        platform::copyFile(QStringLiteral("/bin/sleep"), path);
        platform::makeExecutable(path);
        const QByteArray file = path.toLocal8Bit();
        // argv[0] is the copied path itself, so the spawned process runs that file. The
        // const_casts only satisfy posix_spawn's char* array.
        char *argv[] = {const_cast<char *>(file.constData()), const_cast<char *>("60"), nullptr};
        if (posix_spawn(&pid_, file.constData(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
        // The exec completes shortly after the spawn returns; wait for it, bounded.
        for (int i = 0; i < 3000 && pid_ > 0 && !platform::isRunningExecutable(path); ++i)
            usleep(10000);
    }
    ~RunningProgram()
    {
        // SIGKILL ends the process at once, and waitpid reaps it. A local RunningProgram is
        // destroyed before the fixture's temporary directory.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

class HandoverTest : public testing::Test {
protected:
    // An ASSERT failure in SetUp stops the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // sleep records the requested milliseconds instead of waiting, so a test can expect a
        // schedule such as {500, 500}.
        waits.sleep = [this](int ms) { sleeps.push_back(ms); };
        waits.processMessages = [this] { ++messageRuns; };
        writeFile(files.executable, newProgram);
        writeFile(oldProgram, "old program");
    }

    // Every test writes its state keys into the one state file derived from the fixture's files.
    void writeState(const QString &key, const QString &value)
    {
        writeinifile(files.stateFile(), update::stateSection, key, value);
    }

    QTemporaryDir dir;
    // exepath keeps a trailing '/', because tests build paths by plain concatenation, as in
    // exepath + defaultMainName.
    update::UpdateFiles files{dir.filePath(QStringLiteral("zuziruzive.exe")), dir.path() + u'/',
                              QStringLiteral("zuziruzive")};
    // Members are initialised in declaration order, so dir must be declared before the members
    // that call dir.filePath.
    QString oldProgram = dir.filePath(QStringLiteral("molanocr"));
    // 6000 'n' bytes differ from "old program" in both size and content, so reading a file tells
    // which program is there.
    QByteArray newProgram = QByteArray(6000, 'n');
    update::Waits waits;
    std::vector<int> sleeps;
    int messageRuns = 0;
};

TEST_F(HandoverTest, UpdaterWithoutStateFileDoesNothing)
{
    // Without a state file the old program stays as it was, and no wait is recorded.
    EXPECT_EQ(update::replaceOldProgram(files, waits).outcome, update::Replacement::NoState);
    EXPECT_EQ(readFile(oldProgram), "old program");
    EXPECT_TRUE(sleeps.empty());
}

TEST_F(HandoverTest, UpdaterReplacesTheNamedProgramAndRemovesTheStateFile)
{
    writeState(QStringLiteral("zt"), update::stateDownloaded);
    writeState(QStringLiteral("oldsoftname"), oldProgram);
    const update::ReplacementResult result = update::replaceOldProgram(files, waits);
    EXPECT_EQ(result.outcome, update::Replacement::Replaced);
    EXPECT_EQ(result.oldProgram, oldProgram);
    EXPECT_EQ(readFile(oldProgram), newProgram);
    EXPECT_TRUE(QFileInfo(oldProgram).isExecutable());
    EXPECT_FALSE(platform::fileExists(files.stateFile()));
    // Two 500 ms waits come before the replacement.
    EXPECT_EQ(sleeps, (std::vector<int>{500, 500}));
    // Only the new program and the replaced old program remain, so the state file is gone as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary copy left beside it
}

// With no oldsoftname key, the target is exepath + defaultMainName.
TEST_F(HandoverTest, UpdaterFallsBackToTheDesignedProgramName)
{
    writeState(QStringLiteral("zt"), update::stateDownloaded);
    const update::ReplacementResult result = update::replaceOldProgram(files, waits);
    EXPECT_EQ(result.outcome, update::Replacement::Replaced);
    EXPECT_EQ(result.oldProgram, files.exepath + update::defaultMainName);
    EXPECT_EQ(readFile(result.oldProgram), newProgram);
}

TEST_F(HandoverTest, UpdaterGivesUpWhileTheOldProgramStillRunsAndLeavesItWhole)
{
    RunningProgram running(oldProgram);
    // If the spawn failed, the expectations below would pass or fail for the wrong reason, so the
    // test stops.
    ASSERT_TRUE(running.running());
    const QByteArray before = readFile(oldProgram);
    writeState(QStringLiteral("zt"), update::stateDownloaded);
    writeState(QStringLiteral("oldsoftname"), oldProgram);
    const QDateTime started = QDateTime::currentDateTime();

    // Because the old program stays a running executable, the replacement gives up after 20 waits
    // of 1000 ms, each paired with one message-processing run. The old file and the state file are
    // both kept.
    EXPECT_EQ(update::replaceOldProgram(files, waits).outcome, update::Replacement::StillRunning);
    EXPECT_EQ(sleeps, std::vector<int>(20, 1000));
    EXPECT_EQ(messageRuns, 20);
    EXPECT_EQ(readFile(oldProgram), before);
    EXPECT_TRUE(platform::fileExists(files.stateFile()));
    // On giving up, the current time is recorded under 启动. The test allows 2 s between that stamp
    // and the moment before the call.
    const QDateTime stamp = update::mystrtodatetime(
        readinifile(files.stateFile(), update::stateSection, QStringLiteral("启动"), {}), {});
    ASSERT_TRUE(stamp.isValid());
    EXPECT_LE(qAbs(stamp.secsTo(started)), 2);
}

TEST_F(HandoverTest, FailedCopyLeavesTheOldProgramInPlace)
{
    QFile::remove(files.executable); // nothing to copy from
    writeState(QStringLiteral("oldsoftname"), oldProgram);
    // The state has no zt value and the source file is missing. The outcome is CopyFailed, the old
    // program is unchanged, and the state file stays.
    EXPECT_EQ(update::replaceOldProgram(files, waits).outcome, update::Replacement::CopyFailed);
    EXPECT_EQ(readFile(oldProgram), "old program");
    EXPECT_TRUE(platform::fileExists(files.stateFile()));
}

// copyExists says whether the updater copy is present. zt is the state value written.
// oldIsThisProgram says whether oldsoftname names oldProgram or another path. copyRemains is the
// expected presence of the copy afterwards.
struct LeftoverCase {
    const char *name;
    bool copyExists;
    const char *zt; // nullptr: no state file
    bool oldIsThisProgram;
    update::Leftovers expected;
    bool copyRemains;
};

// gtest prints the case name instead of the struct's raw bytes.
void PrintTo(const LeftoverCase &c, std::ostream *os) { *os << c.name; }

class StartupLeftoversTest : public HandoverTest, public testing::WithParamInterface<LeftoverCase> {};

TEST_P(StartupLeftoversTest, ReportsOrCleansUp)
{
    const LeftoverCase &c = GetParam();
    // main is the old program as the running executable. It shares exepath and updataname with
    // files, so both resolve the same state file and updater copy.
    const update::UpdateFiles main{oldProgram, files.exepath, files.updataname};
    if (!c.copyExists)
        QFile::remove(files.updaterCopy());
    if (c.zt) {
        writeState(QStringLiteral("zt"), QString::fromUtf8(c.zt));
        writeState(QStringLiteral("oldsoftname"), c.oldIsThisProgram ? oldProgram : dir.filePath(QStringLiteral("other")));
    }
    // Per the table, only 下载完成 naming this program yields FailedUpdate, and that case keeps the
    // copy. A copy with no state file is Removed. Every other combination reports None. No case
    // sleeps, because no copy is running.
    EXPECT_EQ(update::startupLeftovers(main, waits), c.expected) << c.name;
    EXPECT_EQ(platform::fileExists(files.updaterCopy()), c.copyRemains) << c.name;
    EXPECT_TRUE(sleeps.empty()) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    States, StartupLeftoversTest,
    testing::Values(LeftoverCase{"nothing left", false, nullptr, false, update::Leftovers::None, false},
                    LeftoverCase{"finished updater copy", true, nullptr, false, update::Leftovers::Removed, false},
                    LeftoverCase{"failed update of this program", true, "下载完成", true,
                                 update::Leftovers::FailedUpdate, true},
                    LeftoverCase{"download never finished", true, "开始下载", true, update::Leftovers::None, true},
                    LeftoverCase{"update of another program", true, "下载完成", false, update::Leftovers::None, true},
                    LeftoverCase{"state file without a copy", false, "下载完成", true, update::Leftovers::None,
                                 false}));

TEST_F(HandoverTest, StartupRetriesWhileTheUpdaterCopyStillRuns)
{
    RunningProgram updater(files.updaterCopy());
    ASSERT_TRUE(updater.running());
    const update::UpdateFiles main{oldProgram, files.exepath, files.updataname};
    // A running updater copy is retried 10 times at 500 ms each, then reported as CopyRemains and
    // left in place.
    EXPECT_EQ(update::startupLeftovers(main, waits), update::Leftovers::CopyRemains);
    EXPECT_EQ(sleeps, std::vector<int>(10, 500));
    EXPECT_TRUE(platform::fileExists(files.updaterCopy()));
}

// The updater put the offered program in place and was killed before it removed the state file: the
// next start recognises the program by the size and hash recorded before the hand-over.
TEST_F(HandoverTest, StartAfterAnInterruptedUpdaterCleansUpOnlyWhenTheOfferedProgramIsInPlace)
{
    // Each case downloads again and calls takeDownload with a verifier that accepts anything. The
    // state file that creates is removed at the end of the iteration, so the cases do not share
    // state.
    const update::UpdateFiles main{oldProgram, files.exepath, files.updataname};
    const struct {
        const char *name;
        QByteArray atOldPath;
        update::Leftovers expected;
    } cases[] = {
        {"offered program in place", newProgram, update::Leftovers::Removed},
        {"old program still there", "old program", update::Leftovers::FailedUpdate},
        {"same size, other bytes", QByteArray(newProgram.size(), 'm'), update::Leftovers::FailedUpdate},
    };
    for (const auto &c : cases) {
        // The target is rewritten on each pass, since the signature tests show that takeDownload
        // leaves no download target behind.
        writeFile(main.downloadTarget(), newProgram);
        ASSERT_EQ(update::takeDownload(main, [](const QString &) { return true; }), update::Taken::Ready);
        writeState(QStringLiteral("zt"), update::stateDownloaded);
        writeFile(oldProgram, c.atOldPath);

        // Only a Removed outcome deletes both the state file and the updater copy. The other
        // outcomes keep both.
        const bool cleaned = c.expected == update::Leftovers::Removed;
        EXPECT_EQ(update::startupLeftovers(main, waits), c.expected) << c.name;
        EXPECT_EQ(platform::fileExists(main.stateFile()), !cleaned) << c.name;
        EXPECT_EQ(platform::fileExists(main.updaterCopy()), !cleaned) << c.name;
        // In every case the file at the old path is left as the test wrote it.
        EXPECT_EQ(readFile(oldProgram), c.atOldPath) << c.name;
        QFile::remove(main.stateFile());
    }
}

// A 100-byte partial copy at partialCopyPath(oldProgram) is deleted at start. The outcome is still
// None, and the old program is untouched.
TEST_F(HandoverTest, StartRemovesAPartialCopyLeftBesideTheProgram)
{
    const update::UpdateFiles main{oldProgram, files.exepath, files.updataname};
    QFile::remove(files.updaterCopy());
    writeFile(platform::partialCopyPath(oldProgram), newProgram.left(100));
    EXPECT_EQ(update::startupLeftovers(main, waits), update::Leftovers::None);
    EXPECT_FALSE(QFile::exists(platform::partialCopyPath(oldProgram)));
    EXPECT_EQ(readFile(oldProgram), "old program");
}

} // namespace
