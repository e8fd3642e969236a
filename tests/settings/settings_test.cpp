// Settings files: the profile rules for reading and writing, in the ANSI code page and in UTF-16LE.
#include "settings/inifile.h"
#include "platform/codepage.h"
#include "tests/support/files.h"
#include "tests/support/filesizelimit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using testsupport::readFile;
using testsupport::writeFile;

// Puts the UTF-16LE byte-order mark first, then copies the string's UTF-16 code units as raw bytes
// in host order, so "[a]" becomes FF FE 5B 00 61 00 5D 00 on a little-endian host.
QByteArray utf16le(const QString &text)
{
    return QByteArray("\xFF\xFE", 2) + QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// Each test gets a fresh temporary folder for its files. TearDown clears the ANSI code page so
// that a test which sets one does not carry it into the next.
class SettingsFile : public ::testing::Test {
protected:
    void TearDown() override { platform::setAnsiCodePage({}); }
    QString path(const QString &name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// content is the file's raw bytes; expected is what readinifile returns for section and key, with
// "default" as the fallback.
struct ReadCase {
    const char *name;
    QByteArray content;
    const char *section;
    const char *key;
    QString expected;
};

TEST_F(SettingsFile, ReadsValuesByTheProfileRules)
{
    // 3000 characters, more than the 2047 the reader keeps, so the last case checks the cut.
    const QString longValue(3000, u'x');
    // Section and key names match without case, blanks around key and value are dropped, and one
    // matching pair of quotes is stripped. The first '=' splits, and LF and CRLF both end lines. A
    // key found only under another section, a missing section, or unparsable bytes all give the
    // default.
    const ReadCase cases[] = {
        {"plain", "[ocr]\r\nAPIKey=abc\r\n", "ocr", "APIKey", "abc"},
        {"names without case", "[OCR]\r\napikey=abc\r\n", "Ocr", "APIKEY", "abc"},
        {"blanks around", "[ocr]\r\n  APIKey  =   a b c   \r\n", "ocr", "APIKey", "a b c"},
        {"double quotes", "[ocr]\r\nAPIKey=\" spaced \"\r\n", "ocr", "APIKey", " spaced "},
        {"single quotes", "[ocr]\r\nAPIKey='x'\r\n", "ocr", "APIKey", "x"},
        {"unmatched quote kept", "[ocr]\r\nAPIKey=\"x\r\n", "ocr", "APIKey", "\"x"},
        {"first equals splits", "[ocr]\r\nAPIKey=a=b\r\n", "ocr", "APIKey", "a=b"},
        {"empty value", "[ocr]\r\nAPIKey=\r\n", "ocr", "APIKey", ""},
        {"LF lines, no final break", "[a]\nk=1\n[ocr]\nAPIKey=z", "ocr", "APIKey", "z"},
        {"key of another section", "[a]\r\nAPIKey=1\r\n[ocr]\r\nother=2\r\n", "ocr", "APIKey", "default"},
        {"missing section", "[a]\r\nAPIKey=1\r\n", "ocr", "APIKey", "default"},
        {"garbage", QByteArray("\x00\x01\xFF[[[==\n]]", 11), "ocr", "APIKey", "default"},
        {"2047-character cut", "[ocr]\r\nAPIKey=" + longValue.toLatin1() + "\r\n", "ocr", "APIKey", longValue.left(2047)},
    };
    // The same file is overwritten for each case, so no case sees another's content.
    for (const ReadCase &c : cases) {
        const QString file = path(QStringLiteral("read.ini"));
        writeFile(file, c.content);
        EXPECT_EQ(readinifile(file, QString::fromLatin1(c.section), QString::fromLatin1(c.key), QStringLiteral("default")),
                  c.expected)
            << c.name;
    }
}

// Reading must not create the missing file, and a folder passed as the path also gives the
// default.
TEST_F(SettingsFile, MissingFileOrFolderGivesTheDefaultAndCreatesNothing)
{
    const QString missing = path(QStringLiteral("none.ini"));
    EXPECT_EQ(readinifile(missing, QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_EQ(readinifile(dir.path(), QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("d")), QStringLiteral("d"));
}

// X matches x in [a] without case, so both the name and the value are replaced in place. A new key
// goes after the section's last key and before its blank line. The unknown section [c] is appended
// at the end of the file, and writing its key a second time replaces the value rather than adding
// a second line.
TEST_F(SettingsFile, WritesInPlaceAtSectionEndAndAtFileEnd)
{
    const QString file = path(QStringLiteral("write.ini"));
    writeFile(file, "[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
    writeinifile(file, QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("10"));
    writeinifile(file, QStringLiteral("a"), QStringLiteral("new"), QStringLiteral("n"));
    writeinifile(file, QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("v"));
    writeinifile(file, QStringLiteral("c"), QStringLiteral("k"), QStringLiteral("second"));
    EXPECT_EQ(readFile(file), QByteArray("[a]\r\nX=10\r\ny=2\r\nnew=n\r\n\r\n[b]\r\nz=3\r\n[c]\r\nk=second\r\n"));
}

// Missing folders on the path are created. An empty path, or a bare name with no folder, writes
// nothing; the process id keeps the bare name distinct between runs.
TEST_F(SettingsFile, WriteCreatesFoldersAndIgnoresPathsItCannotUse)
{
    const QString deep = path(QStringLiteral("one/two/three.ini"));
    writeinifile(deep, QStringLiteral("qzsoftup"), QStringLiteral("uptime"), QStringLiteral("2019-04-25 15:04:05"));
    EXPECT_EQ(readFile(deep), QByteArray("[qzsoftup]\r\nuptime=2019-04-25 15:04:05\r\n"));

    writeinifile(QString(), QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    const QString bare = QStringLiteral("bare-name-%1.ini").arg(QCoreApplication::applicationPid());
    writeinifile(bare, QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_FALSE(QFile::exists(bare));

    // A folder part that is a file cannot be created: nothing is written and nothing fails.
    const QString plainFile = path(QStringLiteral("plain"));
    writeFile(plainFile, "x");
    writeinifile(plainFile + QStringLiteral("/inner.ini"), QStringLiteral("s"), QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(readFile(plainFile), QByteArray("x"));
}

// With a code page set, the value is stored in that code page's bytes rather than UTF-8, and
// reading it back with upper-case names returns the same text.
TEST_F(SettingsFile, AnsiCodePageFilesHoldChineseText)
{
    platform::setAnsiCodePage("GBK");
    const QString file = path(QStringLiteral("gbk.ini"));
    writeinifile(file, QStringLiteral("qzwsupsoft"), QStringLiteral("zt"), QStringLiteral("下载完成"));
    const QByteArray gbk = QByteArray("[qzwsupsoft]\r\nzt=\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9\r\n");
    EXPECT_EQ(readFile(file), gbk);
    EXPECT_EQ(readinifile(file, QStringLiteral("QZWSUPSOFT"), QStringLiteral("ZT"), {}), QStringLiteral("下载完成"));
}

// A rewrite must keep every other section byte for byte.
TEST_F(SettingsFile, NoWriteEmptiesAFile)
{
    const QString file = path(QStringLiteral("numini.ini"));
    const QByteArray old = "[qzsoftup]\r\nuptime=2019-04-25 15:04:05\r\n[other]\r\nname=\xE4\xB8\xAD\r\n";
    writeFile(file, old);

    // A locale whose character set iconv does not know reads and writes as UTF-8.
    const QByteArray savedLocale = qgetenv("LC_ALL");
    // An unknown charset forces the UTF-8 fallback for both the read and the write. The old LC_ALL
    // is put back before the check, so later tests run under the original locale.
    qputenv("LC_ALL", "en_US.BOGUS");
    EXPECT_EQ(readinifile(file, QStringLiteral("other"), QStringLiteral("name"), {}), QStringLiteral("中"));
    writeinifile(file, QStringLiteral("qzsoftup"), QStringLiteral("uptime"), QStringLiteral("2026-12-12 22:00:00"));
    qputenv("LC_ALL", savedLocale);
    const QByteArray updated = "[qzsoftup]\r\nuptime=2026-12-12 22:00:00\r\n[other]\r\nname=\xE4\xB8\xAD\r\n";
    EXPECT_EQ(readFile(file), updated);

    // A write that fails (here: over the file size limit) is silent and leaves the file whole.
    {
        // 64 bytes is less than the file's size plus the 200-character value, so the write fails.
        // The scope lifts the limit before the file is read back.
        const testsupport::FileSizeLimit limit(64);
        writeinifile(file, QStringLiteral("other"), QStringLiteral("long"), QString(200, u'x'));
    }
    EXPECT_EQ(readFile(file), updated);
    // Only the one file remains, hidden ones included, so a failed write leaves no extra file
    // behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("numini.ini")});
}

// A file that starts with the UTF-16LE mark is read as UTF-16 and rewritten in it, with the new
// key added after the section's last key.
TEST_F(SettingsFile, Utf16FilesAreReadAndUpdatedAsUtf16)
{
    const QString file = path(QStringLiteral("wide.ini"));
    writeFile(file, utf16le(QStringLiteral("[ocr]\r\nAPIKey=甲\r\n")));
    EXPECT_EQ(readinifile(file, QStringLiteral("ocr"), QStringLiteral("APIKey"), {}), QStringLiteral("甲"));
    writeinifile(file, QStringLiteral("ocr"), QStringLiteral("SecretKey"), QStringLiteral("乙"));
    EXPECT_EQ(readFile(file), utf16le(QStringLiteral("[ocr]\r\nAPIKey=甲\r\nSecretKey=乙\r\n")));
}

} // namespace

namespace {

// The same rules on bytes, as the fuzzer drives them.
TEST(SettingsBytes, ParseChangeAndSerialise)
{
    // The input mixes a UTF-8 byte-order mark, a lone CR, an LF and CRLF. Serialising drops the
    // mark and ends every line with CRLF, the quotes and spaces stay in the stored line, and
    // iniValue still strips them.
    IniText ini = parseIni("\xEF\xBB\xBF[Server]\rocr = 'h:1' \n\r\n[ocr]\r\nAPIKey=k");
    EXPECT_FALSE(ini.utf16);
    EXPECT_EQ(iniValue(ini, QStringLiteral("server"), QStringLiteral("OCR"), {}), QStringLiteral("h:1"));
    EXPECT_EQ(iniValue(ini, QStringLiteral("ocr"), QStringLiteral("missing"), QStringLiteral("d")), QStringLiteral("d"));
    setIniValue(ini, QStringLiteral("server"), QStringLiteral("api"), QStringLiteral("x"));
    setIniValue(ini, QStringLiteral("new"), QStringLiteral("k"), QStringLiteral("v"));
    // The new key in [Server] lands after its last key and before the blank line; the new section
    // goes at the end.
    EXPECT_EQ(serializeIni(ini), QByteArray("[Server]\r\nocr = 'h:1' \r\napi=x\r\n\r\n[ocr]\r\nAPIKey=k\r\n[new]\r\nk=v\r\n"));

    // A text holding only a line break yields no lines.
    EXPECT_TRUE(parseIni("\r\n").lines.isEmpty());
    const IniText wide = parseIni(utf16le(QStringLiteral("[a]\r\nb=中")));
    // The utf16 flag keeps the output in UTF-16LE, and a final CRLF is added after the last line.
    EXPECT_TRUE(wide.utf16);
    EXPECT_EQ(serializeIni(wide), utf16le(QStringLiteral("[a]\r\nb=中\r\n")));
}

} // namespace
