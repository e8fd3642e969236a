#pragma once
// Where the response reader takes its bytes from: a socket or TLS connection, or a buffer in tests and fuzzing.

#include <QtGlobal>

namespace http {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Waits at most timeoutMs (0: no limit) for data and returns 1..max bytes, or 0 once the peer has closed.
    // Throws HttpError: "Read timed out." when the wait runs out, a socket or TLS error otherwise.
    virtual qint64 read(char *data, qint64 max, int timeoutMs) = 0;
};

} // namespace http
