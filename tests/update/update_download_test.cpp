#include "tests/support/files.h"
#include "update/download.h"
#include "update/handover.h"

#include "settings/inifile.h"
#include "platform/files.h"
#include "tests/support/filesizelimit.h"
#include "tests/support/testserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

using testsupport::requestHeader;
using testsupport::requestLine;

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 23);
    return bytes;
}

using testsupport::readFile;
using testsupport::writeFile;

// How the file server answers a range request.
enum class Ranges { Honour, Ignore, WrongStart };

// The file a server offers: its bytes and the validators it gives for them.
struct Offered {
    QByteArray body;
    QByteArray etag;
    QByteArray lastModified;
};

// Serves `file` at every path but "/missing": HEAD with its length and validators, GET whole or by
// range. An If-Range that no longer matches gets the whole file, as a real server sends it.
QByteArray serveFile(const QByteArray &request, const Offered &file, Ranges ranges)
{
    const QByteArray line = requestLine(request);
    const bool missing = line.contains(" /missing ");
    QByteArrayList validators;
    if (!file.etag.isEmpty())
        validators << "ETag: " + file.etag;
    if (!file.lastModified.isEmpty())
        validators << "Last-Modified: " + file.lastModified;
    if (line.startsWith("HEAD ")) {
        if (missing)
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(file.body.size()) + "\r\n"
               + (validators.isEmpty() ? QByteArray() : validators.join("\r\n") + "\r\n") + "\r\n";
    }
    if (missing)
        return testsupport::reply(404, "Not Found");
    const QByteArray range = requestHeader(request, "Range");
    const QByteArray ifRange = requestHeader(request, "If-Range");
    const bool current = ifRange.isEmpty() || ifRange == file.etag || ifRange == file.lastModified;
    const QByteArray total = QByteArray::number(file.body.size());
    if (range.startsWith("bytes=") && ranges != Ranges::Ignore && current) {
        const QByteArrayList bounds = range.mid(6).split('-');
        const qint64 first = ranges == Ranges::WrongStart ? bounds.value(0).toLongLong() + 1 : bounds.value(0).toLongLong();
        const qint64 last = qMin<qint64>(bounds.value(1).toLongLong(), file.body.size() - 1);
        return testsupport::reply(206, "Partial Content", file.body.mid(first, last - first + 1),
                                  validators + QByteArrayList{"Content-Range: bytes " + QByteArray::number(first) + '-'
                                                             + QByteArray::number(last) + '/' + total});
    }
    return testsupport::reply(200, "OK", file.body, validators);
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        client.setConnectTimeout(30000);
        client.setReadTimeout(30000);
    }

    // A server for the file in `offered`, which a test may change between requests.
    std::unique_ptr<testsupport::TestServer> fileServer(const QByteArray &body, Ranges ranges = Ranges::Honour)
    {
        offered.body = body;
        return std::make_unique<testsupport::TestServer>(testsupport::serveRequests([this, ranges](const QByteArray &request) {
            const std::lock_guard lock(offeredMutex);
            return serveFile(request, offered, ranges);
        }));
    }

    void offer(const Offered &file)
    {
        const std::lock_guard lock(offeredMutex);
        offered = file;
    }

    void download(const QString &address)
    {
        update::fileftpdown(client, address, files.downloadTarget(), files.stateFile(), [this] { ++overlayShown; });
    }

    QString state(const char *key) const
    {
        return readinifile(files.stateFile(), update::stateSection, QString::fromUtf8(key), QStringLiteral("<none>"));
    }

    QTemporaryDir dir;
    update::UpdateFiles files{dir.filePath(QStringLiteral("main")), dir.path() + u'/', QStringLiteral("zuziruzive")};
    QString temp = files.downloadTarget() + QStringLiteral("~1");
    http::HttpClient client{http::HttpClient::Transport::Plain};
    int overlayShown = 0;
    std::mutex offeredMutex;
    Offered offered;
};

const auto acceptAny = [](const QString &) { return true; };

using TestServerPtr = std::unique_ptr<testsupport::TestServer>;

class HandOverBySizeTest : public DownloadTest, public testing::WithParamInterface<int> {};

