// The Linux side of the platform: code pages, files, the running program.
#include "platform/atomicfile.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lines.h"
#include "platform/process.h"
#include "platform/textfile.h"
#include "tests/support/filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT in a void helper returns only from the helper, so a failed open or short write marks the
// test failed while the caller goes on.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// The error text writeAnsiFile raises, or empty when it wrote the file.
std::string writeError(const QString &path, const QString &text)
{
    // Only std::runtime_error is caught here; any other exception leaves the test.
    try {
        platform::writeAnsiFile(path, text);
        return {};
    } catch (const std::runtime_error &error) {
        return error.what();
    }
}

QStringList folderEntries(const QString &folder)
{
    // QDir::Hidden is needed so that leftovers whose names start with a dot are listed; sorting by
    // name makes whole-list comparisons exact.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Runs `check` in a child process and gives its result, the child's exit code. With
// `unprivileged`, a test that runs as root runs the check as user "nobody", so that folder
// permissions apply; -1 when there is no such user.
int runInChild(const std::function<int()> &check, bool unprivileged = false)
{
    // The nobody entry is looked up only when running as root with `unprivileged`; otherwise the
    // child keeps the current user and nobody stays null.
    const passwd *nobody = unprivileged && ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (unprivileged && ::geteuid() == 0 && !nobody)
        return -1;
    // Pending stdio output is flushed before fork, so the child starts with empty copies of the
    // buffers.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The child leaves only through _exit, skipping the test program's atexit handlers and static
    // destructors; exit code 100 means the switch to nobody failed.
    if (child == 0) {
        if (nobody && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            ::_exit(100);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives 200, which none of the checks here returns, so the test
    // fails instead of passing.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// Restores a locale variable when the test ends.
class ScopedEnv {
public:
    // Records whether the variable was set at all, so an unset variable is unset again rather than
    // left set to an empty value.
    explicit ScopedEnv(const char *name) : name(name), had(qEnvironmentVariableIsSet(name)), saved(qgetenv(name)) {}
    ~ScopedEnv()
    {
        if (had)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }

private:
    // Points at the caller's string, which must outlive this object; the string literals used here
    // do.
    const char *name;
    bool had;
    QByteArray saved;
};

TEST(CodePage, ConvertsThroughTheChosenCharacterSet)
{
    // setAnsiCodePage fixes the character set for the conversions; an empty name clears it, after
    // which ansiCodePage follows the locale variables.
    platform::setAnsiCodePage("GBK");
    EXPECT_EQ(platform::toAnsi(QStringLiteral("中文a")), QByteArray("\xD6\xD0\xCE\xC4" "a"));
    EXPECT_EQ(platform::fromAnsi("\xD6\xD0\xCE\xC4" "a"), QStringLiteral("中文a"));
    EXPECT_EQ(platform::toAnsi(QStringLiteral("a😀b")), QByteArray("a??b")); // one "?" per unconvertible unit
    // A byte that is not valid in GBK decodes to U+FFFD rather than being dropped.
    EXPECT_EQ(platform::fromAnsi("a\xFF"), QStringLiteral("a\uFFFD"));
    platform::setAnsiCodePage({});
    // LC_ALL "C" names no character set; the next check expects UTF-8 for it.
    qputenv("LC_ALL", "C");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("UTF-8")); // plain ASCII locales lose nothing
    qputenv("LC_ALL", "zh_CN.GB18030");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("GB18030"));
    qunsetenv("LC_ALL");
}

// A byte order mark decides the decoding and is not part of the text: UTF-8, UTF-16 little-endian
// and big-endian marks all give 中; bytes without a mark go through the ANSI code page, here GBK,
// where D6 D0 is 中.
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

// An unknown character set, whether from the locale or from setAnsiCodePage, falls back to UTF-8,
// so conversions pass UTF-8 bytes through unchanged.
TEST(CodePage, UnknownCharacterSetGivesUtf8NotNothing)
{
    // Puts LC_ALL back as it was before the test, set or unset, however the test ends.
    ScopedEnv all("LC_ALL");
    qputenv("LC_ALL", "en_US.BOGUS");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("UTF-8"));
    EXPECT_EQ(platform::toAnsi(QStringLiteral("中a")), QByteArray("\xE4\xB8\xAD" "a"));
    EXPECT_EQ(platform::fromAnsi("\xE4\xB8\xAD" "a"), QStringLiteral("中a"));
    platform::setAnsiCodePage("NO-SUCH-CHARSET");
    EXPECT_EQ(platform::ansiCodePage(), QByteArray("UTF-8"));
    // With no byte order mark, decodeText uses the UTF-8 fallback here.
    EXPECT_EQ(platform::decodeText("x\xE4\xB8\xAD"), QStringLiteral("x中"));
    platform::setAnsiCodePage({});
}

TEST(CodePage, TakesTheCodeSetOfTheInstalledLocale)
{
    // "zh_CN" names no character set: the locale's own definition says GB2312. The locale is
    // built into a folder of the test's own, which LOCPATH points at.
    QTemporaryDir locales;
    QProcess define;
    define.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("zh_CN"), QStringLiteral("-f"),
                                               QStringLiteral("GB2312"), locales.filePath(QStringLiteral("zh_CN"))});
    // An exit code of 0 or 1 is accepted as long as the locale folder exists; any other outcome,
    // including a timeout after two minutes, skips the test.
    if (!define.waitForFinished(120000) || define.exitCode() > 1 || !QFileInfo(locales.filePath(QStringLiteral("zh_CN"))).isDir())
        GTEST_SKIP() << "localedef cannot build zh_CN here (Debian package locales)";
    // In a child: the C library keeps a little memory for every locale looked up through
    // LOCPATH, which the leak checker of a sanitizer build would count against the test.
    const int result = runInChild([&] {
        // These variables change only in the child process, so the parent test process keeps its
        // own environment.
        qputenv("LOCPATH", QFile::encodeName(locales.path()));
        // LC_ALL and LC_CTYPE take precedence over LANG, so both are cleared for LANG to decide
        // the code set.
        qunsetenv("LC_ALL");
        qunsetenv("LC_CTYPE");
        qputenv("LANG", "zh_CN");
        // Each step returns its own nonzero code, so the failing step shows in the parent's
        // EXPECT_EQ.
        if (platform::ansiCodePage() != "GB2312")
            return 1;
        if (platform::toAnsi(QStringLiteral("中")) != "\xD6\xD0")
            return 2;
        qputenv("LC_CTYPE", "zh_CN.GBK"); // not built here: the name it gives counts
        return platform::ansiCodePage() == "GBK" ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
}

TEST(Files, FollowTheProgramsFileRules)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a"));
    EXPECT_FALSE(platform::fileExists(file));
    EXPECT_FALSE(platform::fileExists(dir.path())); // a folder is no file
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(platform::fileExists(file));
    // A newly created empty file has size 0.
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
    // With the target deleted, the same move now succeeds.
    EXPECT_TRUE(platform::moveFile(file, other));
    EXPECT_TRUE(platform::makeFolders(dir.filePath(QStringLiteral("x/y/z"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("x/y/z"))).isDir());
    // A file in the temporary folder is expected to count as on a fixed drive.
    EXPECT_TRUE(platform::isFixedDrive(other));
}

// The test as an ordinary user: root may create files anywhere, so as root it runs in a child process
// that has given up root (nobody). Returns the test's answer.
bool asOrdinaryUser(const std::function<bool()> &test)
{
    // Without root, folder permissions already apply, so the test runs in this process.
    if (geteuid() != 0)
        return test();
    const pid_t child = fork();
    if (child == 0) {
        // Groups are dropped first, then the group id, then the user id: once setuid gives up
        // root, the other two calls would be refused.
        const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
        // The exit code carries the answer: 1 for true, 0 for false, 2 when root could not be
        // given up.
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
    // 0755 on the parent lets the unprivileged child reach both folders inside it.
    ASSERT_EQ(chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    ASSERT_EQ(chmod(open.toLocal8Bit().constData(), 0777), 0);
    ASSERT_EQ(chmod(closed.toLocal8Bit().constData(), 0555), 0); // the usual root-owned install
    // open is writable by everyone; closed has no write bit for anyone, and a folder that does not
    // exist must also count as not writable.
    EXPECT_TRUE(asOrdinaryUser([&] { return platform::canCreateFileIn(open); }));
    EXPECT_FALSE(asOrdinaryUser([&] { return platform::canCreateFileIn(closed); }));
    EXPECT_FALSE(asOrdinaryUser([&] { return platform::canCreateFileIn(dir.filePath(QStringLiteral("missing"))); }));
    EXPECT_TRUE(QDir(open).entryList(QDir::Files | QDir::Hidden).isEmpty()); // the probe leaves nothing
}

TEST(Files, ARunningProgramCannotBeDeleted)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("sleeper"));
    // A private copy of sleep is run, so the test can try to delete a program that is running.
    ASSERT_TRUE(platform::copyFile(QStringLiteral("/bin/sleep"), program));
    QProcess running;
    running.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    EXPECT_TRUE(platform::isRunningExecutable(program));
    // While the process runs, deleteFile refuses and the file stays; after kill and wait the same
    // call succeeds.
    EXPECT_FALSE(platform::deleteFile(program));
    EXPECT_TRUE(QFile::exists(program));
    running.kill();
    running.waitForFinished();
    EXPECT_TRUE(platform::deleteFile(program));
}

TEST(ReplaceFile, ReplacesTheFileWholeAndKeepsItsMode)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.txt"));
    // An empty error text means writeAnsiFile wrote the file.
    EXPECT_EQ(writeError(file, QStringLiteral("one")), "");
    EXPECT_EQ(readAll(file), "one");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0640), 0);
    EXPECT_EQ(writeError(file, QStringLiteral("two, longer")), "");
    EXPECT_EQ(readAll(file), "two, longer");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    // Only the permission bits are compared; the second write must keep the 0640 set between the
    // two writes.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // a.txt is the only entry, so no temporary file is left behind.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("a.txt")});

    // Through a symbolic link (a settings file kept elsewhere): the link stays, its file changes.
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    ASSERT_TRUE(QFile::link(file, link));
    EXPECT_EQ(writeError(link, QStringLiteral("three")), "");
    // The link must still be a link: the write went to its target instead of replacing it with a
    // regular file.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(file), "three");
}

