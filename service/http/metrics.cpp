/*
 * Keeps the service's health state and its counters, and renders them as text for the health and
 * metrics replies. Health's state is atomic and only its engine name sits behind a mutex. Metrics
 * guards all its counters with one mutex, so each of its methods may be called from any thread.
 * Metrics::text takes the engine name as an argument and does not read Health.
 */
#include "service/http/metrics.h"

#include <cstdio>

namespace localocr {

void Health::ready(std::string engine)
{
    {
        const std::lock_guard lock(mutex_);
        engine_ = std::move(engine);
    }
    // Moves to Ready only from Starting, so ready() after stopping() leaves the state at Stopping;
    // the engine name is stored either way.
    State expected = State::Starting;
    state_.compare_exchange_strong(expected, State::Ready);
}

void Health::stopping()
{
    state_ = State::Stopping;
}

std::string Health::text() const
{
    switch (state_.load()) {
    case State::Starting: return "starting\n";
    case State::Ready: return "ready\n";
    case State::Stopping: return "stopping\n";
    }
    return {};
}

std::string Health::engine() const
{
    const std::lock_guard lock(mutex_);
    return engine_;
}

std::string routeOf(const std::string &path)
{
    static const char *const routes[] = {
        "/bdocr/getapi.asp", "/oauth/2.0/token", "/rest/2.0/ocr/v1/general_basic",
        "/rest/2.0/ocr/v1/general", "/rest/2.0/ocr/v1/table", "/rest/2.0/ocr/v1/qrcode",
        "/soft/bdorcupdate/softupdate/softup.asp", "/healthz", "/metrics"};
    for (const char *route : routes)
        if (path == route) return route;
    if (path.starts_with("/soft/bdorcupdate/files/")) return "/soft/bdorcupdate/files/";
    return "other";
}

void Metrics::countRequest(const std::string &path, int status)
{
    const std::lock_guard lock(mutex_);
    // Keyed by label and status, so each pair gets its own counter line, printed in the map's
    // sorted order.
    ++requests_[{routeOf(path), status}];
}

void Metrics::recognitionStarted()
{
    const std::lock_guard lock(mutex_);
    ++inFlight_;
}

void Metrics::recognitionEnded(std::chrono::steady_clock::duration took)
{
    const double seconds = std::chrono::duration<double>(took).count();
    const std::lock_guard lock(mutex_);
    --inFlight_;
    // Buckets are cumulative: a 0.3-second recognition increments each bucket from 0.5 up, eight
    // in all. One over 60 seconds reaches none, yet still counts in recognitions_.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++buckets_[i];
    seconds_ += seconds;
    ++recognitions_;
}

int Metrics::inFlight() const
{
    const std::lock_guard lock(mutex_);
    return inFlight_;
}

std::string Metrics::text(const std::string &engine) const
{
    // %.6g prints the bounds without trailing zeros, as 0.25, 1 or 60.
    const auto number = [](double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.6g", value);
        return std::string(buffer);
    };
    // Held for the whole rendering, so every figure comes from one consistent moment.
    const std::lock_guard lock(mutex_);
    std::string out =
        "# HELP localocr_requests_total Requests answered, by route and HTTP status.\n"
        "# TYPE localocr_requests_total counter\n";
    for (const auto &[key, count] : requests_)
        out += "localocr_requests_total{route=\"" + key.first + "\",status=\""
               + std::to_string(key.second) + "\"} " + std::to_string(count) + "\n";
    out += "# HELP localocr_recognition_seconds Time from a picture's arrival to its reply.\n"
           "# TYPE localocr_recognition_seconds histogram\n";
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out += "localocr_recognition_seconds_bucket{le=\"" + number(kBuckets[i]) + "\"} "
               + std::to_string(buckets_[i]) + "\n";
    // The +Inf bucket equals the total count, since every recognition falls under it.
    out += "localocr_recognition_seconds_bucket{le=\"+Inf\"} " + std::to_string(recognitions_)
           + "\n" + "localocr_recognition_seconds_sum " + number(seconds_) + "\n"
           + "localocr_recognition_seconds_count " + std::to_string(recognitions_) + "\n"
           + "# HELP localocr_recognitions_in_flight Recognitions received and not yet answered.\n"
             "# TYPE localocr_recognitions_in_flight gauge\n"
             "localocr_recognitions_in_flight "
           + std::to_string(inFlight_) + "\n"
           + "# HELP localocr_engine The engine that serves recognitions.\n"
             "# TYPE localocr_engine gauge\n";
    // Before an engine is named, only the HELP and TYPE lines of this gauge appear.
    if (!engine.empty()) out += "localocr_engine{engine=\"" + engine + "\"} 1\n";
    return out;
}

} // namespace localocr