TEST_P(HandOverBySizeTest, OnlyAFileOfMoreThan5120BytesBecomesTheUpdaterCopy)
{
    const int size = GetParam();
    const bool handedOver = size > 5120;
    const QByteArray body = pattern(size);
    const auto server = fileServer(body);
    download(server->url(QStringLiteral("/soft/new.exe")));

    const QList<QByteArray> requests = server->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requestLine(requests[0]), "HEAD /soft/new.exe HTTP/1.1");
    EXPECT_EQ(requestLine(requests[1]), "GET /soft/new.exe HTTP/1.1");
    EXPECT_TRUE(requestHeader(requests[1], "Range").isEmpty());
    EXPECT_EQ(overlayShown, 1);
    EXPECT_EQ(readFile(files.downloadTarget()), body);
    EXPECT_FALSE(platform::fileExists(temp));
    EXPECT_EQ(update::getfilelen(files.downloadTarget()), size);
    EXPECT_EQ(state("zt"), update::stateDownloaded);

    EXPECT_EQ(update::takeDownload(files, acceptAny), handedOver ? update::Taken::Ready : update::Taken::Discarded);
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(platform::fileExists(files.updaterCopy()), handedOver);
    if (handedOver) {
        EXPECT_EQ(readFile(files.updaterCopy()), body);
        EXPECT_TRUE(QFileInfo(files.updaterCopy()).isExecutable());
        EXPECT_EQ(state("oldsoftname"), files.executable);
        EXPECT_EQ(state("sjsoftname"), files.updaterCopy());
        EXPECT_EQ(state("sjsoftsize"), QString::number(size));
        EXPECT_EQ(state("sjsoftsha256"),
                  QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex()));
    } else {
        EXPECT_EQ(state("oldsoftname"), QStringLiteral("<none>"));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HandOverBySizeTest, testing::Values(5120, 5121));

TEST_F(DownloadTest, AddressWithoutSchemeIsFetchedOverHttp)
{
    const QByteArray body = pattern(6000);
    const auto server = fileServer(body);
    download(QStringLiteral("127.0.0.1:%1/dir/new.exe").arg(server->port()));
    ASSERT_FALSE(server->requests().isEmpty());
    EXPECT_EQ(requestLine(server->requests()[0]), "HEAD /dir/new.exe HTTP/1.1");
    EXPECT_EQ(readFile(files.downloadTarget()), body);
}

TEST_F(DownloadTest, FailedHeadWritesNothing)
{
    const auto server = fileServer(pattern(6000));
    download(server->url(QStringLiteral("/missing")));
    EXPECT_EQ(server->requests().size(), 1);
    EXPECT_EQ(overlayShown, 0);
    EXPECT_FALSE(platform::fileExists(temp));
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_FALSE(platform::fileExists(files.stateFile()));
    EXPECT_EQ(update::takeDownload(files, acceptAny), update::Taken::Discarded);
}

