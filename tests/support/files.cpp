/*
 * Whole-file reads and writes for fixtures. A read that cannot open returns empty bytes; a write
 * that cannot open, or writes short, records a non-fatal test failure.
 */
#include "tests/support/files.h"

#include <QFile>

#include <gtest/gtest.h>

namespace testsupport {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
}

} // namespace testsupport
