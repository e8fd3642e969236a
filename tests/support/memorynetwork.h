#pragma once
// An HTTP server in memory for the client's own logic (request bytes, connection reuse, the retry on a
// dropped connection, cookies), without sockets:
//
//   testsupport::MemoryNetwork network({{{testsupport::reply(200, "OK", "hello")}}});
//   http::HttpClient client(http::HttpClient::Transport::Plain, network.connector());
//   EXPECT_EQ(client.get(QStringLiteral("http://h/x")), "hello");
//   EXPECT_EQ(network.requests().at(0), "GET /x HTTP/1.1\r\n...");
//
// Each connection the client opens takes the next script; a connection beyond the scripts is refused.

#include "http/httpclient.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>

#include <memory>

namespace testsupport {

struct MemoryScript {
    // What the far end does once every reply has been sent.
    enum class Then {
        Stay,    // keeps the connection open; a further request gets no answer and its read times out
        Close,   // closes it
        HangUp,  // keeps it open, then closes without an answer when the next request arrives
    };
    QByteArrayList replies; // one per request written, in order
    Then then = Then::Stay;
};

class MemoryNetwork {
public:
    explicit MemoryNetwork(QList<MemoryScript> scripts);
    ~MemoryNetwork();

    http::HttpClient::Connector connector() const;

    int connectionCount() const;
    QList<QByteArray> requests() const;           // every request written, in order, on any connection
    QList<int> requestConnections() const;        // the connection each of requests() went over
    QByteArrayList targets() const;               // "host:port" each connection was opened for
    bool closedByClient(int connection) const;    // the client has let the connection go

    struct State; // shared with the streams, which may outlive the network

private:
    std::shared_ptr<State> state_;
};

} // namespace testsupport
