#pragma once
// A result pane's text: one string with CR LF between lines.

#include <QString>

namespace runs {

// What adding a line appends: the line and CR LF when the pane is empty or ends with a line break,
// otherwise CR LF and the line.
QString lineAddition(bool atLineStart, const QString &line);

// The all-results pane's separator before the n-th counted recognition.
QString separatorLine(qint32 count);

// Whether the text holds a run of more than longestWrappedWord characters without a blank: a pane
// breaks such a word anywhere, because looking for a word boundary on each of its displayed lines
// costs time that grows with the square of its length.
constexpr qsizetype longestWrappedWord = 10000;
bool hasOverlongWord(const QString &text);

} // namespace runs
