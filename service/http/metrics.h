#pragma once
// What the service tells an operator about itself: whether it takes work
// (GET /healthz) and counters in Prometheus' text format (GET /metrics).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace localocr {

// Ready once the engine is loaded, until the service is told to stop.
class Health {
public:
    void ready(std::string engine);
    void stopping();
    bool accepting() const { return state_ == State::Ready; }
    // "starting", "ready" or "stopping", the body of /healthz.
    std::string text() const;
    // "ppocr" or "tesseract" once ready, else empty.
    std::string engine() const;

private:
    enum class State { Starting, Ready, Stopping };
    std::atomic<State> state_{State::Starting};
    mutable std::mutex mutex_;
    std::string engine_;
};

class Metrics {
public:
    // The upper bounds, in seconds, of the recognition time histogram.
    static constexpr std::array<double, 10> kBuckets = {0.1, 0.25, 0.5, 1, 2, 4, 8, 15, 30, 60};

    void countRequest(const std::string &path, int status);
    void recognitionStarted();
    void recognitionEnded(std::chrono::steady_clock::duration took);
    int inFlight() const;
    std::string text(const std::string &engine) const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::array<std::uint64_t, kBuckets.size()> buckets_{};
    double seconds_ = 0;
    std::uint64_t recognitions_ = 0;
    int inFlight_ = 0;
};

// Counts one recognition as in flight while it lives and adds its time to
// the histogram when it ends.
class RecognitionTimer {
public:
    explicit RecognitionTimer(Metrics &metrics) : metrics_(metrics) { metrics_.recognitionStarted(); }
    ~RecognitionTimer() { metrics_.recognitionEnded(std::chrono::steady_clock::now() - start_); }
    RecognitionTimer(const RecognitionTimer &) = delete;
    RecognitionTimer &operator=(const RecognitionTimer &) = delete;

private:
    Metrics &metrics_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The route a path belongs to, as a metrics label: the service's own paths,
// every update file as one, anything else as "other" (so unknown paths
// cannot grow the table).
std::string routeOf(const std::string &path);

} // namespace localocr
