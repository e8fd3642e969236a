// Reads hostile-sized recognition replies: time and the peak memory the reading adds, against
// the size of the reply itself.
#include "bench/peakmemory.h"
#include "ocr/reply.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using bench::peakKiB;
using bench::resetPeak;

// A well-formed reply made of two-letter entries, grown until it reaches `size` bytes. It ends
// past `size` by at most one entry and the closing brackets.
QByteArray shortLines(qsizetype size)
{
    QByteArray body = R"({"log_id": 1, "words_result_num": 1, "words_result": [)";
    // The margin covers the entry that crosses `size`, so the loop's appends stay in one
    // allocation.
    body.reserve(size + 64);
    for (int i = 0; body.size() < size; ++i)
        body += i ? R"(, {"words": "ab"})" : R"({"words": "ab"})";
    return body + "]}";
}

// A single entry whose text is one run of `size` x's with no space in it.
QByteArray oneWord(qsizetype size)
{
    return R"({"log_id": 1, "words_result_num": 1, "words_result": [{"words": ")" + QByteArray(size, 'x') + R"("}]})";
}

// `size` bytes that are not JSON at all.
QByteArray errorText(qsizetype size)
{
    return QByteArray(size, 'e');
}

// Each case runs in a child of its own, so that memory freed by an earlier case does not hide
// what this one takes.
void report(const char *what, QByteArray (*make)(qsizetype), qsizetype size)
{
    // Flushed before the fork, so the child does not inherit the parent's buffered output and
    // print it a second time.
    std::fflush(stdout);
    const pid_t child = fork();
    // The parent only waits; the child builds, reads, prints and ends with _exit.
    if (child != 0) {
        int status = 0;
        waitpid(child, &status, 0);
        return;
    }
    const QByteArray body = make(size);
    constexpr int runs = 3;
    double best = 1e300;
    qsizetype textSize = 0;
    long added = 0;
    for (int i = 0; i < runs; ++i) {
        // The reset lowers the high-water mark to a resident set that already holds the body, so
        // `added` counts only what readReply takes. When the reset fails, `added` stays 0.
        const bool reset = resetPeak();
        const long before = peakKiB();
        const auto start = std::chrono::steady_clock::now();
        const ocr::ReplyLines reply = ocr::readReply(body);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        textSize = reply.text.size();
        // Only the first run's peak is kept, because later runs can reuse memory the allocator
        // kept from it.
        if (reset && i == 0)
            added = peakKiB() - before;
    }
    // Example: a 20 MiB body read in 100 ms prints 200 MiB/s.
    const double bodyMiB = body.size() / 1048576.0;
    std::printf("%-36s %6.1f MiB %9.1f ms %6.1f MiB/s   peak added %6.1f MiB (%.2f x the reply)   text %lld chars\n",
                what, bodyMiB, best, bodyMiB / (best / 1000), added / 1024.0, added / 1024.0 / bodyMiB,
                static_cast<long long>(textSize));
    std::fflush(stdout);
    // _exit skips the exit handlers that the forked child shares with the parent; stdout was
    // flushed just above because _exit does not flush it.
    _exit(0);
}

} // namespace

int main()
{
    std::printf("readReply, best of 3 runs; peak memory of the first run\n");
    // 20 << 20 is 20 MiB and 1 << 20 is one MiB.
    report("20 MB of short lines", shortLines, 20 << 20);
    report("one unbreakable 1 MB word", oneWord, 1 << 20);
    report("200 MB of short lines", shortLines, 200 << 20);
    report("20 MB that is no JSON (shown whole)", errorText, 20 << 20);
    return 0;
}
