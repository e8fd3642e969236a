// molanocr --text without a window: token, uploads, what goes to standard output and error, and
// the exit code, against a TLS service on loopback.
#include "image/jpegcodec.h"
#include "ocr/token.h"
#include "runs/textrun.h"
#include "tests/support/files.h"
#include "tests/support/stdinpipe.h"
#include "tests/support/testserver.h"

#include <QFile>
#include <QImage>
#include <QThread>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

const QByteArray twoLines = R"({"log_id": 1, "words_result_num": 2, "words_result": [{"words": "甲"}, {"words": "乙 b"}]})";

// The canned recognition reply has two words_result entries, so each recognised picture prints as
// the two lines "甲" and "乙 b". The cases compare or count that pair to tell which pictures were
// recognised and how many.
class TextRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The identity is fresh for each test. The settings file names its certificate as cafile,
        // and that is how the run comes to accept the loopback server.
        identity = TlsIdentity::create();
        identity->writeCertificate(dir.filePath(QStringLiteral("trusted.pem")));
        // One server plays the token endpoint and the recognition endpoint.
        service = std::make_unique<TestServer>(serveRequests([this](const QByteArray &request) {
            const QByteArray line = requestLine(request);
            // Requests are told apart only by their request line. A GET on the token path counts
            // one fetch and hands out "24.new"; anything else is taken as an upload.
            if (line.startsWith("GET /oauth/2.0/token?")) {
                ++tokenRequests;
                return reply(200, "OK", R"({"access_token": "24.new", "expires_in": 2592000})");
            }
            // indexOf plus 13 skips the 13 characters of "access_token=". split(' ') then cuts the
            // token off at the space before the HTTP version, and uploadAnswer can answer
            // according to the token it is given.
            const QByteArray token = line.mid(line.indexOf("access_token=") + 13).split(' ').value(0);
            return reply(200, "OK", uploadAnswer(token));
        }), identity);
        // useService can be called again later to move the run to another port, because it only
        // rewrites vuzuz.ini.
        useService(service->port());
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.save(dir.filePath(QStringLiteral("a.png")), "PNG");
        // b.jpg goes through the project's own JPEG encoder, while a.png is written by Qt's PNG
        // writer.
        writeFile(dir.filePath(QStringLiteral("b.jpg")), image::encodeJpeg(picture));
        writeFile(dir.filePath(QStringLiteral("notes.txt")), "no picture");
    }
    void useService(quint16 port)
    {
        // ocr and oauth get the same host:port, so the single server answers both the token
        // request and the uploads.
        const QByteArray host = "127.0.0.1:" + QByteArray::number(port);
        writeFile(dir.filePath(QStringLiteral("vuzuz.ini")),
                  "[ocr]\r\nAPIKey=id\r\nSecretKey=secret\r\n[server]\r\napi=\r\nupdate=127.0.0.1:1\r\ncafile=trusted.pem\r\n"
                  "ocr=" + host + "\r\noauth=" + host + "\r\n");
    }
    // Relative names are resolved in the temporary folder; absolute ones such as "/dev/stdin" pass
    // through unchanged. Standard output gathers in out and each problem in problems. The folder
    // path with a trailing slash is where qzdocstoken.dat turns up after a run. The return value
    // is the exit code.
    int run(const QStringList &names, int jobs = runs::defaultTextRunJobs)
    {
        // Clearing here means a second run in the same test is judged on its own output alone.
        out.clear();
        problems.clear();
        QStringList files;
        for (const QString &name : names)
            files << (name.startsWith(u'/') ? name : dir.filePath(name));
        return runs::textRun(files, dir.path() + u'/',
                             {[this](const QByteArray &text) { out += text; },
                              [this](const QString &problem) { problems << problem; }},
                             runs::TextFormat::plain, {}, jobs);
    }
    QString path(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir;
    std::shared_ptr<const TlsIdentity> identity;
    std::unique_ptr<TestServer> service;
    // The count is atomic because the server handler runs on other threads than the test.
    std::atomic<int> tokenRequests = 0;
    // By default every upload gets twoLines. Tests swap this out to answer by token or with an
    // error object.
    std::function<QByteArray(const QByteArray &token)> uploadAnswer = [](const QByteArray &) { return twoLines; };
    QByteArray out;
    QStringList problems;
};

