/*
 * Reads one HTTP response from a ByteSource through a single buffer. fill() appends source bytes
 * after the unread ones, readLine() cuts lines at pos_, and readHead() returns the first response
 * that is not "100". bodyFraming() picks how readBody() consumes the body: not at all, a fixed
 * length, chunked, or until the peer closes. Body bytes go to a sink, or in the memory overloads
 * are appended to a QByteArray under a size cap. readHead must come first on a reader, because
 * both calls consume the same buffer position.
 */
#include "http/responsereader.h"

#include "http/limits.h"

#include <algorithm>

namespace http {

namespace {

// This is the size of each source read, and also how many consumed bytes may sit before pos_
// before fill() drops them.
constexpr qint64 kReadStep = 16 * 1024;

const char kClosed[] = "Connection Closed Gracefully.";

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "HTTP/1.1 200 OK" -> 200; -1 when the line is not a status line.
int parseStatus(const QByteArray &line)
{
    // Only the first space counts: the three characters after it must be digits, and a fourth, if
    // present, must be a space. For example, "HTTP/1.1 200 OK" gives 200, while "HTTP/1.1 2000"
    // fails at its fourth digit.
    if (!line.startsWith("HTTP/"))
        return -1;
    const qsizetype space = line.indexOf(' ');
    if (space < 0 || line.size() < space + 4)
        return -1;
    int status = 0;
    for (qsizetype i = space + 1; i < space + 4; ++i) {
        const char c = line.at(i);
        if (c < '0' || c > '9')
            return -1;
        status = status * 10 + (c - '0');
    }
    if (line.size() > space + 4 && line.at(space + 4) != ' ')
        return -1;
    return status;
}

} // namespace

BodyFraming bodyFraming(const Response &response, bool headRequest)
{
    // These responses carry no body, whatever their headers say.
    if (headRequest || response.status == 204 || response.status == 304 || response.status / 100 == 1)
        return {};
    // Chunked wins over Content-Length. The substring test also matches a list such as "gzip,
    // chunked".
    if (response.header("Transfer-Encoding").toLower().contains("chunked"))
        return {BodyFraming::Kind::Chunked, 0};
    const QByteArray lengthText = response.header("Content-Length").trimmed();
    bool hasLength = false;
    // Presence is checked apart from the value because header() returns empty for both an absent
    // header and an empty one. An empty value that is present then fails toLongLong and throws.
    for (const auto &header : response.headers)
        hasLength = hasLength || header.first.compare("Content-Length", Qt::CaseInsensitive) == 0;
    if (!hasLength)
        return {BodyFraming::Kind::UntilClose, 0};
    bool ok = false;
    const qint64 length = lengthText.toLongLong(&ok);
    if (!ok || length < 0)
        throw HttpError(QStringLiteral("Invalid Content-Length in the response."));
    if (length == 0)
        return {};
    return {BodyFraming::Kind::Length, length};
}

ResponseReader::ResponseReader(ByteSource &source, int readTimeoutMs)
    : source_(source), timeoutMs_(readTimeoutMs)
{
}

bool ResponseReader::fill()
{
    if (ended_)
        return false;
    // Dropping consumed bytes here keeps the buffer from growing with the whole response. It moves
    // pos_, and readLine accounts for that.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > kReadStep) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
    const qsizetype old = buffer_.size();
    buffer_.resize(old + kReadStep);
    const qint64 got = source_.read(buffer_.data() + old, kReadStep, timeoutMs_);
    buffer_.resize(old + got);
    received_ += got;
    // A zero read marks the source ended, so later calls return false without reading again.
    if (got == 0)
        ended_ = true;
    return got > 0;
}

QByteArray ResponseReader::readLine(const char *tooLongMessage)
{
    qsizetype searchFrom = pos_;
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', searchFrom);
        if (end >= 0) {
            qsizetype lineEnd = end;
            // Only a CR inside the line itself is stripped. For example, with a 65536-byte cap, a
            // 65536-byte line passes and a 65537-byte line throws.
            if (lineEnd > pos_ && buffer_.at(lineEnd - 1) == '\r')
                --lineEnd;
            if (lineEnd - pos_ > kMaxLineLength)
                throw HttpError(QString::fromLatin1(tooLongMessage));
            QByteArray line = buffer_.mid(pos_, lineEnd - pos_);
            pos_ = end + 1;
            return line;
        }
        // +1 leaves room for the CR of a line of exactly the maximum length.
        if (buffer_.size() - pos_ > kMaxLineLength + 1)
            throw HttpError(QString::fromLatin1(tooLongMessage));
        // This is measured before fill(), because fill() may shift the unread bytes.
        const qsizetype scanned = buffer_.size() - pos_;
        if (!fill())
            throw HttpError(QString::fromLatin1(kClosed));
        searchFrom = pos_ + scanned; // fill() may have moved the unread bytes to the front
    }
}

