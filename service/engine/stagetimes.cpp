/*
 * Times the stages of one picture's recognition, per thread, and prints them as one line to
 * standard error. All figures live in a thread_local record: StageReport clears it and switches it
 * on, StageTimer and StageShare push their stage when built and pop it when destroyed, and charge
 * credits the time between pushes and pops to the innermost open stage, so an outer stage is
 * paused meanwhile. Helper threads collect into their own record and hand processor time and calls
 * to the share under its mutex.
 */
#include "service/engine/stagetimes.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <time.h>

namespace localocr {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kStages = static_cast<std::size_t>(Stage::Count);

// The names follow the order of the Stage enumerators, since a stage's index picks both its name
// here and its slots in the arrays.
constexpr std::array<const char *, static_cast<std::size_t>(Stage::Count)> kNames = {
    "decode", "detect", "classify", "recognise", "wordbreaks", "layout", "orientation"};

// The processor time the calling thread has used.
std::chrono::nanoseconds threadCpu()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The calling thread's open stages, innermost last, and the time each has had.
struct Times {
    bool collecting = false;
    std::array<Clock::duration, kStages> spent{};
    std::array<std::chrono::nanoseconds, kStages> cpu{};
    std::array<int, kStages> calls{};
    std::vector<Stage> open;
    Clock::time_point since; // when the innermost open stage last resumed
    std::chrono::nanoseconds cpuSince{};
};

thread_local Times times;

// Credits the wall and processor time since the last push or pop to the innermost open stage (with
// none open, to nothing), then restarts both clocks from now.
void charge(Clock::time_point now)
{
    const std::chrono::nanoseconds cpu = threadCpu();
    if (!times.open.empty()) {
        const auto stage = static_cast<std::size_t>(times.open.back());
        times.spent[stage] += now - times.since;
        times.cpu[stage] += cpu - times.cpuSince;
    }
    times.since = now;
    times.cpuSince = cpu;
}

} // namespace

bool stageTimesWanted()
{
    static const bool wanted = [] {
        const char *value = std::getenv("LOCALOCR_STAGE_TIMES");
        return value && std::strcmp(value, "1") == 0;
    }();
    return wanted;
}

StageTimer::StageTimer(Stage stage) : on_(times.collecting)
{
    if (!on_) return;
    charge(Clock::now());
    times.open.push_back(stage);
    ++times.calls[static_cast<std::size_t>(stage)];
}

StageTimer::~StageTimer()
{
    if (!on_) return;
    charge(Clock::now());
    times.open.pop_back();
}

// A report made while one already collects on this thread stays off, so only the outermost resets
// the record and prints.
StageReport::StageReport() : on_(stageTimesWanted() && !times.collecting)
{
    if (!on_) return;
    times = Times{};
    times.collecting = true;
    start_ = Clock::now();
}

StageReport::~StageReport()
{
    if (!on_) return;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    char total[40];
    std::snprintf(total, sizeof total, "stages: total %.3fs", seconds(Clock::now() - start_));
    std::string line = total;
    Clock::duration timed{};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        timed += times.spent[i];
        char part[80];
        std::snprintf(part, sizeof part, " %s %.3fs/%d cpu %.3fs", kNames[i], seconds(times.spent[i]),
                      times.calls[i], seconds(times.cpu[i]));
        line += part;
    }
    // Crops, turns, the Latin runs' own handling, joining lines.
    char rest[40];
    // Time spent in no stage: the total minus the stages' own times, which never overlap because
    // charge credits only the innermost.
    std::snprintf(rest, sizeof rest, " other %.3fs", seconds(Clock::now() - start_ - timed));
    line += rest;
    times.collecting = false;
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Unlike StageTimer, counts no call; the calls added at its end come from its helpers' stages.
StageShare::StageShare(Stage stage) : on_(times.collecting)
{
    if (!on_) return;
    charge(Clock::now());
    times.open.push_back(stage);
}

StageShare::~StageShare()
{
    if (!on_) return;
    charge(Clock::now());
    times.open.pop_back();
    for (std::size_t i = 0; i < kStages; ++i) {
        times.cpu[i] += cpu_[i];
        times.calls[i] += calls_[i];
    }
}

// Starts the helper thread's record afresh; only its processor time and calls reach the share, not
// its wall times.
StageShare::Helper::Helper(StageShare &share) : share_(share.on_ ? &share : nullptr)
{
    if (!share_) return;
    times = Times{};
    times.collecting = true;
}

StageShare::Helper::~Helper()
{
    if (!share_) return;
    const std::lock_guard lock(share_->mutex_);
    for (std::size_t i = 0; i < kStages; ++i) {
        share_->cpu_[i] += times.cpu[i];
        share_->calls_[i] += times.calls[i];
    }
    times.collecting = false;
}

} // namespace localocr
