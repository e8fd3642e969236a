#pragma once
// Reads one HTTP response (status line, headers, body) from a ByteSource.
// Knows nothing of sockets, so it can be driven from memory by tests and fuzzers.

#include "http/bytesource.h"
#include "http/httpclient.h"

#include <QByteArray>

namespace http {

// How the body of a response is delimited.
struct BodyFraming {
    enum class Kind { None, Chunked, Length, UntilClose };
    Kind kind = Kind::None;
    qint64 length = 0; // Kind::Length only
};

// The framing that a response's headers announce. HEAD replies, 204 and 304 carry no body.
// Throws HttpError on a Content-Length that is not a number.
BodyFraming bodyFraming(const Response &response, bool headRequest);

class ResponseReader {
public:
    ResponseReader(ByteSource &source, int readTimeoutMs);

    // Status line and headers of the next final response; "100 Continue" responses are skipped.
    // Throws "Connection Closed Gracefully." when the source ends before a status line.
    Response readHead();

    // Hands every body byte to the sink, without any size cap.
    void readBody(const BodyFraming &framing, const BodySink &sink);
    // The body in memory, failing once it would exceed maxSize.
    QByteArray readBody(const BodyFraming &framing, qint64 maxSize);
    // The same, appended to body as it arrives, so that a failure leaves the bytes received so far there.
    void readBody(const BodyFraming &framing, qint64 maxSize, QByteArray &body);

    bool sourceEnded() const { return ended_; }          // the peer has closed the connection
    bool hasUnreadBytes() const { return pos_ < buffer_.size(); } // bytes beyond the response
    qint64 bytesReceived() const { return received_; }

private:
    bool fill(); // reads more into the buffer; false once the source has ended
    QByteArray readLine(const char *tooLongMessage);
    void readExactly(qint64 count, const BodySink &sink);
    void readChunked(const BodySink &sink);
    void readUntilClose(const BodySink &sink);
    void readHeaderLines(Response &response);

    ByteSource &source_;
    int timeoutMs_;
    QByteArray buffer_;
    qsizetype pos_ = 0;
    bool ended_ = false;
    qint64 received_ = 0;
};

} // namespace http
