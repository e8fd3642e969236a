/*
 * Reads the stamp of the last update check, writes stamps in a fixed layout, and measures days
 * between two moments to decide whether a check is due. A Scanner cursor walks the text, and
 * marker, date and clock each read one piece of it. mystrtodatetime calls them in this order: skip
 * to the first digit, the date, blanks, an optional half-day marker before or after the clock,
 * then only blanks. Any failing step returns the caller's default.
 */
#include "update/checktime.h"

#include <cmath>
#include <optional>

namespace update {
namespace {

// A cursor over the text; every reader leaves the position unchanged when it fails.
struct Scanner {
    QStringView text;
    qsizetype pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    void skipBlanks()
    {
        while (!atEnd() && text[pos] == u' ')
            ++pos;
    }
    bool take(QChar c)
    {
        if (atEnd() || text[pos] != c)
            return false;
        ++pos;
        return true;
    }
    bool take(QStringView word, Qt::CaseSensitivity cs = Qt::CaseSensitive)
    {
        if (!text.mid(pos).startsWith(word, cs))
            return false;
        pos += word.size();
        return true;
    }
    std::optional<int> number(int maxDigits)
    {
        int value = 0, digits = 0;
        // Only ASCII digits count; full-width or other Unicode digits end the number. With
        // maxDigits at most 4, value cannot overflow.
        while (!atEnd() && digits < maxDigits && text[pos].isDigit() && text[pos].unicode() < 128) {
            value = value * 10 + (text[pos].unicode() - u'0');
            ++pos;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        // More digits than the field holds do not parse.
        if (!atEnd() && text[pos].isDigit() && text[pos].unicode() < 128)
            return std::nullopt;
        return value;
    }
};

enum class Half { None, Morning, Afternoon };

Half marker(Scanner &s)
{
    if (s.take(u"上午") || s.take(u"AM", Qt::CaseInsensitive))
        return Half::Morning;
    if (s.take(u"下午") || s.take(u"PM", Qt::CaseInsensitive))
        return Half::Afternoon;
    return Half::None;
}

std::optional<QDate> date(Scanner &s, QChar separator)
{
    const auto year = s.number(4);
    if (!year || !s.take(separator))
        return std::nullopt;
    const auto month = s.number(2);
    if (!month || !s.take(separator))
        return std::nullopt;
    const auto day = s.number(2);
    if (!day)
        return std::nullopt;
    // QDate rejects impossible dates, so "2023-02-30" gives nullopt rather than a shifted day.
    const QDate result(*year, *month, *day);
    return result.isValid() ? std::optional(result) : std::nullopt;
}

struct Clock {
    int hour = 0, minute = 0, second = 0, msec = 0;
};

std::optional<Clock> clock(Scanner &s)
{
    Clock c;
    const auto hour = s.number(2);
    if (!hour)
        return std::nullopt;
    c.hour = *hour;
    if (s.take(u':')) {
        const auto minute = s.number(2);
        if (!minute)
            return std::nullopt;
        c.minute = *minute;
        if (s.take(u':')) {
            const auto second = s.number(2);
            if (!second)
                return std::nullopt;
            c.second = *second;
            if (s.take(u'.')) {
                const auto msec = s.number(3);
                if (!msec)
                    return std::nullopt;
                c.msec = *msec;
            }
        }
    }
    // The hour is not checked here because its range depends on the AM/PM marker the caller reads;
    // three digits of msec cannot exceed 999.
    if (c.minute > 59 || c.second > 59)
        return std::nullopt;
    return c;
}

} // namespace

QDateTime mystrtodatetime(const QString &text, const QDateTime &defaultValue)
{
    qsizetype first = 0;
    while (first < text.size() && !(text[first].isDigit() && text[first].unicode() < 128))
        ++first;
    if (first == text.size())
        return defaultValue;

    Scanner s{QStringView(text), first};
    const QChar separator = text.contains(u'/') ? u'/' : u'-';
    const auto day = date(s, separator);
    if (!day)
        return defaultValue;

    s.skipBlanks();
    if (s.atEnd())
        return QDateTime(*day, QTime(0, 0));
    if (s.pos > first && s.text[s.pos - 1] != u' ')
        return defaultValue; // the time must be set apart from the date

    Half half = marker(s);
    s.skipBlanks();
    const auto time = clock(s);
    if (!time)
        return defaultValue;
    s.skipBlanks();
    if (half == Half::None)
        half = marker(s);
    s.skipBlanks();
    if (!s.atEnd())
        return defaultValue;

    int hour = time->hour;
    if (half != Half::None) {
        if (hour < 1 || hour > 12)
            return defaultValue;
        // Examples: "12 AM" gives 12 % 12 = 0, "12 PM" gives 0 + 12 = 12, and "3 PM" gives 3 + 12
        // = 15.
        hour %= 12;
        if (half == Half::Afternoon)
            hour += 12;
    } else if (hour > 23) {
        return defaultValue;
    }
    return QDateTime(*day, QTime(hour, time->minute, time->second, time->msec));
}

QString uptimeText(const QDateTime &time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

double daysBetween(const QDateTime &from, const QDateTime &to)
{
    const double wholeDays = double(from.date().daysTo(to.date()));
    // The clock part may be negative. From 23:00 to 01:00 the next day gives 1 + (3600000 −
    // 82800000) / 86400000 ≈ 1 − 0.9167 = 0.0833 days.
    const double dayPart = double(to.time().msecsSinceStartOfDay() - from.time().msecsSinceStartOfDay()) / 86400000.0;
    return wholeDays + dayPart;
}

bool checkDue(const QDateTime &lastCheck, const QDateTime &now)
{
    // Because of fabs, a stamp more than five days in the future also makes the check due; exactly
    // 5.0 days does not.
    return std::fabs(daysBetween(lastCheck, now)) > 5.0;
}

QDateTime lastCheckTime(const QString &stamp, const QDateTime &now)
{
    // The six-day default puts a missing or unreadable stamp past the five-day limit, so checkDue
    // then returns true.
    return mystrtodatetime(stamp, now.addDays(-6));
}

} // namespace update
