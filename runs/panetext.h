#pragma once
// A result pane's text: one string with CR LF between lines.

#include <QString>

namespace runs {

// What adding a line appends: the line and CR LF when the pane is empty or ends with a line break,
// otherwise CR LF and the line.
QString lineAddition(bool atLineStart, const QString &line);

// The all-results pane's separator before the n-th counted recognition.
QString separatorLine(qint32 count);

} // namespace runs
