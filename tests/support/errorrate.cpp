/*
 * Measures how far recognised text is from the expected text, as a character error rate. Blanks
 * are dropped, the edit distance over code points is computed in a single rolling row, and it is
 * divided by the expected length. The std::string overload converts from UTF-8 and reuses the
 * QString one.
 */
#include "tests/support/errorrate.h"

#include <QChar>
#include <QList>

#include <algorithm>

namespace testsupport {

double characterErrorRate(const QString &got, const QString &expected)
{
    const auto points = [](const QString &text) {
        QList<uint> out;
        for (const uint c : text.toUcs4())
            if (!QChar::isSpace(c))
                out.append(c);
        return out;
    };
    const QList<uint> a = points(got), b = points(expected);
    QList<qsizetype> row(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j-1 from before it was overwritten; a
        // substitution costs 1 only when the points differ.
        qsizetype diagonal = row[0];
        row[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
            diagonal = up;
        }
    }
    // For example, "abd" against "abc" gives 1/3. An empty expected text gives 0 even when got is
    // not empty.
    return b.isEmpty() ? 0.0 : double(row[b.size()]) / double(b.size());
}

double characterErrorRate(const std::string &got, const std::string &expected)
{
    return characterErrorRate(QString::fromStdString(got), QString::fromStdString(expected));
}

} // namespace testsupport
