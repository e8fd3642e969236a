#include "service/engine/stagetimes.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace localocr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<const char *, static_cast<std::size_t>(Stage::Count)> kNames = {
    "decode", "detect", "classify", "recognise", "wordbreaks", "layout", "orientation"};

// The calling thread's open stages, innermost last, and the time each has had.
struct Times {
    bool collecting = false;
    std::array<Clock::duration, static_cast<std::size_t>(Stage::Count)> spent{};
    std::array<int, static_cast<std::size_t>(Stage::Count)> calls{};
    std::vector<Stage> open;
    Clock::time_point since; // when the innermost open stage last resumed
};

thread_local Times times;

void charge(Clock::time_point now)
{
    if (!times.open.empty()) times.spent[static_cast<std::size_t>(times.open.back())] += now - times.since;
    times.since = now;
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
        std::snprintf(part, sizeof part, " %s %.3fs/%d", kNames[i], seconds(times.spent[i]), times.calls[i]);
        line += part;
    }
    // Crops, turns, the Latin runs' own handling, joining lines.
    char rest[40];
    std::snprintf(rest, sizeof rest, " other %.3fs", seconds(Clock::now() - start_ - timed));
    line += rest;
    times.collecting = false;
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace localocr
