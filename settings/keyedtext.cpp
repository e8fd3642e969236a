/*
 * Reads values out of keyed text: each public function finds its marker, then valueAfter takes
 * everything up to the next "!=!" or the end.
 */
#include "settings/keyedtext.h"

namespace {
const QString separator = QStringLiteral("!=!");

QString valueAfter(const QString &text, qsizetype start)
{
    const qsizetype end = text.indexOf(separator, start);
    return end < 0 ? text.mid(start) : text.mid(start, end - start);
}
} // namespace

QString getparams(const QString &key, const QString &text)
{
    if (key.isEmpty() || text.isEmpty())
        return {};
    const qsizetype p = text.indexOf(key);
    // For key "!=!a!=!" in "!=!a!=!1!=!b!=!2", the key is found at 0 and the value starts at 7 and
    // ends at the "!=!" at 8, giving "1".
    return p < 0 ? QString() : valueAfter(text, p + key.size());
}

QString datapathFromCommandLine(const QString &commandLine)
{
    qsizetype start = 0, end = commandLine.size();
    while (start < end && commandLine[start].unicode() <= 0x20)
        ++start;
    while (end > start && commandLine[end - 1].unicode() <= 0x20)
        --end;
    const QString line = commandLine.mid(start, end - start);
    const QString marker = QStringLiteral("!=!datapath!=!");
    const qsizetype p = line.indexOf(marker, 0, Qt::CaseInsensitive);
    return p < 0 ? QString() : valueAfter(line, p + marker.size());
}
