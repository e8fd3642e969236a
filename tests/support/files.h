#pragma once
// Whole-file reads and writes for test fixtures.

#include <QByteArray>
#include <QString>

namespace testsupport {

QByteArray readFile(const QString &path); // empty when the file is missing or unreadable
void writeFile(const QString &path, const QByteArray &bytes); // a failed write fails the test

} // namespace testsupport
