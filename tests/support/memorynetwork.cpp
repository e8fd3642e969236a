/*
 * Plays a network in memory for HTTP client tests. Each connection the connector opens takes the
 * next script, and the shared State records what the client sent, to which host and port, and
 * which streams it destroyed. A MemoryStream queues one scripted reply per write and hands the
 * bytes out on read. Once the replies run out, it either ends, ends after one more write, or lets
 * reads time out. Connections beyond the scripts are refused. The connector and every stream hold
 * the State under one mutex, so it lives as long as any of them.
 */
#include "tests/support/memorynetwork.h"

#include <cstring>
#include <mutex>

namespace testsupport {

// The lists are indexed by connection number or grow one entry per write; requests and
// requestConnections always grow together.
struct MemoryNetwork::State {
    std::mutex mutex;
    QList<MemoryScript> scripts;
    int opened = 0;
    QList<QByteArray> requests;
    QList<int> requestConnections;
    QByteArrayList targets;
    QList<bool> closed;
};

namespace {

class MemoryStream : public http::Stream {
public:
    MemoryStream(std::shared_ptr<MemoryNetwork::State> state, int index, MemoryScript script)
        : state_(std::move(state)), index_(index), script_(std::move(script))
    {
        // A Close script with no replies ends at once, so the first read sees the peer gone.
        closeIfDone();
    }

    ~MemoryStream() override
    {
        const std::lock_guard lock(state_->mutex);
        state_->closed[index_] = true;
    }

    // Buffered bytes come first. With nothing buffered, an ended far end reads as 0 and marks the
    // peer gone; otherwise the read throws as a timeout.
    qint64 read(char *data, qint64 max, int) override
    {
        if (pending_.isEmpty()) {
            if (ended_) {
                peerGone_ = true;
                return 0;
            }
            throw http::HttpError(QStringLiteral("Read timed out."));
        }
        const qint64 size = qMin<qint64>(max, pending_.size());
        std::memcpy(data, pending_.constData(), size_t(size));
        pending_.remove(0, size);
        return size;
    }

    void write(const QByteArray &data, int) override
    {
        // Writing after the client has read the close fails as a reset, like writing to a closed
        // socket.
        if (peerGone_)
            throw http::HttpError(QStringLiteral("Socket Error # 10054\r\nConnection reset by peer."));
        {
            const std::lock_guard lock(state_->mutex);
            state_->requests.append(data);
            state_->requestConnections.append(index_);
        }
        // Each write releases one reply: with two replies, write 1 queues reply 0 and write 2
        // queues reply 1. Under HangUp, write 3 then ends the stream.
        if (answered_ < script_.replies.size())
            pending_ += script_.replies.at(answered_++);
        else if (script_.then == MemoryScript::Then::HangUp)
            ended_ = true;
        closeIfDone();
    }

    bool readable() override { return !pending_.isEmpty() || ended_; }
    bool peerGone() const override { return peerGone_; }

private:
    void closeIfDone()
    {
        if (answered_ == script_.replies.size() && script_.then == MemoryScript::Then::Close)
            ended_ = true;
    }

    std::shared_ptr<MemoryNetwork::State> state_;
    int index_;
    MemoryScript script_;
    qsizetype answered_ = 0;
    QByteArray pending_; // sent by the far end, not yet read
    bool ended_ = false; // the far end closes once pending_ is read
    bool peerGone_ = false;
};

} // namespace

MemoryNetwork::MemoryNetwork(QList<MemoryScript> scripts) : state_(std::make_shared<State>())
{
    state_->scripts = std::move(scripts);
}

MemoryNetwork::~MemoryNetwork() = default;

http::HttpClient::Connector MemoryNetwork::connector() const
{
    return [state = state_](const http::Url &url) -> std::unique_ptr<http::Stream> {
        const std::lock_guard lock(state->mutex);
        // Connection n takes scripts[n]; once all scripts are used, opening throws as refused.
        if (state->opened >= state->scripts.size())
            throw http::HttpError(QStringLiteral("Socket Error # 10061\r\nConnection refused."));
        const int index = state->opened++;
        state->targets.append(url.host + ':' + QByteArray::number(url.port));
        state->closed.append(false);
        return std::make_unique<MemoryStream>(state, index, state->scripts.at(index));
    };
}

int MemoryNetwork::connectionCount() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->opened;
}

QList<QByteArray> MemoryNetwork::requests() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->requests;
}

QList<int> MemoryNetwork::requestConnections() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->requestConnections;
}

QByteArrayList MemoryNetwork::targets() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->targets;
}

bool MemoryNetwork::closedByClient(int connection) const
{
    const std::lock_guard lock(state_->mutex);
    // A connection number never opened counts as not closed.
    return state_->closed.value(connection, false);
}

} // namespace testsupport
