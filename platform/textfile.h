#pragma once
// Text files the program writes: ANSI code page, no byte-order mark, created or replaced whole.

#include <QString>

namespace platform {

// Throws std::runtime_error naming the file when it cannot be written.
void writeAnsiFile(const QString &path, const QString &text);

} // namespace platform
