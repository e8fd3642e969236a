#include "update/download.h"

#include "settings/inifile.h"
#include "platform/files.h"

#include <QFile>
#include <QFileInfo>

#include <limits>
#include <optional>

namespace update {

const QString stateSection = QStringLiteral("qzwsupsoft");
const QString stateDownloading = QStringLiteral("开始下载");
const QString stateDownloaded = QStringLiteral("下载完成");

namespace {

// A write to the temporary file failed; ends the GET like a transport failure.
struct WriteFailed : std::runtime_error {
    WriteFailed() : std::runtime_error("write failed") {}
};

// The start of a "Content-Range: bytes first-last/length" value, or nothing when it names none.
std::optional<qint64> contentRangeStart(const QByteArray &value)
{
    QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    bool ok = false;
    const qint64 first = text.left(dash).toLongLong(&ok);
    return dash > 0 && ok ? std::optional(first) : std::nullopt;
}

} // namespace

void fileftpdown(http::HttpClient &client, const QString &address, const QString &target, const QString &stateFile,
                 const std::function<void()> &beforeBody)
{
    QString url = address;
    if (!url.toLower().contains(QStringLiteral("://")))
        url.prepend(QStringLiteral("http://"));

    try {
        client.head(url);
    } catch (const std::exception &) {
        return;
    }

    const QString temp = target + QStringLiteral("~1");
    if (platform::fileExists(temp) && !platform::fileExists(stateFile))
        platform::deleteFile(temp);
    platform::makeFolders(QFileInfo(temp).absolutePath());
    QFile file(temp);
    if (!file.open(QIODevice::ReadWrite))
        return;

    // A partial file is continued from its last byte, which is fetched again.
    std::optional<http::ByteRange> range;
    const qint64 stored = file.size();
    if (stored > 0) {
        qint64 length = 0;
        try {
            client.head(url);
            length = client.lastResponse().header("Content-Length").trimmed().toLongLong();
        } catch (const std::exception &) {
            return;
        }
        range = http::ByteRange{stored - 1, length};
    }

    if (beforeBody)
        beforeBody();
    writeinifile(stateFile, stateSection, QStringLiteral("zt"), stateDownloading);

    bool started = false;
    const http::BodySink sink = [&](const char *data, qint64 size) {
        if (!started) {
            started = true;
            // Only a partial answer that starts at the requested byte continues the file; any other
            // answer is the whole body and replaces what was stored.
            const http::Response &response = client.lastResponse();
            const bool continues = range && response.status == 206
                                   && contentRangeStart(response.header("Content-Range")) == range->first;
            if (!continues && !file.resize(0))
                throw WriteFailed();
            if (!file.seek(continues ? range->first : 0))
                throw WriteFailed();
        }
        if (file.write(data, size) != size)
            throw WriteFailed();
    };

    try {
        client.get(url, sink, range);
        if (!started && !file.resize(0)) // an empty body is an empty file
            throw WriteFailed();
        if (!file.flush())
            throw WriteFailed();
    } catch (const std::exception &) {
        file.resize(0);
        file.close();
        return;
    }
    file.close();
    platform::deleteFile(target);
    platform::moveFile(temp, target);
    writeinifile(stateFile, stateSection, QStringLiteral("zt"), stateDownloaded);
}

qint32 getfilelen(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return qint32(qMin<qint64>(file.size(), std::numeric_limits<qint32>::max()));
}

} // namespace update
