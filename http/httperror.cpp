/*
 * Keeps a failure's text in std::runtime_error, with its HTTP status and any body bytes.
 */
#include "http/httperror.h"

namespace http {

HttpError::HttpError(const QString &message, int status, QByteArray body)
    : std::runtime_error(message.toStdString()), status_(status), body_(std::move(body))
{
}

QString HttpError::message() const
{
    return QString::fromStdString(what());
}

} // namespace http