TEST_F(TextRun, PrintsEachTextUnderItsHeaderAndNamesThePicturesItCannotRead)
{
    // Two pictures are recognised, but one name is missing and one file is text. Either failure
    // alone gives unreadablePicture.
    EXPECT_EQ(run({QStringLiteral("a.png"), QStringLiteral("missing.jpg"), QStringLiteral("b.jpg"),
                   QStringLiteral("notes.txt")}),
              runs::unreadablePicture);
    // With several files, each text sits under a "==> name <==" header and texts are separated by
    // one blank line. Files that fail get no header at all.
    EXPECT_EQ(out, ("==> " + path("a.png") + " <==\n甲\n乙 b\n\n==> " + path("b.jpg") + " <==\n甲\n乙 b\n").toUtf8());
    ASSERT_EQ(problems.size(), 2) << problems.join(u'\n').toStdString();
    // Problems come in the order of the names given: the missing file first, then the text file
    // refused by the format check.
    EXPECT_TRUE(problems[0].startsWith(path("missing.jpg") + QStringLiteral(": Cannot open file")));
    EXPECT_EQ(problems[1], path("notes.txt") + QStringLiteral(": 识别的文件格式为jpg与bmp格式，其它格式请另存为以上两种格式后，再操作"));
    // No token was held: one was fetched, used for both uploads and cached for the next run.
    EXPECT_EQ(tokenRequests.load(), 1);
    // The cache file lives in the folder passed to the run and, read at the current time, still
    // holds the fetched token.
    EXPECT_EQ(ocr::cachedToken(path("qzdocstoken.dat"), ocr::nowseconds()), QStringLiteral("24.new"));

    // One file: its text alone, with the cached token.
    EXPECT_EQ(run({QStringLiteral("b.jpg")}), runs::allRecognised);
    // A single file prints its text with no header.
    EXPECT_EQ(out, QByteArray("甲\n乙 b\n"));
    EXPECT_TRUE(problems.isEmpty());
    // The count is still 1, so the cached token was used without a new fetch.
    EXPECT_EQ(tokenRequests.load(), 1);

    // An empty list is itself a problem and ends with unreadablePicture.
    EXPECT_EQ(run({}), runs::unreadablePicture);
    EXPECT_EQ(problems, QStringList{QStringLiteral("--text: no picture file named")});
}

TEST_F(TextRun, ARejectedCachedTokenIsReplacedOnce)
{
    // The cached token is 1000 seconds from expiring, so the run uses it, but every upload
    // carrying it is refused with error 110.
    ocr::writeTokenCacheFile(path("qzdocstoken.dat"), QStringLiteral("24.old"), ocr::nowseconds() + 1000);
    std::atomic<int> uploads = 0;
    uploadAnswer = [&](const QByteArray &token) {
        ++uploads;
        return token == "24.old" ? QByteArray(R"({"error_code": 110, "error_msg": "Access token invalid or no longer valid"})")
                                 : twoLines;
    };
    // With one job: the first upload is refused, one new token is fetched, that upload is retried,
    // and the second upload uses the new token. That makes 3 uploads and 1 token request.
    EXPECT_EQ(run({QStringLiteral("a.png"), QStringLiteral("b.jpg")}, 1), runs::allRecognised) << problems.join(u'\n').toStdString();
    EXPECT_EQ(uploads.load(), 3);
    EXPECT_EQ(tokenRequests.load(), 1);
    EXPECT_EQ(out.count("甲\n乙 b\n"), 2);

    // Uploads in flight together may all be refused with the old token: one new token serves them all.
    ocr::writeTokenCacheFile(path("qzdocstoken.dat"), QStringLiteral("24.old"), ocr::nowseconds() + 1000);
    uploads = 0;
    tokenRequests = 0;
    EXPECT_EQ(run({QStringLiteral("a.png"), QStringLiteral("b.jpg"), QStringLiteral("a.png")}, 3), runs::allRecognised)
        << problems.join(u'\n').toStdString();
    EXPECT_EQ(tokenRequests.load(), 1);
    // With 3 jobs, all three uploads may leave with the old token before any refusal returns. That
    // is at most 3 refusals plus 3 retries, still under a single token request.
    EXPECT_LE(uploads.load(), 6);
    EXPECT_EQ(out.count("甲\n乙 b\n"), 3);
}

