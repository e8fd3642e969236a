#pragma once
// The process's peak resident memory, for the benchmarks' memory figures.

#include <QByteArray>
#include <QFile>

namespace bench {

// Peak resident set so far, in KiB; -1 when the system does not say.
inline long peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Lowers the high-water mark to the current resident set, so that the next peak is measured
// from here.
inline bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

} // namespace bench
