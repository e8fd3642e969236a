#include "http/httpclient.h"

#include "http/cookies.h"
#include "http/limits.h"
#include "http/responsereader.h"
#include "http/socketstream.h"
#include "http/tlsstream.h"

#include <chrono>
#include <limits>
#include <optional>

namespace http {

QByteArray Response::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return {};
}

namespace {

enum class Method { Get, Head, Post };

bool hasHeader(const Response &response, const QByteArray &name)
{
    for (const auto &header : response.headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool headerSays(const Response &response, const QByteArray &name, const QByteArray &word)
{
    return response.header(name).trimmed().compare(word, Qt::CaseInsensitive) == 0;
}

// Whether the connection may carry another request after this response.
bool allowsReuse(const Response &response, bool sentAsHttp10)
{
    if (sentAsHttp10)
        return headerSays(response, "Connection", "keep-alive") || headerSays(response, "Proxy-Connection", "keep-alive");
    return !headerSays(response, "Connection", "close") && !headerSays(response, "Proxy-Connection", "close");
}

bool isRedirect(const Response &response)
{
    return (response.status / 100 == 3 && response.status != 304)
        || (response.status != 201 && hasHeader(response, "Location"));
}

// Leading and trailing blanks and control characters go, as the form body wants.
QString trimmedForm(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= ' ')
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= ' ')
        --end;
    return text.mid(begin, end - begin);
}

using Clock = std::chrono::steady_clock;

// Keeps one request to its TransferLimit, over the connect, the handshake and every read and write.
class TransferClock {
public:
    TransferClock(const TransferLimit &limit, Clock::time_point start) : limit_(limit), windowStart_(start)
    {
        if (limit.totalMs > 0)
            deadline_ = start + std::chrono::milliseconds(limit.totalMs);
    }

    // The longest a wait may take now: `timeoutMs` (0: no limit) cut to where a limit runs out, the
    // end of the slow-transfer window only with `window`. Throws when a limit has run out already.
    int waitMs(int timeoutMs, bool window)
    {
        check();
        const Clock::time_point now = Clock::now();
        qint64 wait = timeoutMs > 0 ? timeoutMs : std::numeric_limits<int>::max();
        const auto until = [&](Clock::time_point end) {
            const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            wait = qMin(wait, qMax<qint64>(1, left));
        };
        if (deadline_)
            until(*deadline_);
        if (window && limit_.slowWindowMs > 0)
            until(windowStart_ + std::chrono::milliseconds(limit_.slowWindowMs));
        return wait == std::numeric_limits<int>::max() ? 0 : int(wait);
    }

    // Throws when a limit has run out; starts the next slow-transfer window when this one has passed.
    void check()
    {
        const Clock::time_point now = Clock::now();
        if (deadline_ && now >= *deadline_)
            throw HttpError(QStringLiteral("Transfer timed out."));
        if (limit_.slowWindowMs > 0 && now >= windowStart_ + std::chrono::milliseconds(limit_.slowWindowMs)) {
            if (moved_ < limit_.slowMinBytes)
                throw HttpError(QStringLiteral("Transfer too slow."));
            windowStart_ = now;
            moved_ = 0;
        }
    }

    void moved(qint64 bytes) { moved_ += bytes; }
    bool limited() const { return deadline_ || limit_.slowWindowMs > 0; }

private:
    TransferLimit limit_;
    std::optional<Clock::time_point> deadline_;
    Clock::time_point windowStart_;
    qint64 moved_ = 0; // bytes moved since windowStart_
};

// The stream of one request, its waits cut short where a limit runs out and failing in its words.
class LimitedStream final : public Stream {
public:
    LimitedStream(Stream &inner, TransferClock &clock) : inner_(inner), clock_(clock) {}

    qint64 read(char *data, qint64 max, int timeoutMs) override
    {
        for (;;) {
            const Clock::time_point began = Clock::now();
            const int wait = clock_.waitMs(timeoutMs, true);
            try {
                const qint64 got = inner_.read(data, max, wait);
                clock_.moved(got);
                return got;
            } catch (const HttpError &) {
                const qint64 waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
                // poll() may end a wait up to a millisecond before its time
                const bool cutShort = wait > 0 && (timeoutMs == 0 || wait < timeoutMs) && waited + 2 >= wait;
                if (!cutShort)
                    throw;
                clock_.check(); // a limit that ran out fails in its own words
                if (timeoutMs > 0)
                    timeoutMs = int(qMax<qint64>(1, timeoutMs - waited)); // the same wait, resumed
            }
        }
    }

    void write(const QByteArray &data, int timeoutMs) override
    {
        // In pieces, so that a peer that takes the bytes slowly meets the limits between them. A send
        // is never cut at the slow window's end: what it sent could not be told from what it did not.
        constexpr qsizetype piece = 64 * 1024;
        for (qsizetype sent = 0; sent < data.size(); sent += piece) {
            try {
                inner_.write(data.mid(sent, piece), clock_.waitMs(timeoutMs, false));
            } catch (const HttpError &) {
                clock_.check();
                throw;
            }
            clock_.moved(qMin(piece, data.size() - sent));
        }
    }

    bool readable() override { return inner_.readable(); }
    bool peerGone() const override { return inner_.peerGone(); }

private:
    Stream &inner_;
    TransferClock &clock_;
};

} // namespace

struct HttpClient::Impl {
    Transport transport;
    Connector connector; // empty: the network
    int connectTimeout = 0;
    int readTimeout = 0;
    TransferLimit limit;
    QString caFile;
    std::shared_ptr<SSL_CTX> tlsContext; // made at the first HTTPS call, again after setCaFile
    CookieStore cookies;
    std::unique_ptr<Stream> stream; // the connection left open, to streamUrl's host and port
    Url streamUrl;
    Response last;