// Several uploads in flight, answered in the reverse of their order: the texts, the problems and the
// exit code come out as a one-at-a-time run gives them.
TEST_F(TextRun, OverlappingUploadsKeepTheFilesOrder)
{
    // inFlight counts handler calls inside the server at once; mostInFlight keeps its peak.
    std::atomic<int> inFlight = 0, mostInFlight = 0;
    // Each picture is told by its width; the earlier the picture, the later its answer.
    TestServer widths(serveRequests([&](const QByteArray &request) {
        if (requestLine(request).startsWith("GET /oauth/2.0/token?"))
            return reply(200, "OK", R"({"access_token": "24.new", "expires_in": 2592000})");
        const int now = ++inFlight;
        // compare_exchange_weak reloads most on failure, so the loop stops once the stored peak is
        // at least now, whichever thread raised it.
        for (int most = mostInFlight; now > most && !mostInFlight.compare_exchange_weak(most, now);) {
        }
        const QByteArray body = request.mid(request.indexOf("\r\n\r\n") + 4);
        // Everything after the header's blank line, minus its first 6 characters, is
        // percent-decoded, then base64-decoded, then decoded as JPEG. So even PNG inputs are sent
        // as JPEG.
        const int width = image::decodeJpeg(QByteArray::fromBase64(QByteArray::fromPercentEncoding(body.mid(6)))).width();
        // The delay is (50 − width) × 60 ms: 600 ms for width 40, 540 for 41, 480 for 42 and 360
        // for 44. The earliest file is answered last.
        QThread::msleep(std::max(0, 50 - width) * 60);
        --inFlight;
        if (width == 44)
            return reply(200, "OK", R"({"error_code": 17, "error_msg": "Open api daily request limit reached"})");
        return reply(200, "OK", R"({"words_result_num": 1, "words_result": [{"words": "width )" + QByteArray::number(width) + R"("}]})");
    }), identity);
    useService(widths.port());
    for (int width : {40, 41, 42, 44}) {
        QImage picture(width, 30, QImage::Format_RGB32);
        picture.fill(Qt::white);
        picture.save(path(("w" + std::to_string(width) + ".png").c_str()), "PNG");
    }
    const QStringList files{QStringLiteral("w40.png"), QStringLiteral("missing.jpg"), QStringLiteral("w41.png"),
                            QStringLiteral("notes.txt"), QStringLiteral("w44.png"), QStringLiteral("w42.png")};
    // Only the three recognised pictures print, in list order. w42 comes last even though the
    // failing w44 stands before it.
    const QByteArray printed = ("==> " + path("w40.png") + " <==\nwidth 40\n\n==> " + path("w41.png")
                                + " <==\nwidth 41\n\n==> " + path("w42.png") + " <==\nwidth 42\n").toUtf8();
    for (const int jobs : {1, 2, 4}) {
        SCOPED_TRACE(jobs);
        mostInFlight = 0;
        // Unreadable names and a failed upload occur together here, and the exit code is
        // uploadFailed.
        EXPECT_EQ(run(files, jobs), runs::uploadFailed);
        EXPECT_EQ(out, printed);
        ASSERT_EQ(problems.size(), 3) << problems.join(u'\n').toStdString();
        EXPECT_TRUE(problems[0].startsWith(path("missing.jpg") + QStringLiteral(": Cannot open file")));
        EXPECT_TRUE(problems[1].startsWith(path("notes.txt") + QStringLiteral(": 识别的文件格式")));
        EXPECT_EQ(problems[2], path("w44.png") + QStringLiteral(": 识别失败:17 Open api daily request limit reached"));
        // Four pictures reach the server and each answer is held long enough for all concurrent
        // uploads to overlap, so the peak equals jobs, capped at 4.
        EXPECT_EQ(mostInFlight.load(), std::min(jobs, 4));
    }
}

TEST(TextRunArguments, AJobsOptionAmongTheFiles)
{
    // --jobs is taken out wherever it stands, as two words or with "=". Other options stay put. A
    // bad or missing value gives 0 and a problem; no option gives nullopt.
    const struct {
        QStringList files;
        std::optional<int> jobs;
        QStringList rest;
    } cases[] = {
        {{QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("a.png")}, 3, {QStringLiteral("a.png")}},
        {{QStringLiteral("--jobs=1"), QStringLiteral("a.png")}, 1, {QStringLiteral("a.png")}},
        {{QStringLiteral("a.png"), QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("b.png")}, 3,
         {QStringLiteral("a.png"), QStringLiteral("b.png")}},
        {{QStringLiteral("a.png"), QStringLiteral("--language"), QStringLiteral("ENG")}, std::nullopt,
         {QStringLiteral("a.png"), QStringLiteral("--language"), QStringLiteral("ENG")}},
        {{QStringLiteral("--jobs"), QStringLiteral("0")}, 0, {}},
        {{QStringLiteral("--jobs"), QStringLiteral("many"), QStringLiteral("a.png")}, 0, {QStringLiteral("a.png")}},
        {{QStringLiteral("--jobs")}, 0, {}},
    };
    for (const auto &c : cases) {
        QStringList files = c.files;
        QString problem;
        EXPECT_EQ(runs::takeJobsOption(files, problem), c.jobs) << c.files.join(u' ').toStdString();
        EXPECT_EQ(files, c.rest);
        // nullopt compares unequal to 0, so the case without --jobs also expects an empty problem.
        EXPECT_EQ(problem.isEmpty(), c.jobs != 0);
    }
}

