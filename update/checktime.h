#pragma once
// When the update check is due: the stamp of the last check, its text layout and the five-day rule.

#include <QDateTime>
#include <QString>

namespace update {

// Lenient date-time reading. The date is year, month, day separated by "/" when the text holds a
// "/" anywhere, else by "-"; characters before the first digit are skipped. An optional time follows
// after blanks: hours[:minutes[:seconds[.milliseconds]]]. "上午"/"AM" and "下午"/"PM" (Latin in either
// case) may stand before or after the time and require an hour of 1..12 (12 counts as 0, the
// afternoon adds 12). Anything that does not parse gives `defaultValue`.
QDateTime mystrtodatetime(const QString &text, const QDateTime &defaultValue);

// The stamp's layout "yyyy-mm-dd hh:nn:ss" in local time, 24-hour clock.
QString uptimeText(const QDateTime &time);

// Days between two local date-times, with the fraction of a day, counted on the local calendar and
// clock (a daylight-saving change does not shift it).
double daysBetween(const QDateTime &from, const QDateTime &to);

// The check is due unless the last one lies 5.0 days or less away from now, in either direction.
bool checkDue(const QDateTime &lastCheck, const QDateTime &now);

// The stamp read back from the check-time file: missing or unreadable counts as six days ago.
QDateTime lastCheckTime(const QString &stamp, const QDateTime &now);

} // namespace update
