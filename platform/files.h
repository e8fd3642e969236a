#pragma once
// File operations with the semantics the program relies on. None of them reports why it failed:
// callers test the file's existence or size afterwards.

#include <QString>

namespace platform {

bool fileExists(const QString &path); // a folder does not count
qint64 fileSize(const QString &path); // -1 when missing or not a file
bool isRunningExecutable(const QString &path); // some process runs this file as its program
bool deleteFile(const QString &path); // refused while a process runs the file as its program
bool moveFile(const QString &from, const QString &to); // refused when "to" exists
bool copyFile(const QString &from, const QString &to); // overwrites; keeps the execute bits
QString partialCopyPath(const QString &to); // where copyFile writes before it renames over "to"
bool makeFolders(const QString &folder); // with every missing parent
void makeExecutable(const QString &path);
// The file system holding the path is writable and local (what the program calls a fixed drive).
bool isFixedDrive(const QString &path);
// The current user can create a file in the folder (tried, not guessed from the mode bits).
bool canCreateFileIn(const QString &folder);

} // namespace platform