    // The connect and the handshake count towards the request's overall limit too.
    std::unique_ptr<Stream> open(const Url &url, TransferClock &clock)
    {
        if (connector)
            return connector(url);
        const int connectMs = clock.limited() ? clock.waitMs(connectTimeout, false) : connectTimeout;
        if (!url.https)
            return std::make_unique<SocketStream>(connectSocket(url.host, url.port, connectMs));
        if (!tlsContext)
            tlsContext = makeTlsContext(caFile);
        Socket socket = connectSocket(url.host, url.port, connectMs);
        return std::make_unique<TlsStream>(std::move(socket), tlsContext, url.host,
                                           clock.limited() ? clock.waitMs(readTimeout, false) : readTimeout);
    }

    // Still open to the same place with nothing waiting to be read, so fit for another request.
    bool reusable(const Url &url) const
    {
        return stream && streamUrl.host == url.host && streamUrl.port == url.port && streamUrl.https == url.https
            && !stream->peerGone() && !stream->readable();
    }

    QByteArray head(Method method, const Url &url, const QByteArray &body, const std::optional<ByteRange> &range) const
    {
        static const char *const names[] = {"GET", "HEAD", "POST"};
        QByteArray head = names[int(method)] + (' ' + url.target)
            + (method == Method::Post ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
        if (method == Method::Post) {
            head += "Content-Type: application/x-www-form-urlencoded\r\n";
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        }
        head += "Host: " + url.hostHeader() + "\r\n";
        head += "Accept: text/html, */*\r\n";
        head += "Accept-Encoding: identity\r\n";
        head += "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
        if (range)
            head += "Range: bytes=" + QByteArray::number(range->first) + '-' + QByteArray::number(range->last) + "\r\n";
        if (range && !range->ifRange.isEmpty())
            head += "If-Range: " + range->ifRange + "\r\n";
        head += cookies.requestHeaders(url);
        return head + "\r\n" + body;
    }

    // One exchange; the body goes to the sink (when given) or is returned.
    QByteArray exchange(Method method, const QString &urlText, const QByteArray &body,
                        const BodySink *sink, const std::optional<ByteRange> &range)
    {
        last = Response();
        const Url url = parseUrl(urlText);
        if (url.https && transport == Transport::Plain)
            throw HttpError(QStringLiteral("IOHandler value is not valid"));
        const bool post = method == Method::Post;
        if (post || !reusable(url))
            stream.reset();

        const QByteArray request = head(method, url, body, range);
        TransferClock clock(limit, Clock::now());
        for (int attempt = 0;; ++attempt) {
            const bool reused = stream != nullptr;
            std::optional<LimitedStream> limited;
            std::optional<ResponseReader> reader;
            QByteArray received; // the body held in memory, as far as it has come
            try {
                if (!stream) {
                    stream = open(url, clock);
                    streamUrl = url;
                }
                limited.emplace(*stream, clock);
                limited->write(request, readTimeout);
                reader.emplace(*limited, readTimeout);
                const Response response = reader->readHead();
                last = response;
                cookies.store(url, response);
                const BodyFraming framing = bodyFraming(response, method == Method::Head);
                const bool success = response.status / 100 == 2 && !isRedirect(response);
                if (success && sink)
                    reader->readBody(framing, *sink);
                else
                    reader->readBody(framing, kMaxMemoryBody, received);
                if (reader->sourceEnded() || reader->hasUnreadBytes() || !allowsReuse(response, post))
                    stream.reset();
                if (!success)
                    throw HttpError(QString::fromLatin1(response.statusLine), response.status, received);
                return received;
            } catch (const HttpError &error) {
                if (error.status() != 0)
                    throw; // a complete response; the connection is settled above
                // A kept-alive connection that the server dropped meanwhile gets one fresh try.
                const bool stale = reused && attempt == 0 && (!reader || reader->bytesReceived() == 0) && stream
                    && stream->peerGone();
                stream.reset();
                if (!stale)
                    throw HttpError(error.message(), 0, received);
            } catch (...) {
                stream.reset();
                throw;
            }
        }
    }
};

HttpClient::HttpClient(Transport transport) : HttpClient(transport, nullptr)
{
}

HttpClient::HttpClient(Transport transport, Connector connector) : d(std::make_unique<Impl>())
{
    d->transport = transport;
    d->connector = std::move(connector);
}

HttpClient::~HttpClient() = default;

void HttpClient::setConnectTimeout(int ms) { d->connectTimeout = qMax(0, ms); }
void HttpClient::setReadTimeout(int ms) { d->readTimeout = qMax(0, ms); }
void HttpClient::setTransferLimit(const TransferLimit &limit) { d->limit = limit; }
TransferLimit HttpClient::transferLimit() const { return d->limit; }
void HttpClient::setCaFile(const QString &pemPath)
{
    d->caFile = pemPath;
    d->tlsContext.reset();
}

QByteArray HttpClient::get(const QString &url)
{
    return d->exchange(Method::Get, url, {}, nullptr, std::nullopt);
}

void HttpClient::get(const QString &url, const BodySink &sink, std::optional<ByteRange> range)
{
    d->exchange(Method::Get, url, {}, &sink, range);
}

void HttpClient::head(const QString &url)
{
    d->exchange(Method::Head, url, {}, nullptr, std::nullopt);
}

QByteArray HttpClient::post(const QString &url, const QStringList &form)
{
    const QByteArray body = toAsciiLossy(trimmedForm(form.join(QLatin1Char('&'))));
    return d->exchange(Method::Post, url, body, nullptr, std::nullopt);
}

const Response &HttpClient::lastResponse() const
{
    return d->last;
}

void HttpClient::disconnect()
{
    d->stream.reset();
}

} // namespace http
