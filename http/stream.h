#pragma once
// The byte stream a request travels on: a TCP socket, a TLS session over one, or memory in tests.
// The HTTP client knows nothing else of the transport.

#include "http/bytesource.h"

#include <QByteArray>

namespace http {

class Stream : public ByteSource {
public:
    // Sends every byte; each wait for room is bounded by timeoutMs (0: no limit). Throws HttpError.
    virtual void write(const QByteArray &data, int timeoutMs) = 0;
    // A read would return without waiting: bytes are waiting, or the peer has closed or reset.
    virtual bool readable() = 0;
    // The peer closed or reset the stream.
    virtual bool peerGone() const = 0;
};

} // namespace http