TEST(ReplaceFile, RemovesOnlyItsOwnLeftovers)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("合集.txt"));
    // Leftovers have exactly the form dot, full file name, ".writing-", then six letters or
    // digits; only these two are expected to be removed.
    const QStringList leftovers = {QStringLiteral(".合集.txt.writing-Ab12Zq"), QStringLiteral(".合集.txt.writing-zzzzzz")};
    // The user's own files: backups, dated copies, and names that only look like temporary ones.
    const QStringList others = {QStringLiteral("合集.txt.240101"),          QStringLiteral("合集.txt.backup"),
                                QStringLiteral("合集.txt.Ab12Zq"),          QStringLiteral("合集.txt.bak"),
                                QStringLiteral(".合集.txt.writing-Ab12Z"),  QStringLiteral(".合集.txt.writing-Ab12Zq7"),
                                QStringLiteral(".合集.txt.writing-Ab-2Zq"), QStringLiteral("合集.txt.writing-Ab12Zq"),
                                QStringLiteral(".b.txt.writing-Ab12Zq"),    QStringLiteral(".x合集.txt.writing-Ab12Zq"),
                                QStringLiteral("a.jpg.txt.backup"),         QStringLiteral("合集.txt")};
    // Every name gets the content "old", so a file wrongly removed or rewritten shows up.
    for (const QString &name : leftovers + others)
        writeBytes(dir.filePath(name), "old");
    // A folder with a leftover's name is expected to stay.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral(".合集.txt.writing-Folder")));
    // Another writer at work right now holds its temporary file locked.
    const QString locked = dir.filePath(QStringLiteral(".合集.txt.writing-Locked"));
    writeBytes(locked, "");
    const int busy = ::open(QFile::encodeName(locked).constData(), O_RDONLY);
    ASSERT_GE(busy, 0);
    // An exclusive flock held on the file marks a writer still at work; the cleanup must leave
    // that file alone.
    ASSERT_EQ(::flock(busy, LOCK_EX), 0);

    // Writing 合集.txt clears its own leftovers; writing a.jpg.txt must not touch a.jpg.txt.backup
    // or the 合集 names.
    EXPECT_EQ(writeError(file, QStringLiteral("new")), "");
    EXPECT_EQ(writeError(dir.filePath(QStringLiteral("a.jpg.txt")), QStringLiteral("new")), "");
    ::close(busy);
    // Expected: every one of the others (合集.txt among them), the leftover-named folder, the locked
    // file and the new a.jpg.txt.
    QStringList expected = others;
    expected << QStringLiteral(".合集.txt.writing-Folder") << QStringLiteral(".合集.txt.writing-Locked")
             << QStringLiteral("a.jpg.txt");
    expected.sort();
    QStringList found = folderEntries(dir.path());
    found.sort();
    EXPECT_EQ(found, expected);
    EXPECT_EQ(readAll(file), "new");
    // A backup with a similar name keeps its old content.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("合集.txt.240101"))), "old");
}

