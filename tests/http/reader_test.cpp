// The response reader fed from memory, in pieces of every size, including hostile input.

#include "http/limits.h"
#include "http/responsereader.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace http;

namespace {

// Hands out the bytes in pieces of a fixed size, then reports the end.
class MemorySource : public ByteSource {
public:
    // The piece size caps how many bytes any one read may return, so a small value makes the
    // reader rebuild lines, chunk sizes and bodies from many short reads.
    MemorySource(QByteArray bytes, qint64 piece) : bytes_(std::move(bytes)), piece_(piece) {}
    qint64 read(char *data, qint64 max, int) override
    {
        // The result is the smallest of the caller's room, the piece size and the bytes left. For
        // example, 10 bytes with piece 4 give reads of 4, 4, 2, then 0. The 0 is how the reader
        // learns that the source has ended.
        const qint64 size = qMin(qMin(max, piece_), qint64(bytes_.size()) - pos_);
        std::memcpy(data, bytes_.constData() + pos_, size_t(size));
        pos_ += size;
        return size;
    }

private:
    QByteArray bytes_;
    qint64 piece_;
    // Counts the bytes already handed out. It only grows, up to bytes_.size().
    qint64 pos_ = 0;
};

// What one pass over the bytes yields. ended records whether the reader saw the source run dry,
// and unread records whether bytes were still buffered after the body.
struct Parsed {
    Response head;
    QByteArray body;
    bool ended = false;
    bool unread = false;
};

// The head must be read first, because bodyFraming chooses the body's framing from the parsed head
// and from whether the request was HEAD. maxBody caps the body, and tests pass small caps to reach
// that limit with a few bytes.
Parsed parse(const QByteArray &bytes, qint64 piece, bool headRequest = false, qint64 maxBody = kMaxMemoryBody)
{
    MemorySource source(bytes, piece);
    ResponseReader reader(source, 0);
    Parsed parsed;
    parsed.head = reader.readHead();
    parsed.body = reader.readBody(bodyFraming(parsed.head, headRequest), maxBody);
    // Asked only after the body is read: a body with no length and no chunking ends only when the
    // source returns 0.
    parsed.ended = reader.sourceEnded();
    parsed.unread = reader.hasUnreadBytes();
    return parsed;
}

// Only HttpError is caught; anything else still escapes the test. A parse that unexpectedly
// succeeds returns a fixed text, so the string comparison fails and shows that text.
QString failure(const QByteArray &bytes, qint64 piece, qint64 maxBody = kMaxMemoryBody)
{
    try {
        parse(bytes, piece, false, maxBody);
    } catch (const HttpError &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

struct GoodCase {
    const char *name;
    QByteArray bytes;
    int status;
    QByteArray body;
    bool readToClose;
};

class ReaderGood : public testing::TestWithParam<GoodCase> {};

// Piece size 1 splits every CRLF, 7 falls at uneven places, and 4096 delivers the whole message in
// one read. Every size must give the same head, body and end state.
TEST_P(ReaderGood, SameResultForEveryPieceSize)
{
    const GoodCase &c = GetParam();
    for (const qint64 piece : {1, 2, 7, 4096}) {
        SCOPED_TRACE(piece);
        const Parsed parsed = parse(c.bytes, piece);
        EXPECT_EQ(parsed.head.status, c.status);
        EXPECT_EQ(parsed.body, c.body);
        EXPECT_EQ(parsed.ended, c.readToClose);
        // Each good message ends exactly where its body ends, so nothing may be left buffered.
        EXPECT_FALSE(parsed.unread);
    }
}

// continueSkipped expects both interim 100 replies to be dropped, including the one carrying a
// header, so that the 200 becomes the head. untilClose has no length, so its body runs to the end
// of the source and ended is true.
INSTANTIATE_TEST_SUITE_P(
    Http, ReaderGood,
    testing::Values(
        GoodCase{"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello", false},
        GoodCase{"lowerCaseNamesAndBareLf", "HTTP/1.1 200 OK\ncontent-length: 3\n\nabc", 200, "abc", false},
        GoodCase{"chunkedWithExtensionAndTrailer",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n"
                 "5;ext=1\r\nhello\r\nA\r\n, world!!!\r\n0\r\nX-Trailer: 1\r\n\r\n",
                 200, "hello, world!!!", false},
        GoodCase{"untilClose", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nall of it\r\nand more", 200,
                 "all of it\r\nand more", true},
        GoodCase{"zeroLength", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "", false},
        GoodCase{"noContent", "HTTP/1.1 204 No Content\r\n\r\n", 204, "", false},
        GoodCase{"continueSkipped",
                 "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n"
                 "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                 200, "ok", false},
        GoodCase{"errorBody", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", 500, "oops",
                 false}),
    [](const testing::TestParamInfo<GoodCase> &info) { return std::string(info.param.name); });

TEST(Reader, HeadersKeptInOrderAndFoundWithoutCase)
{
    // With piece 3, header() returns the first match regardless of case. The continuation line "
    // two" is folded into "one two", and both cookies stay as separate entries in arrival order.
    // Five entries means the folded line counts once.
    const Parsed parsed =
        parse("HTTP/1.1 302 Found\r\nLocation: /x\r\nSet-Cookie: a=1\r\nset-cookie: b=2\r\nX-Long: one\r\n two\r\n"
              "Content-Length: 0\r\n\r\n",
              3);
    EXPECT_EQ(parsed.head.statusLine, "HTTP/1.1 302 Found");
    EXPECT_EQ(parsed.head.header("location"), "/x");
    EXPECT_EQ(parsed.head.header("SET-COOKIE"), "a=1");
    EXPECT_EQ(parsed.head.header("X-Long"), "one two");
    EXPECT_EQ(parsed.head.header("Absent"), "");
    ASSERT_EQ(parsed.head.headers.size(), 5);
    EXPECT_EQ(parsed.head.headers.at(2).second, "b=2");
}

TEST(Reader, HeadReplyHasNoBodyAndLeavesFollowingBytesUnread)
{
    // HEAD framing reads no body despite Content-Length 5, so "hello" stays buffered and unread is
    // true.
    const Parsed parsed = parse("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 4096, true);
    EXPECT_EQ(parsed.body, "");
    EXPECT_TRUE(parsed.unread);
}

TEST(Reader, LimitsAreInclusive)
{
    const QByteArray longest(kMaxLineLength - 4, 'v'); // "X: " plus the value fills the line exactly
    const Parsed atLimit = parse("HTTP/1.1 200 OK\r\nX: " + longest + "v\r\nContent-Length: 0\r\n\r\n", 4096);
    EXPECT_EQ(atLimit.head.header("X").size(), kMaxLineLength - 3);
    // The second "v" makes the line one byte longer than kMaxLineLength, so the limit itself is
    // allowed and one more byte is refused.
    EXPECT_EQ(failure("HTTP/1.1 200 OK\r\nX: " + longest + "vv\r\nContent-Length: 0\r\n\r\n", 4096),
              "Response header line too long.");

    QByteArray headers;
    // The loop adds kMaxHeaderCount - 1 lines, and Content-Length brings the count to exactly the
    // limit. The extra X-0 line makes it one over.
    for (int i = 1; i < kMaxHeaderCount; ++i)
        headers += "X-" + QByteArray::number(i) + ": 1\r\n";
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 0\r\n\r\n", 4096).head.headers.size(),
              kMaxHeaderCount);
    EXPECT_EQ(failure("HTTP/1.1 200 OK\r\n" + headers + "X-0: 1\r\nContent-Length: 0\r\n\r\n", 4096),
              "Too many response header lines.");

    // A body of exactly 8 bytes under a cap of 8, read until close in pieces of 3, passes.
    EXPECT_EQ(parse("HTTP/1.1 200 OK\r\n\r\n12345678", 3, false, 8).body, "12345678");
}

struct BadCase {
    const char *name;
    QByteArray bytes;
    qint64 maxBody;
    const char *message;
};

class ReaderBad : public testing::TestWithParam<BadCase> {};

TEST_P(ReaderBad, FailsWithClearText)
{
    const BadCase &c = GetParam();
    // Piece 5 cuts lines at different places than piece 1 does, yet the message must stay the
    // same.
    for (const qint64 piece : {1, 5, 4096}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(failure(c.bytes, piece, c.maxBody), QString::fromLatin1(c.message));
    }
}

// A cap large enough that it is never the reason a case fails.
const qint64 kAny = kMaxMemoryBody;

// Closing early at any stage yields the same "Connection Closed Gracefully." text. An overlong
// status line or chunk-size line is reported as invalid rather than as too long. chunkOverrun
// declares 2 bytes but sends 3 before the CRLF. The cap cases send 9 or 10 bytes against a cap of
// 8.
INSTANTIATE_TEST_SUITE_P(
    Http, ReaderBad,
    testing::Values(
        BadCase{"nothing", "", kAny, "Connection Closed Gracefully."},
        BadCase{"halfStatusLine", "HTTP/1.1 200", kAny, "Connection Closed Gracefully."},
        BadCase{"closedInHeaders", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", kAny, "Connection Closed Gracefully."},
        BadCase{"shortBody", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", kAny, "Connection Closed Gracefully."},
        BadCase{"shortChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", kAny,
                "Connection Closed Gracefully."},
        BadCase{"garbageStatus", "SSH-2.0-OpenSSH\r\n\r\n", kAny, "Invalid response status line."},
        BadCase{"statusWithoutCode", "HTTP/1.1 OK\r\n\r\n", kAny, "Invalid response status line."},
        BadCase{"endlessStatus", QByteArray(kMaxLineLength + 100, 'x'), kAny, "Invalid response status line."},
        BadCase{"bogusChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", kAny,
                "Invalid chunk size."},
        BadCase{"emptyChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", kAny,
                "Invalid chunk size."},
        BadCase{"hugeChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\n", kAny,
                "Invalid chunk size."},
        BadCase{"negativeChunkSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n", kAny,
                "Invalid chunk size."},
        BadCase{"endlessChunkSize",
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(kMaxLineLength + 100, '1'), kAny,
                "Invalid chunk size."},
        BadCase{"chunkOverrun", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", kAny,
                "Invalid chunked body."},
        BadCase{"badLength", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", kAny,
                "Invalid Content-Length in the response."},
        BadCase{"lengthOverCap", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", 8, "Response body too large."},
        BadCase{"chunkedOverCap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n5\r\n67890\r\n0\r\n\r\n",
                8, "Response body too large."},
        BadCase{"untilCloseOverCap", "HTTP/1.1 200 OK\r\n\r\n123456789", 8, "Response body too large."}),
    [](const testing::TestParamInfo<BadCase> &info) { return std::string(info.param.name); });

} // namespace