TEST_F(DownloadTest, GetCutOffMidwayLeavesAnEmptyTemporaryFile)
{
    const QByteArray body = pattern(10000);
    testsupport::TestServer server([&body](testsupport::Peer &peer) {
        for (;;) {
            const QByteArray request = peer.readRequest();
            if (request.isEmpty())
                return;
            if (request.startsWith("HEAD ")) {
                peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n");
                continue;
            }
            peer.send("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + body.left(100));
            return; // the connection closes with most of the body missing
        }
    });
    download(server.url(QStringLiteral("/new.exe")));
    EXPECT_TRUE(platform::fileExists(temp));
    EXPECT_EQ(update::getfilelen(temp), 0);
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(state("zt"), update::stateDownloading);
}

// A HEAD that announces `length`, then a GET answered by `body` (which sends what it likes).
TestServerPtr headThen(qint64 length, std::function<void(testsupport::Peer &)> body)
{
    return std::make_unique<testsupport::TestServer>([length, body](testsupport::Peer &peer) {
        for (;;) {
            const QByteArray request = peer.readRequest();
            if (request.isEmpty())
                return;
            if (request.startsWith("HEAD ")) {
                peer.send("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
                continue;
            }
            body(peer);
            return;
        }
    });
}

// An endless body stops at the length the HEAD announced, as a failed download; a body that ends
// short of it fails too.
TEST_F(DownloadTest, ABodyOtherThanTheAnnouncedLengthIsAFailedDownload)
{
    std::atomic<qint64> sent = 0;
    const auto endless = headThen(5000, [&](testsupport::Peer &peer) {
        const QByteArray piece = pattern(64 * 1024);
        if (!peer.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"))
            return;
        while (sent < 256LL * 1024 * 1024 && peer.send(piece))
            sent += piece.size();
    });
    download(endless->url(QStringLiteral("/new.exe")));
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(update::getfilelen(temp), 0);
    EXPECT_EQ(state("zt"), update::stateDownloading);
    EXPECT_LT(sent, 64LL * 1024 * 1024); // the client hung up, it did not read on

    const auto shortBody = headThen(5000, [](testsupport::Peer &peer) {
        peer.send("HTTP/1.1 200 OK\r\nContent-Length: 4000\r\n\r\n" + pattern(4000));
    });
    download(shortBody->url(QStringLiteral("/new.exe")));
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(update::getfilelen(temp), 0);
}

// A full disk (here a file size limit of 64 KiB) ends the download and frees the space at once:
// neither the partial file nor the state that would keep it stays for the next check.
TEST_F(DownloadTest, AFailedWriteRemovesThePartialFileAndTheState)
{
    const QByteArray body = pattern(1024 * 1024);
    const auto server = fileServer(body);
    {
        const testsupport::FileSizeLimit limit(64 * 1024);
        download(server->url(QStringLiteral("/new.exe")));
    }
    EXPECT_EQ(overlayShown, 1);
    EXPECT_FALSE(platform::fileExists(temp));
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_FALSE(platform::fileExists(files.stateFile()));

    // With room again, the next check fetches the file whole.
    download(server->url(QStringLiteral("/new.exe")));
    EXPECT_EQ(readFile(files.downloadTarget()), body);
}

// A server that sends a byte now and then never meets the read time-out; the download ends once less
// than the limit's bytes arrived within its window (here 1 KiB in 1 s instead of 60 s).
TEST_F(DownloadTest, ATrickleEndsTheDownload)
{
    const auto trickle = headThen(100000, [](testsupport::Peer &peer) {
        if (!peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + pattern(3000)))
            return;
        for (int i = 0; i < 200 && peer.send("x"); ++i)
            peer.pause(100);
    });
    update::fileftpdown(client, trickle->url(QStringLiteral("/new.exe")), files.downloadTarget(), files.stateFile(), {},
                        {0, 1000, 1024});
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(update::getfilelen(temp), 0);
    EXPECT_EQ(client.transferLimit().slowWindowMs, 0); // the client's own limits are back
}

// What happened to the offered file between the interrupted download and the next one.
enum class Change { None, NewLength, NewEtag };

struct LeftoverCase {
    const char *name;
    bool stateFileExists;
    Offered first;     // the file whose download was cut off
    Change change;
    Ranges ranges;
    const char *range;   // the Range header of the first GET; "" when the download starts afresh
    const char *ifRange; // its If-Range header
    int gets;            // a partial answer that does not fit is followed by a whole GET
};

void PrintTo(const LeftoverCase &c, std::ostream *os) { *os << c.name; }

class LeftoverTest : public DownloadTest, public testing::WithParamInterface<LeftoverCase> {};

// The leftover comes from a real download cut back to 4000 bytes, as a killed program leaves it; its
// last byte is wrong on purpose: a continued download must fetch it again.
TEST_P(LeftoverTest, ContinuesOnlyTheSameFileFromAMatchingPartialAnswer)
{
    const LeftoverCase &c = GetParam();
    const auto server = fileServer(c.first.body, c.ranges);
    offer(c.first);
    const QString url = server->url(QStringLiteral("/new.exe"));
    download(url);
    ASSERT_EQ(readFile(files.downloadTarget()), c.first.body);
    ASSERT_TRUE(platform::moveFile(files.downloadTarget(), temp));
    const qint64 stored = 4000;
    writeFile(temp, c.first.body.left(stored - 1) + 'X');
    if (c.stateFileExists)
        writeinifile(files.stateFile(), update::stateSection, QStringLiteral("zt"), update::stateDownloading);
    else
        QFile::remove(files.stateFile());

    Offered now = c.first;
    if (c.change == Change::NewLength)
        now.body = pattern(9500).toUpper();
    if (c.change == Change::NewEtag) {
        now.body = pattern(9000).toUpper();
        now.etag = "\"v2\"";
    }
    offer(now);
    const qsizetype before = server->requests().size();
    download(url);

    const QList<QByteArray> requests = server->requests().mid(before);
    ASSERT_EQ(requests.size(), 1 + c.gets) << c.name; // one HEAD describes the file
    EXPECT_EQ(requestLine(requests[0]), "HEAD /new.exe HTTP/1.1") << c.name;
    EXPECT_EQ(requestLine(requests[1]), "GET /new.exe HTTP/1.1") << c.name;
    EXPECT_EQ(requestHeader(requests[1], "Range"), QByteArray(c.range)) << c.name;
    EXPECT_EQ(requestHeader(requests[1], "If-Range"), QByteArray(c.ifRange)) << c.name;
    if (c.gets == 2) {
        EXPECT_TRUE(requestHeader(requests[2], "Range").isEmpty()) << c.name;
    }
    EXPECT_EQ(readFile(files.downloadTarget()), now.body) << c.name;
    EXPECT_FALSE(platform::fileExists(temp)) << c.name;
    EXPECT_EQ(state("zt"), update::stateDownloaded) << c.name;
}

const Offered tagged{pattern(9000), "\"v1\"", "Sat, 12 Dec 2026 10:00:00 GMT"};
const Offered dated{pattern(9000), {}, "Sat, 12 Dec 2026 10:00:00 GMT"};
const Offered weak{pattern(9000), "W/\"v1\"", {}};
const Offered bare{pattern(9000), {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    testing::Values(
        LeftoverCase{"no state file: deleted, fresh download", false, tagged, Change::None, Ranges::Honour, "", "", 1},
        LeftoverCase{"same file with an ETag: continued", true, tagged, Change::None, Ranges::Honour, "bytes=3999-9000",
                     "\"v1\"", 1},
        LeftoverCase{"same file with a date: continued", true, dated, Change::None, Ranges::Honour, "bytes=3999-9000",
                     "Sat, 12 Dec 2026 10:00:00 GMT", 1},
        LeftoverCase{"same file with a weak ETag: continued, no If-Range", true, weak, Change::None, Ranges::Honour,
                     "bytes=3999-9000", "", 1},
        LeftoverCase{"same file without validators: continued", true, bare, Change::None, Ranges::Honour,
                     "bytes=3999-9000", "", 1},
        LeftoverCase{"answered 200 with the whole file", true, tagged, Change::None, Ranges::Ignore, "bytes=3999-9000",
                     "\"v1\"", 1},
        LeftoverCase{"206 at the wrong first byte: fetched whole", true, tagged, Change::None, Ranges::WrongStart,
                     "bytes=3999-9000", "\"v1\"", 2},
        LeftoverCase{"new length: fresh download", true, tagged, Change::NewLength, Ranges::Honour, "", "", 1},
        LeftoverCase{"new length, no validators: fresh download", true, bare, Change::NewLength, Ranges::Honour, "", "",
                     1},
        LeftoverCase{"same length, new ETag: fresh download", true, tagged, Change::NewEtag, Ranges::Honour, "", "", 1}));

TEST_F(DownloadTest, FileReplacedBetweenHeadAndGetArrivesWhole)
{
    const Offered v2{pattern(9000).toUpper(), "\"v2\"", {}};
    std::atomic<int> heads = 0;
    testsupport::TestServer server(testsupport::serveRequests([&](const QByteArray &request) {
        // The second HEAD still describes the first file; the file is replaced right after it.
        const bool head = request.startsWith("HEAD ");
        const bool replaced = !head && heads == 2;
        heads += head ? 1 : 0;
        return serveFile(request, replaced ? v2 : tagged, Ranges::Honour);
    }));
    const QString url = server.url(QStringLiteral("/new.exe"));
    download(url);
    ASSERT_TRUE(platform::moveFile(files.downloadTarget(), temp));
    writeFile(temp, tagged.body.left(4000));
    download(url);

    const QByteArray get = server.requests().last();
    EXPECT_EQ(requestHeader(get, "Range"), "bytes=3999-9000");
    EXPECT_EQ(requestHeader(get, "If-Range"), "\"v1\"");
    EXPECT_EQ(readFile(files.downloadTarget()), v2.body);
}

TEST(GetfilelenTest, MissingOrUnreadableIsZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    EXPECT_EQ(update::getfilelen(path), 0);
    EXPECT_EQ(update::getfilelen(dir.path()), 0);
    writeFile(path, pattern(77));
    EXPECT_EQ(update::getfilelen(path), 77);
}

} // namespace