TEST(ReplaceFile, TemporaryNamesOfLongFileNamesStillFit)
{
    QTemporaryDir dir;
    const QString name = QString(80, u'长') + QStringLiteral(".jpg.txt"); // 248 bytes in UTF-8
    const QString file = dir.filePath(name);
    EXPECT_EQ(writeError(file, QStringLiteral("text")), "");
    EXPECT_EQ(readAll(file), "text");
    const std::string encoded = QFile::encodeName(name).toStdString();
    // Worked example: the name is 80 × 3 + 8 = 248 bytes. The leftover keeps its first 255 − 16 =
    // 239 bytes, so dot, cut name and ".writing-Ab12Zq" (15 bytes) make 255. The cut ends inside
    // the 80th 长, so the match works on bytes, not characters.
    const std::string leftover = "." + encoded.substr(0, 255 - 16) + ".writing-Ab12Zq";
    EXPECT_TRUE(platform::isTemporaryName(leftover, encoded));
    // A name without the leading dot and ".writing-" is not a temporary name, even with a
    // six-character suffix.
    EXPECT_FALSE(platform::isTemporaryName(encoded + ".Ab12Zq", encoded));
    EXPECT_EQ(folderEntries(dir.path()), QStringList{name});
}

// A root run in a shared, sticky folder must not write through a link another user put there.
TEST(ReplaceFile, DoesNotFollowAnotherUsersLinkInASharedFolder)
{
    const passwd *nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and a user nobody";
    QTemporaryDir dir;
    const QString secret = dir.filePath(QStringLiteral("secret"));
    writeBytes(secret, "root only");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkdir(shared));
    // 01777 makes shared writable by everyone, with the sticky bit set, as a shared temporary
    // folder is.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString planted = shared + QStringLiteral("/a.jpg.txt");
    ASSERT_TRUE(QFile::link(secret, planted));
    // lchown changes the owner of the link itself, leaving secret owned by root.
    ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), nobody->pw_uid, nobody->pw_gid), 0);

    // The write is refused with "Permission denied", secret keeps its text and the planted link
    // stays a link.
    EXPECT_EQ(writeError(planted, QStringLiteral("chosen by the picture's owner")),
              "Cannot create file \"" + planted.toStdString() + "\". Permission denied");
    EXPECT_EQ(readAll(secret), "root only");
    EXPECT_TRUE(QFileInfo(planted).isSymLink());

    // Our own link in the same folder, and another user's link in a folder only we may write, are followed.
    const QString own = shared + QStringLiteral("/own.txt");
    ASSERT_TRUE(QFile::link(secret, own));
    // A link owned by the writing user is followed even in the sticky folder.
    EXPECT_EQ(writeError(own, QStringLiteral("ours")), "");
    EXPECT_EQ(readAll(secret), "ours");
    const QString privateLink = dir.filePath(QStringLiteral("private.txt"));
    ASSERT_TRUE(QFile::link(secret, privateLink));
    ASSERT_EQ(::lchown(QFile::encodeName(privateLink).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    // 0700 leaves dir writable only by root, so the link nobody owns there is followed.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
    EXPECT_EQ(writeError(privateLink, QStringLiteral("private")), "");
    EXPECT_EQ(readAll(secret), "private");
}

TEST(ReplaceFile, AFailedWriteKeepsTheOldFileAndSaysWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page1.jpg.txt"));
    writeBytes(file, "seventeen bytes\r\n");

    // A limit on the file size makes the write itself fail, as a full disk would.
    const std::string error = [&] {
        // The limit holds only inside this lambda, so later writes are unlimited; 5000 characters
        // exceed its 1024 bytes.
        const testsupport::FileSizeLimit limit(1024);
        return writeError(file, QString(5000, u'x'));
    }();
    // The message ends with the system's text for the error that stopped the write.
    EXPECT_EQ(error, "Cannot create file \"" + file.toStdString() + "\". File too large");
    EXPECT_EQ(readAll(file), "seventeen bytes\r\n");
    // The failed attempt leaves no temporary file beside the old one.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("page1.jpg.txt")});

    // A folder standing where the file should be, and a folder that is not there.
    const QString folder = dir.filePath(QStringLiteral("qzdocstoken.dat"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qzdocstoken.dat")));
    // A folder at the target path is reported with "Is a directory", a missing parent folder with
    // "No such file or directory".
    EXPECT_EQ(writeError(folder, QStringLiteral("token=x")),
              "Cannot create file \"" + folder.toStdString() + "\". Is a directory");
    const QString nowhere = dir.filePath(QStringLiteral("missing/a.txt"));
    EXPECT_EQ(writeError(nowhere, QStringLiteral("x")),
              "Cannot create file \"" + nowhere.toStdString() + "\". No such file or directory");
}

TEST(ReplaceFile, AFullFileSystemKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QByteArray mountPoint = QFile::encodeName(dir.path());
    // Mounting needs privileges; without them the test is skipped. The tmpfs is limited to 64 KiB
    // so that it can be filled.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const QString file = dir.filePath(QStringLiteral("page1.jpg.txt"));
    writeBytes(file, "seventeen bytes\r\n");
    {
        const int filler = ::open((mountPoint + "/filler").constData(), O_WRONLY | O_CREAT, 0644);
        const QByteArray block(4096, 'f');
        // Writes 4 KiB blocks until write fails, which must happen because the device is full.
        while (filler >= 0 && ::write(filler, block.constData(), size_t(block.size())) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(filler);
    }
    EXPECT_EQ(writeError(file, QStringLiteral("the new text")),
              "Cannot create file \"" + file.toStdString() + "\". No space left on device");
    EXPECT_EQ(readAll(file), "seventeen bytes\r\n");
    QStringList entries = folderEntries(dir.path());
    // Entries are sorted by name, so filler comes before page1.jpg.txt.
    EXPECT_EQ(entries, (QStringList{QStringLiteral("filler"), QStringLiteral("page1.jpg.txt")}));

    ::unlink((mountPoint + "/filler").constData());
    // With the filler removed there is room again, and the same write succeeds.
    EXPECT_EQ(writeError(file, QStringLiteral("the new text")), "");
    EXPECT_EQ(readAll(file), "the new text");
    // MNT_DETACH unmounts lazily, so the unmount succeeds even if something still uses the mount.
    EXPECT_EQ(::umount2(mountPoint.constData(), MNT_DETACH), 0);
}

TEST(ReplaceFile, RewritesInPlaceWhereTheFolderAllowsNoNewFile)
{
    // A writable token cache in an install folder that its user may not change.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qzdocstoken.dat"));
    writeBytes(file, "old token");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    // The file is writable by everyone, but the folder, at 0555, lets no one create files in it,
    // so replaceFile cannot make a new file there.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    // Runs as nobody when the test is root, because root would ignore the folder's mode.
    const int result = runInChild([&] {
        if (!platform::replaceFile(file, "new token, longer"))
            return 1;
        if (readAll(file) != "new token, longer")
            return 2;
        // A write that fails half-way puts the old content back.
        const testsupport::FileSizeLimit limit(20);
        QString reason;
        // 100 bytes against a 20-byte limit: replaceFile must return false and give "File too
        // large" as the reason.
        if (platform::replaceFile(file, QByteArray(100, 'x'), &reason) || reason != QStringLiteral("File too large"))
            return 3;
        return readAll(file) == "new token, longer" ? 0 : 4;
    }, true);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    // -1 comes from runInChild when running as root with no nobody user.
    if (result == -1)
        GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(result, 0);
    // Both replacements leave the file as the folder's only entry.
    EXPECT_EQ(folderEntries(dir.path()), QStringList{QStringLiteral("qzdocstoken.dat")});
}

TEST(Process, KnowsItsOwnPathAndCommandLine)
{
    EXPECT_TRUE(platform::executablePath().endsWith(QStringLiteral("/platform_test")));
    EXPECT_TRUE(platform::commandLine().contains(QStringLiteral("platform_test")));
    // XDG_CONFIG_HOME wins when set; when it is unset the folder is .config in the home folder.
    qputenv("XDG_CONFIG_HOME", "/tmp/config-home");
    EXPECT_EQ(platform::roamingAppDataFolder(), QStringLiteral("/tmp/config-home"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::roamingAppDataFolder(), QDir::homePath() + QStringLiteral("/.config"));
}

} // namespace
