#pragma once
// A scratch file for targets whose production code reads from disk, in a folder under the
// temporary folder (TMPDIR: scripts/fuzz.sh points it at shared memory, so that the thousands
// of writes per second never touch a disk).

#include "fuzz/require.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace fuzz {

inline QString scratchPath(const QString &fileName)
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/molanfuzz-XXXXXX"));
    if (!dir.isValid())
        std::abort(); // nothing could be fuzzed: stop loudly
    return dir.filePath(fileName);
}

// Replaces the file's content with `bytes`.
inline void writeScratch(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        std::abort();
}

} // namespace fuzz
