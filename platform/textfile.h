#pragma once
// Files the program writes are replaced whole: a failed write leaves the old file as it was.

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file's content with `bytes`. The bytes go to a temporary file "<name>.XXXXXX"
// beside it (six letters or digits), every write, the sync and the close are checked, and only
// then is it renamed over the file. Where the folder does not let us create that temporary file
// but the file itself is writable, the file is rewritten in place and, should that fail, its old
// content written back. Leftover temporary files of earlier writes of the same file (a process
// killed before its rename) are removed first. Returns false with the reason (strerror) when the
// file could not be written.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

// The temporary-file names replaceFile uses for `fileName`, and nothing else.
bool isTemporaryFileName(const QString &name, const QString &fileName);

// Text files the program writes: ANSI code page, no byte-order mark, created or replaced whole.
// Throws std::runtime_error "Cannot create file "<path>". <reason>" when it cannot be written.
void writeAnsiFile(const QString &path, const QString &text);

} // namespace platform
