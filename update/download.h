#pragma once
// Fetching the offered file: HEAD first, the body into target + "~1", renamed to the target when it
// is complete. A download cut off while the update-state file exists is continued from its last byte,
// but only while the server still describes the same file and answers with the bytes asked for.

#include "http/httpclient.h"

#include <QString>

#include <functional>

namespace update {

// The update-state file's section and the "zt" values it records around the download.
extern const QString stateSection;     // "qzwsupsoft"
extern const QString stateDownloading; // "开始下载"
extern const QString stateDownloaded;  // "下载完成"

// The address to fetch: `address`, with "http://" in front when it names no scheme.
QString downloadUrl(const QString &address);

// Downloads `address` (given "http://" when it names no scheme) into `target` through `client`.
// `stateFile` is the update-state file: it keeps a partial download alive and records "zt" and what
// the server said the file was (its address, length, ETag and Last-Modified).
// `beforeBody` runs just before the body is requested (the window shows its update overlay).
// The file never grows beyond the length the HEAD announced: a longer body, like one that ends
// short, is a failed download, and so is one that moves on by less than `limit` allows (by default
// less than 1 KiB in 60 s). A failed transfer leaves an empty temporary file and the state for a
// fresh start at the next check; a failed write (a full disk) removes the temporary file and the
// update-state file at once. A download cut off by a killed program is continued as described above.
// Nothing is reported: the caller judges the outcome by the target's size.
inline constexpr http::TransferLimit slowDownloadLimit{0, 60000, 1024};
void fileftpdown(http::HttpClient &client, const QString &address, const QString &target, const QString &stateFile,
                 const std::function<void()> &beforeBody = {}, const http::TransferLimit &limit = slowDownloadLimit);

// Size of a local file in bytes; 0 when it is missing or cannot be read.
qint32 getfilelen(const QString &path);

} // namespace update
