#pragma once
// Where one recognition's time goes: each stage's own time (a stage that calls
// another, such as the orientation decisions running the classifier, is paused
// while the inner one runs), written to standard error as one line per picture
// when $LOCALOCR_STAGE_TIMES is set to 1. Off, a stage costs one test of a flag.
#include <chrono>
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
// writes "stages: total 1.234s decode 0.010s/1 detect 0.500s/1 ...", each
// stage's seconds and calls.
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

bool stageTimesWanted();

} // namespace localocr
