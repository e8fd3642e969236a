#pragma once
// The "ANSI code page": the 8-bit character set of the user's locale, used for the text files the
// program writes and for the replies of the maker's servers. Plain ASCII locales count as UTF-8.

#include <QByteArray>
#include <QString>

namespace platform {

// The character set name iconv knows it by ("UTF-8", "GBK", ...): the code set of the locale that
// LC_ALL, LC_CTYPE or LANG choose (LANG=zh_CN gives GB2312), else the one the variable names when
// that locale is not installed. A character set iconv cannot convert gives UTF-8, never nothing.
QByteArray ansiCodePage();
// Overrides the locale's choice (tests use "GBK"); an empty name returns to the locale's.
void setAnsiCodePage(const QByteArray &charset);

// Characters the code page cannot hold become "?"; bytes that are not valid in it become U+FFFD.
QByteArray toAnsi(const QString &text);
QString fromAnsi(const QByteArray &bytes);

// A text file's bytes decoded by their byte-order mark (UTF-8, UTF-16LE, UTF-16BE), else in the
// ANSI code page. The mark is not part of the text.
QString decodeText(const QByteArray &bytes);

} // namespace platform
