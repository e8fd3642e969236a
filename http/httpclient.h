#pragma once
// Blocking HTTP/1.1 client over a Stream: POSIX sockets with an optional OpenSSL TLS layer, or memory
// in tests. One instance keeps its time-outs, cookies and an open connection between calls.

#include "http/httperror.h"
#include "http/stream.h"
#include "http/url.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace http {

struct Response {
    int status = 0;
    QByteArray statusLine;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray header(const QByteArray &name) const; // first match, name compared without case; empty if absent
};

struct ByteRange {
    qint64 first = 0;
    qint64 last = 0;
    QByteArray ifRange; // an ETag or a date: the server sends the whole file unless it still matches
};

// Receives body bytes as they arrive (the download writes them to a file).
using BodySink = std::function<void(const char *data, qint64 size)>;

// Limits on a whole request, beside the read time-out that bounds each single wait: a server that
// sends a byte now and then never runs into that one.
struct TransferLimit {
    int totalMs = 0;         // the whole request, connect to last byte; 0: none. Fails "Transfer timed out."
    int slowWindowMs = 0;    // fails "Transfer too slow." once fewer than slowMinBytes moved within
    qint64 slowMinBytes = 0; // slowWindowMs (either way); 0: none
};

class HttpClient {
public:
    enum class Transport { Plain, Tls };
    // Opens the stream for a request to url. Throws HttpError when it cannot.
    using Connector = std::function<std::unique_ptr<Stream>(const Url &url)>;

    // Connects over the network: a TCP socket, with TLS for "https" when the transport has it.
    explicit HttpClient(Transport transport);
    // Connects through connector instead (tests speak to an in-memory server this way).
    HttpClient(Transport transport, Connector connector);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setConnectTimeout(int ms); // 0: as long as the system lets a connect wait
    void setReadTimeout(int ms);    // 0: no limit
    void setCaFile(const QString &pemPath); // extra trusted certificates beside the system store
    void setTransferLimit(const TransferLimit &limit); // for every request from now on, as the time-outs
    TransferLimit transferLimit() const;

    // A failure in the middle of the body carries the body bytes received so far (HttpError::body).
    QByteArray get(const QString &url);
    void get(const QString &url, const BodySink &sink, std::optional<ByteRange> range = std::nullopt);
    void head(const QString &url);
    // Posts the form lines as one "application/x-www-form-urlencoded" body, sent unchanged.
    QByteArray post(const QString &url, const QStringList &form);

    const Response &lastResponse() const; // status line and headers of the last response read
    void disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace http
