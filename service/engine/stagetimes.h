#pragma once
// Where one recognition's time goes: each stage's own time (a stage that calls
// another, such as the orientation decisions running the classifier, is paused
// while the inner one runs), written to standard error as one line per picture
// when $LOCALOCR_STAGE_TIMES is set to 1. Off, a stage costs one test of a flag.
#include <array>
#include <chrono>
#include <mutex>
#include <string>

namespace localocr {

enum class Stage { Decode, Detect, Classify, Recognise, WordBreaks, Layout, Orientation, Count };

// Times the calling thread's work from here to its end as `stage`.
class StageTimer {
public:
    explicit StageTimer(Stage stage);
    ~StageTimer();
    StageTimer(const StageTimer &) = delete;
    StageTimer &operator=(const StageTimer &) = delete;

private:
    bool on_;
};

// Collects the stages of one picture on the calling thread; on destruction
// writes "stages: total 1.234s decode 0.010s/1 cpu 0.009s detect 0.500s/1 cpu
// 0.490s ...", each stage's seconds on the calling thread, its calls and its
// processor time (also that of threads started for it, see StageShare).
class StageReport {
public:
    StageReport();
    ~StageReport();
    StageReport(const StageReport &) = delete;
    StageReport &operator=(const StageReport &) = delete;

private:
    bool on_;
    std::chrono::steady_clock::time_point start_;
};

// Lets threads started for a part of one picture's work count in the calling
// thread's report: their stages' calls and processor time are added to it
// when the share ends, and the calling thread's own time until then (waiting
// for them) counts as `stage`.
class StageShare {
public:
    explicit StageShare(Stage stage);
    ~StageShare();
    StageShare(const StageShare &) = delete;
    StageShare &operator=(const StageShare &) = delete;

    // Held by a started thread while it works for the share.
    class Helper {
    public:
        explicit Helper(StageShare &share);
        ~Helper();
        Helper(const Helper &) = delete;
        Helper &operator=(const Helper &) = delete;

    private:
        StageShare *share_; // null when no report is collecting
    };

private:
    bool on_;
    std::mutex mutex_;
    std::array<std::chrono::nanoseconds, static_cast<std::size_t>(Stage::Count)> cpu_{};
    std::array<int, static_cast<std::size_t>(Stage::Count)> calls_{};
};

bool stageTimesWanted();

} // namespace localocr
