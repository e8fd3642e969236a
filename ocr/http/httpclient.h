#pragma once
// Blocking HTTP/1.1 client over POSIX sockets with an optional OpenSSL TLS layer.
// One instance keeps its time-outs, content type, cookies and an open connection between calls.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace http {

// Every failed call throws this; message() is the text a caller may show to the user
// ("Read timed out.", "Socket Error # 10061\r\nConnection refused.", "HTTP/1.1 404 Not Found", ...).
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message, int status = 0, QByteArray body = {});
    QString message() const;
    int status() const { return status_; } // 0 when the failure is not an HTTP status
    const QByteArray &body() const { return body_; }

private:
    int status_;
    QByteArray body_;
};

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

class HttpClient {
public:
    enum class Transport { Plain, Tls };

    explicit HttpClient(Transport transport);
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setConnectTimeout(int ms); // 0: as long as the system lets a connect wait
    void setReadTimeout(int ms);    // 0: no limit
    int connectTimeout() const;
    int readTimeout() const;
    void setContentType(const QString &type);
    QString contentType() const;
    void setCaFile(const QString &pemPath); // extra trusted certificates beside the system store

    QByteArray get(const QString &url);
    void get(const QString &url, const BodySink &sink, std::optional<ByteRange> range = std::nullopt);
    void head(const QString &url);
    QByteArray post(const QString &url, const QStringList &form);

    const Response &lastResponse() const; // status line and headers of the last response read
    void disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace http
