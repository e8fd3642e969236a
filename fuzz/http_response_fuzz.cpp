// The HTTP response reader on a hostile peer's bytes, handed out in pieces whose sizes the input
// chooses, the way a socket hands them out. Input: one byte of flags, four bytes of piece sizes
// (0: as many as the reader asks for), then the bytes on the wire.

#include "fuzz/scratch.h"
#include "http/cookies.h"
#include "http/limits.h"
#include "http/responsereader.h"

#include <cstdint>
#include <cstring>

namespace {

enum Flags : uint8_t {
    HeadRequest = 1, // HEAD: no body, whatever the headers claim
    SinkBody = 2,    // body handed to a sink, as a download does, instead of held in memory
    SmallCap = 4,    // in memory with a small cap, so the cap is crossed often
};

class PieceSource : public http::ByteSource {
public:
    PieceSource(const uint8_t *data, size_t size, const uint8_t *pieces) : data_(data), size_(size), pieces_(pieces) {}

    qint64 read(char *data, qint64 max, int) override
    {
        fuzz::require(max > 0);
        const qint64 piece = pieces_[calls_++ % 4];
        const qint64 left = qint64(size_ - pos_);
        const qint64 size = qMin(qMin(max, piece == 0 ? max : piece), left);
        std::memcpy(data, data_ + pos_, size_t(size));
        pos_ += size_t(size);
        return size;
    }

    size_t consumed() const { return pos_; }

private:
    const uint8_t *data_;
    size_t size_;
    const uint8_t *pieces_;
    size_t pos_ = 0;
    unsigned calls_ = 0;
};

// What the client does with the headers: keep the cookies they set and send back those that apply.
void storeCookies(const http::Response &response)
{
    http::CookieStore cookies;
    cookies.store(http::parseUrl(QStringLiteral("http://127.0.0.1:8780/api/x")), response);
    const QByteArray lines = cookies.requestHeaders(http::parseUrl(QStringLiteral("http://127.0.0.1:8780/api/y")));
    if (lines.isEmpty())
        return;
    // Exactly the two header lines: nothing a server sets may start a line of its own.
    fuzz::require(lines.startsWith("Cookie: ") && lines.endsWith("\r\nCookie2: $Version=\"1\"\r\n"));
    fuzz::require(lines.count('\r') == 2 && lines.count('\n') == 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t flags = data[0];
    PieceSource source(data + 5, size - 5, data + 1);
    http::ResponseReader reader(source, 1000);
    try {
        const http::Response response = reader.readHead();
        fuzz::require(response.status >= 0 && response.status <= 999 && response.status != 100);
        fuzz::require(response.headers.size() <= http::kMaxHeaderCount);
        storeCookies(response);
        const http::BodyFraming framing = http::bodyFraming(response, flags & HeadRequest);
        if (flags & HeadRequest)
            fuzz::require(framing.kind == http::BodyFraming::Kind::None);

        qint64 bodySize = 0;
        if (flags & SinkBody) {
            reader.readBody(framing, [&](const char *, qint64 piece) {
                fuzz::require(piece > 0);
                bodySize += piece;
            });
        } else {
            const qint64 cap = (flags & SmallCap) ? 64 : http::kMaxMemoryBody;
            const QByteArray body = reader.readBody(framing, cap);
            bodySize = body.size();
            fuzz::require(bodySize <= cap);
        }
        if (framing.kind == http::BodyFraming::Kind::Length)
            fuzz::require(bodySize == framing.length);
        if (framing.kind == http::BodyFraming::Kind::UntilClose)
            fuzz::require(reader.sourceEnded() && !reader.hasUnreadBytes());
    } catch (const http::HttpError &error) {
        fuzz::require(!error.message().isEmpty());
    }
    fuzz::require(reader.bytesReceived() == qint64(source.consumed()));
    fuzz::require(reader.bytesReceived() <= qint64(size - 5));
    return 0;
}