TEST_F(TextRun, AnErrorReplyOrAFailedUploadEndsWithTwo)
{
    // Nothing answers on this port, which gives the unreachable case.
    const ClosedPort closed;
    const struct {
        const char *name;
        std::function<void()> arrange;
        const char *told;
    } cases[] = {
        {"error object", [&] { uploadAnswer = [](const QByteArray &) {
             return QByteArray(R"({"error_code": 17, "error_msg": "Open api daily request limit reached"})"); }; },
         ": 识别失败:17 Open api daily request limit reached"},
        {"service unreachable", [&] { useService(closed.port()); }, ": 识别请求失败:Socket Error # 10061"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change the fixture in turn. The second moves the service away, so the first case's
        // uploadAnswer is left set but never reached.
        c.arrange();
        // Even with an unreadable name in the list, a failed upload decides the exit code.
        EXPECT_EQ(run({QStringLiteral("a.png"), QStringLiteral("missing.jpg")}), runs::uploadFailed);
        EXPECT_TRUE(out.isEmpty()) << out.constData();
        EXPECT_TRUE(problems.filter(path("missing.jpg")).size() == 1);
        ASSERT_EQ(problems.filter(path("a.png")).size(), 1) << problems.join(u'\n').toStdString();
        EXPECT_TRUE(problems.filter(path("a.png"))[0].startsWith(path("a.png") + QString::fromUtf8(c.told)))
            << problems.join(u'\n').toStdString();
    }
}

// A name for something that is not a regular file is refused unread (a device behind a link would
// feed without end, a FIFO would block); standard input is read whatever it is, once, so a pipe
// works as "/dev/stdin".
TEST_F(TextRun, ReadsRegularFilesAndStandardInputOnly)
{
    // A symbolic link to /dev/zero and a FIFO, both given picture names, must be refused by file
    // type, not by their extensions.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero.jpg")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    {
        // For the length of this block, standard input is a pipe carrying a.png's bytes.
        testsupport::PipeOnStandardInput input(readFile(path("a.png")));
        EXPECT_EQ(run({QStringLiteral("zero.jpg"), QStringLiteral("fifo.png"), QStringLiteral("/dev/stdin")}),
                  runs::unreadablePicture);
    }
    // The header shows "/dev/stdin" as given, since absolute names are not resolved in the folder.
    EXPECT_EQ(out, QByteArray("==> /dev/stdin <==\n甲\n乙 b\n"));
    EXPECT_EQ(problems, (QStringList{path("zero.jpg") + QStringLiteral(": Not a regular file: \"") + path("zero.jpg") + u'"',
                                     path("fifo.png") + QStringLiteral(": Not a regular file: \"") + path("fifo.png") + u'"'}));
}

// A name cannot forge a header or lines of its own, nor steer the terminal.
TEST_F(TextRun, ControlCharactersInNamesArePrintedEscaped)
{
    const QString forged = QStringLiteral("x\n\n==> forged.jpg <==\nforged text\n\x1b[2J.png");
    ASSERT_TRUE(QFile::copy(path("a.png"), path(forged.toUtf8().constData())));
    EXPECT_EQ(run({forged, QStringLiteral("b.jpg"), QStringLiteral("gone\r\n.jpg")}), runs::unreadablePicture);
    // Newlines print as \n and ESC as \033, so the forged header stays inside one real header
    // line.
    EXPECT_EQ(out, ("==> " + path("x") + "\\n\\n==> forged.jpg <==\\nforged text\\n\\033[2J.png <==\n甲\n乙 b\n\n==> "
                    + path("b.jpg") + " <==\n甲\n乙 b\n").toUtf8());
    ASSERT_EQ(problems.size(), 1);
    // Problems escape names the same way, with CR shown as \r, both before the colon and inside
    // the quoted name.
    EXPECT_TRUE(problems[0].startsWith(path("gone") + QStringLiteral("\\r\\n.jpg: Cannot open file \"") + path("gone")
                                       + QStringLiteral("\\r\\n.jpg\": ")))
        << problems[0].toStdString();
}

TEST(EscapedControls, AsLsEscapesThem)
{
    const struct {
        const char *text, *shown;
    } cases[] = {
        {"plain name 普通.png", "plain name 普通.png"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\a\b\v\f", "\\a\\b\\v\\f"},
        {"c\x1b[31md\x7f", "c\\033[31md\\177"},
        {"back\\slash", "back\\\\slash"},
        {"next\xc2\x85line", "next\\302\\205line"}, // U+0085, a C1 control, as its UTF-8 bytes
    };
    for (const auto &c : cases)
        EXPECT_EQ(runs::escapedControls(QString::fromUtf8(c.text)).toStdString(), c.shown) << c.text;
    // NUL is tested apart because a C string literal cannot carry it into QString::fromUtf8.
    EXPECT_EQ(runs::escapedControls(QString(QChar(0))), QStringLiteral("\\000"));
}

} // namespace
