#include "http/httpclient.h"

#include "http/cookies.h"
#include "http/limits.h"
#include "http/responsereader.h"
#include "http/socketstream.h"
#include "http/tlsstream.h"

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

} // namespace

struct HttpClient::Impl {
    Transport transport;
    Connector connector; // empty: the network
    int connectTimeout = 0;
    int readTimeout = 0;
    QString caFile;
    std::shared_ptr<SSL_CTX> tlsContext; // made at the first HTTPS call, again after setCaFile
    CookieStore cookies;
    std::unique_ptr<Stream> stream; // the connection left open, to streamUrl's host and port
    Url streamUrl;
    Response last;

    std::unique_ptr<Stream> open(const Url &url)
    {
        if (connector)
            return connector(url);
        if (!url.https)
            return std::make_unique<SocketStream>(connectSocket(url.host, url.port, connectTimeout));
        if (!tlsContext)
            tlsContext = makeTlsContext(caFile);
        return std::make_unique<TlsStream>(connectSocket(url.host, url.port, connectTimeout), tlsContext, url.host,
                                           readTimeout);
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
        for (int attempt = 0;; ++attempt) {
            const bool reused = stream != nullptr;
            if (!stream) {
                stream = open(url);
                streamUrl = url;
            }
            std::optional<ResponseReader> reader;
            QByteArray received; // the body held in memory, as far as it has come
            try {
                stream->write(request, readTimeout);
                reader.emplace(*stream, readTimeout);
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
