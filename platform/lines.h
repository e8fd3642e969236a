#pragma once
// Lines of a text file: CR LF, a lone CR and a lone LF each end a line.

#include <QString>
#include <QStringList>

namespace platform {

// The lines of `text` without their ends. A break at the very end closes the last line rather than
// opening an empty one, so "" gives no lines, "a\r\n" gives {"a"} and "\r\n" gives {""}.
QStringList splitLines(const QString &text);

} // namespace platform