void ResponseReader::readHeaderLines(Response &response)
{
    for (;;) {
        const QByteArray line = readLine("Response header line too long.");
        if (line.isEmpty())
            return;
        if (response.headers.size() >= kMaxHeaderCount)
            throw HttpError(QStringLiteral("Too many response header lines."));
        // A leading blank marks a folded continuation. On the first header line it is kept as an
        // ordinary header.
        if ((line.at(0) == ' ' || line.at(0) == '\t') && !response.headers.isEmpty()) {
            // A folded continuation of the previous header's value.
            QByteArray &value = response.headers.last().second;
            // A folded value stays under the same cap, so folding cannot get around it.
            if (value.size() + line.size() > kMaxLineLength)
                throw HttpError(QStringLiteral("Response header line too long."));
            value += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon, becomes a name with an empty
        // value instead of failing.
        if (colon <= 0)
            response.headers.append({line.trimmed(), QByteArray()});
        else
            response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
}

Response ResponseReader::readHead()
{
    // Empty lines are counted across interim responses too. The count reuses the header-count cap.
    int emptyLines = 0;
    for (int interim = 0; interim <= kMaxInterimResponses;) {
        const QByteArray statusLine = readLine("Invalid response status line.");
        if (statusLine.isEmpty()) {
            // Some servers put a stray line end after a body; tolerate a few.
            if (++emptyLines > kMaxHeaderCount)
                throw HttpError(QStringLiteral("Invalid response status line."));
            continue;
        }
        Response response;
        response.status = parseStatus(statusLine);
        if (response.status < 0)
            throw HttpError(QStringLiteral("Invalid response status line."));
        response.statusLine = statusLine;
        readHeaderLines(response);
        // Only 100 is skipped. Other 1xx statuses are returned, and bodyFraming gives them no
        // body.
        if (response.status != 100)
            return response;
        ++interim;
    }
    throw HttpError(QStringLiteral("Too many interim responses."));
}

void ResponseReader::readExactly(qint64 count, const BodySink &sink)
{
    while (count > 0) {
        // When the source ends early, the sink has already received part of the count.
        if (pos_ == buffer_.size() && !fill())
            throw HttpError(QString::fromLatin1(kClosed));
        const qint64 take = qMin<qint64>(count, buffer_.size() - pos_);
        sink(buffer_.constData() + pos_, take);
        pos_ += take;
        count -= take;
    }
}

void ResponseReader::readChunked(const BodySink &sink)
{
    for (;;) {
        QByteArray sizeText = readLine("Invalid chunk size.");
        const qsizetype extension = sizeText.indexOf(';');
        if (extension >= 0)
            sizeText.truncate(extension);
        sizeText = sizeText.trimmed();
        // 15 hex digits stay far from overflowing a qint64.
        if (sizeText.isEmpty() || sizeText.size() > 15
            || !std::all_of(sizeText.cbegin(), sizeText.cend(), isHexDigit))
            throw HttpError(QStringLiteral("Invalid chunk size."));
        // The checks above make this parse succeed. For example, "1a;name=x" becomes "1a", which
        // is 26 bytes.
        const qint64 size = sizeText.toLongLong(nullptr, 16);
        if (size == 0)
            break;
        readExactly(size, sink);
        // Each chunk's data must be followed by an empty line.
        if (!readLine("Invalid chunked body.").isEmpty())
            throw HttpError(QStringLiteral("Invalid chunked body."));
    }
    // Trailers are read under the header limits and then discarded.
    Response trailers;
    readHeaderLines(trailers);
}

void ResponseReader::readUntilClose(const BodySink &sink)
{
    for (;;) {
        if (pos_ < buffer_.size()) {
            sink(buffer_.constData() + pos_, buffer_.size() - pos_);
            pos_ = buffer_.size();
        }
        // Only a zero read ends the body. A failed wait throws out of fill().
        if (!fill())
            return;
    }
}

void ResponseReader::readBody(const BodyFraming &framing, const BodySink &sink)
{
    switch (framing.kind) {
    case BodyFraming::Kind::None:
        return;
    case BodyFraming::Kind::Length:
        readExactly(framing.length, sink);
        return;
    case BodyFraming::Kind::Chunked:
        readChunked(sink);
        return;
    case BodyFraming::Kind::UntilClose:
        readUntilClose(sink);
        return;
    }
}

QByteArray ResponseReader::readBody(const BodyFraming &framing, qint64 maxSize)
{
    QByteArray body;
    readBody(framing, maxSize, body);
    return body;
}

void ResponseReader::readBody(const BodyFraming &framing, qint64 maxSize, QByteArray &body)
{
    const HttpError tooLarge(QStringLiteral("Response body too large."));
    // The cap counts from the body's current size, so bytes already held in the body do not use up
    // maxSize. For example, 10 held bytes and a maxSize of 100 stop the body at 110.
    const qint64 limit = body.size() + maxSize;
    // A declared length above the cap fails before any body byte is read.
    if (framing.kind == BodyFraming::Kind::Length && framing.length > maxSize)
        throw tooLarge;
    if (framing.kind == BodyFraming::Kind::Length)
        body.reserve(body.size() + qMin<qint64>(framing.length, 1024 * 1024)); // the length is only a claim
    readBody(framing, [&](const char *data, qint64 size) {
        // Bytes are appended in place, so after a throw the body still holds what arrived. The
        // client passes those bytes on in its HttpError.
        if (body.size() + size > limit)
            throw tooLarge;
        body.append(data, size);
    });
}

} // namespace http
