#pragma once
// Standard input for one test: a pipe whose other end a thread feeds with the given bytes and then
// closes. The test's own standard input comes back when the object ends.

#include <QByteArray>

#include <thread>

#include <unistd.h>

namespace testsupport {

class PipeOnStandardInput {
public:
    explicit PipeOnStandardInput(QByteArray bytes) : saved(::dup(STDIN_FILENO))
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        ::dup2(ends[0], STDIN_FILENO);
        ::close(ends[0]);
        writer = std::thread([end = ends[1], bytes = std::move(bytes)] {
            for (qsizetype sent = 0; sent < bytes.size();) {
                const ssize_t n = ::write(end, bytes.constData() + sent, size_t(bytes.size() - sent));
                if (n <= 0)
                    break; // the reader is gone
                sent += n;
            }
            ::close(end);
        });
    }
    ~PipeOnStandardInput()
    {
        ::dup2(saved, STDIN_FILENO); // the pipe's last reader closes, so a blocked writer ends
        ::close(saved);
        if (writer.joinable())
            writer.join();
    }
    PipeOnStandardInput(const PipeOnStandardInput &) = delete;
    PipeOnStandardInput &operator=(const PipeOnStandardInput &) = delete;

private:
    const int saved;
    std::thread writer;
};

} // namespace testsupport
