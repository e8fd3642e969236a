// One recognition without a window, against a TLS recognition endpoint on loopback.
#include "image/jpegcodec.h"
#include "runs/recognition.h"
#include "tests/support/testserver.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

class Recognise : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = TlsIdentity::create();
        client.setCaFile(identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem"))));
        picture = QImage(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
    }
    runs::Recognition run(const TestServer &server, const QString &token = QStringLiteral("24.t"))
    {
        return runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(server.port()), token, picture);
    }
    QTemporaryDir dir;
    std::shared_ptr<const TlsIdentity> identity;
    http::HttpClient client{http::HttpClient::Transport::Tls};
    QImage picture;
};

TEST_F(Recognise, PostsThePictureAndReadsTheReply)
{
    TestServer server(answerOnce(reply(200, "OK", R"({"words_result": [{"words": "甲"}, {"words": "乙"}]})")), identity);
    const runs::Recognition got = run(server, QStringLiteral("a&b c"));
    EXPECT_FALSE(got.failure);
    EXPECT_EQ(got.lines, (QStringList{QStringLiteral("甲"), QStringLiteral("乙")}));
    EXPECT_TRUE(got.counted);
    const QByteArray request = server.requests().value(0);
    EXPECT_EQ(requestLine(request), QByteArray("POST /rest/2.0/ocr/v1/general_basic?access_token=a&b c HTTP/1.0"));
    EXPECT_EQ(requestHeader(request, "Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    const QByteArray body = requestBody(request);
    ASSERT_TRUE(body.startsWith("image="));
    const QByteArray jpeg = QByteArray::fromBase64(QUrl::fromPercentEncoding(body.mid(6)).toLatin1());
    EXPECT_EQ(image::decodeJpeg(jpeg).size(), QSize(40, 30));
}

TEST_F(Recognise, ZeroResultsAreNotCountedAndAFailureCarriesItsText)
{
    TestServer empty(answerOnce(reply(200, "OK", R"({"words_result_num": 0, "words_result": []})")), identity);
    const runs::Recognition none = run(empty);
    EXPECT_EQ(none.lines, QStringList{QString()});
    EXPECT_FALSE(none.counted);

    TestServer dropped([](Peer &peer) { peer.readRequest(); }, identity);
    const runs::Recognition failed = run(dropped);
    ASSERT_TRUE(failed.failure);
    EXPECT_FALSE(failed.failure->isEmpty());
    EXPECT_TRUE(failed.lines.isEmpty());
    EXPECT_FALSE(failed.counted);

    ClosedPort closed;
    const runs::Recognition refused =
        runs::recognise(client, QStringLiteral("127.0.0.1:%1").arg(closed.port()), {}, picture);
    EXPECT_EQ(refused.failure.value_or(QString()), QStringLiteral("Socket Error # 10061\r\nConnection refused."));
}

} // namespace
