/*
 * Table tests for evaluateReply, which splits a reply of "!=!key!=!value" pairs and decides from
 * softpath, and from the writable flag passed as fixedDrive, whether to download, show a notice or
 * do nothing. Also tests offeredFileType, the lowercased file type taken from the end of an
 * address.
 */
#include "update/reply.h"

#include <gtest/gtest.h>

namespace {

using Outcome = update::ReplyDecision::Outcome;

// The defaults (empty strings, false) are the values a decision must report for fields a case does
// not set, so short cases still check them.
struct ReplyCase {
    const char *name;
    const char *reply;
    bool fixedDrive;
    Outcome outcome;
    const char *downloadAddress = "";
    bool prompt = false;
    const char *promptAddress = "";
    bool forced = false;
    const char *forcedAddress = "";
};

void PrintTo(const ReplyCase &c, std::ostream *os) { *os << c.name; }

class ReplyTest : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, DecidesWhatTheOfferAsksFor)
{
    const ReplyCase &c = GetParam();
    // All six fields are compared, so each case also asserts which ones stay empty.
    const update::ReplyDecision d = update::evaluateReply(QString::fromUtf8(c.reply), c.fixedDrive);
    EXPECT_EQ(d.outcome, c.outcome) << c.name;
    EXPECT_EQ(d.downloadAddress, QString::fromUtf8(c.downloadAddress)) << c.name;
    EXPECT_EQ(d.prompt, c.prompt) << c.name;
    EXPECT_EQ(d.promptAddress, QString::fromUtf8(c.promptAddress)) << c.name;
    EXPECT_EQ(d.forced, c.forced) << c.name;
    EXPECT_EQ(d.forcedAddress, QString::fromUtf8(c.forcedAddress)) << c.name;
}

// A missing or empty softpath means NoUpdate. A false flag means NotWritable before anything else
// is checked. A trailing blank is dropped from the download address, but a trailing line break
// makes the type unknown. exe, rar and zip download in any case. 提示 sets prompt with the rest as
// promptAddress, and 强制 sets forced with the rest as forcedAddress. The later cases show that 强制提示
// is forced only, and that 提示强制… keeps 强制 inside promptAddress.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    testing::Values(
        ReplyCase{"empty body", "", true, Outcome::NoUpdate},
        ReplyCase{"no softpath", "!=!bookver!=!1.0.3.0", true, Outcome::NoUpdate},
        ReplyCase{"empty softpath", "!=!softpath!=!!=!bookver!=!1.0.3.0", true, Outcome::NoUpdate},
        ReplyCase{"NEW.EXE", "!=!softpath!=!http://h/dir/NEW.EXE!=!bookver!=!1.0.3.0", true, Outcome::Download,
                  "http://h/dir/NEW.EXE"},
        ReplyCase{"trailing blank", "!=!softpath!=!http://h/dir/NEW.EXE ", true, Outcome::Download,
                  "http://h/dir/NEW.EXE"},
        ReplyCase{"trailing line break", "!=!softpath!=!http://h/dir/NEW.EXE\r\n", true, Outcome::Unknown},
        ReplyCase{"rar", "!=!softpath!=!h/new.rar", true, Outcome::Download, "h/new.rar"},
        ReplyCase{"zip", "!=!softpath!=!http://h/new.Zip", true, Outcome::Download, "http://h/new.Zip"},
        ReplyCase{"offer on a read-only drive", "!=!softpath!=!http://h/new.exe", false, Outcome::NotWritable},
        ReplyCase{"notice on a read-only drive", "!=!softpath!=!提示", false, Outcome::NotWritable},
        ReplyCase{"prompt alone", "!=!softpath!=!提示", true, Outcome::Notice, "", true},
        ReplyCase{"prompt with address", "!=!softpath!=!提示http://h/news", true, Outcome::Notice, "", true,
                  "http://h/news"},
        ReplyCase{"forced with address", "!=!softpath!=!强制http://h/get", true, Outcome::Notice, "", false, "",
                  true, "http://h/get"},
        ReplyCase{"prompt then forced", "!=!softpath!=!提示强制http://h/get", true, Outcome::Notice, "", true,
                  "强制http://h/get", true, "http://h/get"},
        ReplyCase{"forced is not a prompt", "!=!softpath!=!强制提示", true, Outcome::Notice, "", false, "", true,
                  "提示"},
        ReplyCase{"unknown value", "!=!softpath!=!http://h/readme.txt", true, Outcome::Unknown}));

TEST(ReplyTest, KeepsTheValuesAsReceived)
{
    // softpath keeps its trailing blank and bookver is read regardless of key order, unlike the
    // trimmed download address.
    const auto d = update::evaluateReply(QStringLiteral("!=!bookver!=!1.0.3.0!=!softpath!=!h/a.exe "), true);
    EXPECT_EQ(d.softpath, QStringLiteral("h/a.exe "));
    EXPECT_EQ(d.bookver, QStringLiteral("1.0.3.0"));
}

TEST(OfferedFileTypeTest, LowercasesAndTrims)
{
    // Trailing blanks are dropped before the type is taken, but a trailing \r\n is not, so that
    // address yields "e" rather than "exe". A short value such as "ab" comes back whole.
    EXPECT_EQ(update::offeredFileType(QStringLiteral("x/A.EXE")), QStringLiteral("exe"));
    EXPECT_EQ(update::offeredFileType(QStringLiteral("x/A.EXE  ")), QStringLiteral("exe"));
    EXPECT_EQ(update::offeredFileType(QStringLiteral("x/A.EXE\r\n")), QStringLiteral("e"));
    EXPECT_EQ(update::offeredFileType(QStringLiteral("ab")), QStringLiteral("ab"));
}

} // namespace
