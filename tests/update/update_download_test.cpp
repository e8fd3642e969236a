#include "tests/support/files.h"
#include "update/download.h"
#include "update/handover.h"

#include "settings/inifile.h"
#include "platform/files.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// Serves `body` at every path but "/missing": HEAD with its length, GET whole or by range.
QByteArray serveFile(const QByteArray &request, const QByteArray &body, Ranges ranges)
{
    const QByteArray line = requestLine(request);
    const bool missing = line.contains(" /missing ");
    if (line.startsWith("HEAD "))
        return missing ? QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
                       : "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    if (missing)
        return testsupport::reply(404, "Not Found");
    const QByteArray range = requestHeader(request, "Range");
    const QByteArray total = QByteArray::number(body.size());
    if (range.startsWith("bytes=") && ranges != Ranges::Ignore) {
        const QByteArrayList bounds = range.mid(6).split('-');
        const qint64 first = ranges == Ranges::WrongStart ? 0 : bounds.value(0).toLongLong();
        const qint64 last = qMin<qint64>(bounds.value(1).toLongLong(), body.size() - 1);
        return testsupport::reply(206, "Partial Content", body.mid(first, last - first + 1),
                                  {"Content-Range: bytes " + QByteArray::number(first) + '-'
                                   + QByteArray::number(last) + '/' + total});
    }
    return testsupport::reply(200, "OK", body);
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        client.setConnectTimeout(5000);
        client.setReadTimeout(5000);
    }

    std::unique_ptr<testsupport::TestServer> fileServer(const QByteArray &body, Ranges ranges = Ranges::Honour)
    {
        return std::make_unique<testsupport::TestServer>(testsupport::serveRequests(
            [body, ranges](const QByteArray &request) { return serveFile(request, body, ranges); }));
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
};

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

    EXPECT_EQ(update::takeDownload(files), handedOver);
    EXPECT_FALSE(platform::fileExists(files.downloadTarget()));
    EXPECT_EQ(platform::fileExists(files.updaterCopy()), handedOver);
    if (handedOver) {
        EXPECT_EQ(readFile(files.updaterCopy()), body);
        EXPECT_TRUE(QFileInfo(files.updaterCopy()).isExecutable());
        EXPECT_EQ(state("oldsoftname"), files.executable);
        EXPECT_EQ(state("sjsoftname"), files.updaterCopy());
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
    EXPECT_FALSE(update::takeDownload(files));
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

struct LeftoverCase {
    const char *name;
    bool stateFileExists;
    Ranges ranges;
    bool rangeRequested;
};

void PrintTo(const LeftoverCase &c, std::ostream *os) { *os << c.name; }

class LeftoverTest : public DownloadTest, public testing::WithParamInterface<LeftoverCase> {};

// The leftover's last byte is wrong on purpose: a continued download must fetch it again.
TEST_P(LeftoverTest, ContinuesOnlyWhileTheStateFileExistsAndOnlyFromAMatchingPartialAnswer)
{
    const LeftoverCase &c = GetParam();
    const QByteArray body = pattern(9000);
    const qint64 stored = 4000;
    writeFile(temp, body.left(stored - 1) + 'X');
    if (c.stateFileExists)
        writeinifile(files.stateFile(), update::stateSection, QStringLiteral("zt"), update::stateDownloading);
    const auto server = fileServer(body, c.ranges);
    download(server->url(QStringLiteral("/new.exe")));

    const QList<QByteArray> requests = server->requests();
    ASSERT_FALSE(requests.isEmpty());
    const QByteArray get = requests.last();
    EXPECT_EQ(requestLine(get), "GET /new.exe HTTP/1.1") << c.name;
    EXPECT_EQ(requestHeader(get, "Range"), c.rangeRequested ? QByteArray("bytes=3999-9000") : QByteArray()) << c.name;
    EXPECT_EQ(requests.size(), c.rangeRequested ? 3 : 2) << c.name; // a second HEAD gives the length
    EXPECT_EQ(readFile(files.downloadTarget()), body) << c.name;
    EXPECT_FALSE(platform::fileExists(temp)) << c.name;
    EXPECT_EQ(state("zt"), update::stateDownloaded) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, LeftoverTest,
    testing::Values(LeftoverCase{"no state file: deleted, fresh download", false, Ranges::Honour, false},
                    LeftoverCase{"state file, answered 206", true, Ranges::Honour, true},
                    LeftoverCase{"state file, answered 200 with the whole file", true, Ranges::Ignore, true},
                    LeftoverCase{"state file, 206 from another byte", true, Ranges::WrongStart, true}));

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
