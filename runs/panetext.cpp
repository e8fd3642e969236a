/*
 * Pure helpers that build and check a result pane's text.
 */
#include "runs/panetext.h"

namespace runs {

QString lineAddition(bool atLineStart, const QString &line)
{
    return atLineStart ? line + QStringLiteral("\r\n") : QStringLiteral("\r\n") + line;
}

QString separatorLine(qint32 count)
{
    return QStringLiteral("----------") + QString::number(count);
}

bool hasOverlongWord(const QString &text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        // Any whitespace resets the run, so a 10000-character word passes and one of 10001 does
        // not.
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWrappedWord)
            return true;
    }
    return false;
}

} // namespace runs
