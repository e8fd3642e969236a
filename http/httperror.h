#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace http {

// Every failed call throws this; message() is the text a caller may show to the user
// ("Read timed out.", "Socket Error # 10061\r\nConnection refused.", "HTTP/1.1 404 Not Found", ...).
class HttpError : public std::runtime_error {
public:
    explicit HttpError(const QString &message, int status = 0, QByteArray body = {});
    QString message() const;
    int status() const { return status_; } // 0 when the failure is not an HTTP status
    // The body of a failure status; for a failure in the middle of a body, the bytes received so far.
    const QByteArray &body() const { return body_; }

private:
    int status_;
    QByteArray body_;
};

} // namespace http
