#include "update/download.h"

#include "platform/files.h"
#include "settings/inifile.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <limits>
#include <optional>

namespace update {

const QString stateSection = QStringLiteral("qzwsupsoft");
const QString stateDownloading = QStringLiteral("开始下载");
const QString stateDownloaded = QStringLiteral("下载完成");

namespace {

// A write to the temporary file failed (a full disk, say): the partial file goes at once.
struct WriteFailed : std::runtime_error {
    WriteFailed() : std::runtime_error("write failed") {}
};

// The body is not the file the HEAD described: longer than its length, or ended short of it.
struct WrongLength : std::runtime_error {
    WrongLength() : std::runtime_error("body does not have the announced length") {}
};

// Where no length was announced, a file larger than the hand-over can take is no update.
constexpr qint64 maxUnannouncedLength = std::numeric_limits<qint32>::max();

// A partial answer that does not continue the stored bytes: the file is fetched whole instead.
struct NotContinuable : std::runtime_error {
    NotContinuable() : std::runtime_error("partial answer does not continue the file") {}
};

// What the server says the offered file is. A partial download is continued only while the server
// still describes the same file: same address, same length, same validators.
struct RemoteFile {
    QString url;
    qint64 length = -1; // -1: not given
    QByteArray etag;
    QByteArray lastModified;

    bool operator==(const RemoteFile &) const = default;

    // The validator for If-Range: a strong ETag, else the date (a weak ETag is not allowed there).
    QByteArray ifRange() const
    {
        return !etag.isEmpty() && !etag.startsWith("W/") ? etag : lastModified;
    }
};

// A header value kept only when it is printable ASCII, so that it survives the settings file as is.
QByteArray validator(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    for (const char c : text)
        if (c < 0x20 || c > 0x7E)
            return {};
    return text;
}

RemoteFile describe(const QString &url, const http::Response &head)
{
    RemoteFile file;
    file.url = url;
    bool ok = false;
    const qint64 length = head.header("Content-Length").trimmed().toLongLong(&ok);
    file.length = ok && length >= 0 ? length : -1;
    file.etag = validator(head.header("ETag"));
    file.lastModified = validator(head.header("Last-Modified"));
    return file;
}

// The description lives in the update-state file beside "zt". Values go in single quotes, which the
// settings reader strips, so that an ETag keeps its own double quotes.
const QString urlKey = QStringLiteral("downurl");
const QString lengthKey = QStringLiteral("downlength");
const QString etagKey = QStringLiteral("downetag");
const QString modifiedKey = QStringLiteral("downmodified");

void record(const QString &stateFile, const RemoteFile &file)
{
    const auto write = [&](const QString &key, const QString &value) {
        writeinifile(stateFile, stateSection, key, u'\'' + value + u'\'');
    };
    write(urlKey, file.url);
    write(lengthKey, QString::number(file.length));
    write(etagKey, QString::fromLatin1(file.etag));
    write(modifiedKey, QString::fromLatin1(file.lastModified));
}

RemoteFile recorded(const QString &stateFile)
{
    const auto read = [&](const QString &key) { return readinifile(stateFile, stateSection, key, {}); };
    bool ok = false;
    const qint64 length = read(lengthKey).toLongLong(&ok);
    return {read(urlKey), ok ? length : -1, read(etagKey).toLatin1(), read(modifiedKey).toLatin1()};
}

struct ContentRange {
    qint64 first = -1;
    qint64 last = -1;
    qint64 total = -1; // -1: "*", not given
};

// "bytes first-last/total"; nothing when the value is not of that form.
std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    ContentRange range;
    bool firstOk = false, lastOk = false, totalOk = true;
    range.first = text.left(dash).toLongLong(&firstOk);
    range.last = text.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    const QByteArray total = text.mid(slash + 1);
    if (total != "*")
        range.total = total.toLongLong(&totalOk);
    if (!firstOk || !lastOk || !totalOk || range.first < 0 || range.last < range.first)
        return std::nullopt;
    return range;
}

// One GET into `file`. With `range` the answer must be a partial one that starts at the requested
// byte of a file of `length` bytes, or a whole one (the server's file changed: If-Range); a partial
// answer of anything else throws NotContinuable before a byte is written. The file never grows beyond
// `length` (-1: not announced): a longer body throws WrongLength as soon as it passes it.
void fetch(http::HttpClient &client, const QString &url, QFile &file, const std::optional<http::ByteRange> &range,
           qint64 length)
{
    bool started = false;
    bool continued = false;
    qint64 position = 0;
    const qint64 most = length >= 0 ? length : maxUnannouncedLength;
    const auto begin = [&] {
        started = true;
        const http::Response &response = client.lastResponse();
        if (response.status == 206) {
            const std::optional<ContentRange> answered = parseContentRange(response.header("Content-Range"));
            if (!range || !answered || answered->first != range->first || answered->total != length)
                throw NotContinuable();
            continued = true;
        }
        position = continued ? range->first : 0;
        if (!file.resize(position) || !file.seek(position))
            throw WriteFailed();
    };
    const http::BodySink sink = [&](const char *data, qint64 size) {
        if (!started)
            begin();
        if (size > most - position)
            throw WrongLength();
        if (file.write(data, size) != size)
            throw WriteFailed();
        position += size;
    };
    client.get(url, sink, range);
    if (!started) // an empty body
        begin();
    if (length >= 0 && position != length) // stopped short of the end
        throw WrongLength();
}

} // namespace

QString downloadUrl(const QString &address)
{
    return address.toLower().contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address;
}

void fileftpdown(http::HttpClient &client, const QString &address, const QString &target, const QString &stateFile,
                 const std::function<void()> &beforeBody, const http::TransferLimit &limit)
{
    const QString url = downloadUrl(address);
    const http::TransferLimit before = client.transferLimit();
    client.setTransferLimit(limit);
    const auto restore = qScopeGuard([&] { client.setTransferLimit(before); });
    try {
        client.head(url);
    } catch (const std::exception &) {
        return;
    }
    const RemoteFile offered = describe(url, client.lastResponse());

    const QString temp = target + QStringLiteral("~1");
    if (platform::fileExists(temp) && !platform::fileExists(stateFile))
        platform::deleteFile(temp);
    platform::makeFolders(QFileInfo(temp).absolutePath());
    QFile file(temp);
    // Unbuffered: every write reaches the file or fails at once, and nothing waits in a buffer that
    // a full disk would keep the clean-up below from getting past.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return;

    // A partial file is continued from its last byte, which is fetched again, but only while the server
    // still describes the file it was cut from; anything else starts afresh.
    std::optional<http::ByteRange> range;
    const qint64 stored = file.size();
    if (stored > 0 && offered.length >= stored && recorded(stateFile) == offered)
        range = http::ByteRange{stored - 1, offered.length, offered.ifRange()};
    else if (stored > 0 && !file.resize(0))
        return;

    if (beforeBody)
        beforeBody();
    writeinifile(stateFile, stateSection, QStringLiteral("zt"), stateDownloading);
    record(stateFile, offered);

    try {
        try {
            fetch(client, url, file, range, offered.length);
        } catch (const NotContinuable &) {
            fetch(client, url, file, std::nullopt, offered.length);
        }
    } catch (const WriteFailed &) {
        // The disk is full or the file cannot grow: nothing of it is kept to continue, so that the
        // space is free again now, not at the next check days later.
        file.close();
        QFile::remove(temp);
        QFile::remove(stateFile);
        return;
    } catch (const std::exception &) {
        // A failed transfer, or a body longer or shorter than announced: the file is emptied and
        // fetched afresh at the next check.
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
