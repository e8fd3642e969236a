/*
 * Tests the update-check clock. mystrtodatetime must read many date layouts or else return the
 * given default, and uptimeText must write a stamp that reads back. The throttle tests cover
 * lastCheckTime, which turns a stored stamp into a time, and checkDue, which decides from it
 * whether a check is due. The throttle cases pass each stamp through its text form first, so they
 * cover the parse as well as the five-day comparison.
 */
#include "update/checktime.h"

#include <gtest/gtest.h>

namespace {

// No case expects this instant from a valid text, so getting it back shows that the text was
// rejected.
const QDateTime fallback(QDate(2000, 1, 1), QTime(1, 2, 3));

struct ParseCase {
    const char *text;
    QDateTime expected; // `fallback` when the text must not parse
};

// Lets GoogleTest name each parameter by its text in failure output.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class MystrtodatetimeTest : public testing::TestWithParam<ParseCase> {};

TEST_P(MystrtodatetimeTest, ReadsTheLayoutsOrGivesTheDefault)
{
    const ParseCase &c = GetParam();
    EXPECT_EQ(update::mystrtodatetime(QString::fromUtf8(c.text), fallback), c.expected) << c.text;
}

QDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// Accepted: a morning or afternoon marker before or after the time, in two languages, where 12
// with the morning marker is hour 0; optional seconds and milliseconds; and text before the date.
// Rejected: hours outside the marker's 1 to 12, two markers, mixed separators, a T, trailing text,
// a five-digit year, and impossible days such as 30 February.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MystrtodatetimeTest,
    testing::Values(ParseCase{"2019/4/25 下午 3:04:05", at(2019, 4, 25, 15, 4, 5)},
                    ParseCase{"2019-04-25 15:04:05", at(2019, 4, 25, 15, 4, 5)},
                    ParseCase{"2019/4/25 3:04:05 PM", at(2019, 4, 25, 15, 4, 5)},
                    ParseCase{"2019/4/25 3:04:05pm", at(2019, 4, 25, 15, 4, 5)},
                    ParseCase{"2019/4/25 上午 12:30", at(2019, 4, 25, 0, 30)},
                    ParseCase{"2019/4/25 12:30 下午", at(2019, 4, 25, 12, 30)},
                    ParseCase{"2019/4/25 am 9", at(2019, 4, 25, 9)},
                    ParseCase{"2019-04-25", at(2019, 4, 25)},
                    ParseCase{"  time: 2019-04-25 7", at(2019, 4, 25, 7)},
                    ParseCase{"2019-04-25 15:04:05.123", at(2019, 4, 25, 15, 4, 5, 123)},
                    ParseCase{"2020/2/29 23:59:59", at(2020, 2, 29, 23, 59, 59)},
                    ParseCase{"", fallback},
                    ParseCase{"no digits", fallback},
                    ParseCase{"2019-13-01", fallback},
                    ParseCase{"2019/2/30", fallback},
                    ParseCase{"2019/04-25", fallback},
                    ParseCase{"2019/4/25 13:00 PM", fallback},
                    ParseCase{"2019/4/25 0:10 AM", fallback},
                    ParseCase{"2019/4/25 24:00", fallback},
                    ParseCase{"2019/4/25 10:60", fallback},
                    ParseCase{"2019/4/25 下午 3:04 PM", fallback},
                    ParseCase{"2019-04-25 15:04:05 later", fallback},
                    ParseCase{"2019-04-25T15:04:05", fallback},
                    ParseCase{"12019-04-25", fallback}));

TEST(UptimeTextTest, WritesFourDigitYearAndTwoDigitFieldsOnThe24HourClock)
{
    // The 999 ms are dropped, not rounded, so the seconds stay at 03.
    EXPECT_EQ(update::uptimeText(at(2024, 3, 9, 17, 5, 3, 999)), QStringLiteral("2024-03-09 17:05:03"));
    // What is written reads back to the second.
    EXPECT_EQ(update::mystrtodatetime(update::uptimeText(at(2024, 3, 9, 7, 5, 3)), fallback), at(2024, 3, 9, 7, 5, 3));
}

struct ThrottleCase {
    const char *name;
    qint64 secondsAgo; // negative: the stamp lies in the future
    bool due;
};

void PrintTo(const ThrottleCase &c, std::ostream *os) { *os << c.name; }

class ThrottleTest : public testing::TestWithParam<ThrottleCase> {};

// The stamp goes through its text form, as it does through the check-time file.
TEST_P(ThrottleTest, ChecksOnlyWhenTheStampIsMoreThanFiveDaysAway)
{
    const ThrottleCase &c = GetParam();
    const QDateTime now = at(2024, 3, 10, 12, 0, 0);
    // Subtracting a negative secondsAgo puts the stamp ahead of now.
    const QString stamp = update::uptimeText(now.addSecs(-c.secondsAgo));
    EXPECT_EQ(update::checkDue(update::lastCheckTime(stamp, now), now), c.due) << c.name;
}

constexpr qint64 day = 86400;

// A check is due only when the stamp is more than five days away in either direction: 432000 s is
// not due, 432001 s is due, and a stamp 432001 s in the future is due too.
INSTANTIATE_TEST_SUITE_P(
    Stamps, ThrottleTest,
    testing::Values(ThrottleCase{"four days 23 hours", 4 * day + 23 * 3600, false},
                    ThrottleCase{"exactly five days", 5 * day, false},
                    ThrottleCase{"five days and one second", 5 * day + 1, true},
                    ThrottleCase{"just now", 0, false},
                    ThrottleCase{"four days ahead", -4 * day, false},
                    ThrottleCase{"five days and one second ahead", -(5 * day + 1), true}));

TEST(ThrottleTest, MissingOrUnreadableStampMakesTheCheckDue)
{
    const QDateTime now = at(2024, 3, 10, 12, 0, 0);
    for (const QString &stamp : {QString(), QStringLiteral("yesterday"), QStringLiteral("2024-02-30 10:00:00")}) {
        // A missing stamp, a plain word and an impossible day all give six days before now, which
        // lies past the five-day limit.
        EXPECT_EQ(update::lastCheckTime(stamp, now), now.addDays(-6)) << stamp.toStdString();
        EXPECT_TRUE(update::checkDue(update::lastCheckTime(stamp, now), now)) << stamp.toStdString();
    }
}

TEST(ThrottleTest, CountsCalendarDaysAndClockTime)
{
    // From 18:00 on the 1st to 06:00 on the 3rd is 36 hours, i.e. 1.5 days; swapping the arguments
    // gives -1.5, so the result is signed.
    EXPECT_DOUBLE_EQ(update::daysBetween(at(2024, 3, 1, 18), at(2024, 3, 3, 6)), 1.5);
    EXPECT_DOUBLE_EQ(update::daysBetween(at(2024, 3, 3, 6), at(2024, 3, 1, 18)), -1.5);
}

} // namespace
