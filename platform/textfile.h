#pragma once
// Files the program writes are replaced whole: a failed write leaves the old file as it was.

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file's content with `bytes` through writeFileAtomically (platform/atomicfile.h):
// a hidden temporary file ".<name>.writing-XXXXXX" beside it, renamed over the file once written
// and synced; leftovers of earlier writes of the same file are removed, nothing else. Where the
// folder does not let us create that temporary file but the file itself is writable, the file is
// rewritten in place and, should that fail, its old content written back. A symbolic link is
// followed, except one that another user owns in a folder other users may write (refused with
// "Permission denied"). Returns false with the reason (strerror) when the file could not be written.
bool replaceFile(const QString &path, const QByteArray &bytes, QString *reason = nullptr);

// Text files the program writes: ANSI code page, no byte-order mark, created or replaced whole.
// Throws std::runtime_error "Cannot create file "<path>". <reason>" when it cannot be written.
void writeAnsiFile(const QString &path, const QString &text);

} // namespace platform
