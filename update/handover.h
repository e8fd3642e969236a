#pragma once
// The hand-over between the three processes of an update (old main program, updater copy, new main
// program). They share nothing but files in the program's folder and wait for each other by testing
// whether the previous one still runs its executable.

#include <QString>

#include <functional>

namespace update {

// The files of one program folder.
struct UpdateFiles {
    QString executable; // full path of the running program
    QString exepath;    // its folder, ending with "/"
    QString updataname; // base name of the updater copy

    QString stateFile() const { return exepath + QStringLiteral("ocrsjlist"); }
    QString downloadTarget() const { return exepath + updataname; }
    QString updaterCopy() const { return downloadTarget() + QStringLiteral(".exe"); }
};

// How the waits happen: `sleep` blocks for the given milliseconds, `processMessages` lets the
// window's pending events run. Tests pass shortened versions.
struct Waits {
    std::function<void(int ms)> sleep;
    std::function<void()> processMessages;
};

// The program file the updater replaces when the state file names none.
extern const QString defaultMainName; // "墨岚提取图片文字转文本.exe"

enum class Taken {
    Discarded,  // too small to be a program, or it could not be put in place: deleted
    Unverified, // not signed by a trusted key: deleted, and the update-state file with it
    Ready,      // the updater copy is in place
};

// After the download: a file of more than 5120 bytes that `verified` accepts becomes the updater copy
// (with execute bits), and the state file records its size and SHA-256, "oldsoftname" and
// "sjsoftname"; anything else is deleted.
Taken takeDownload(const UpdateFiles &files, const std::function<bool(const QString &path)> &verified);

enum class Replacement {
    NoState,       // started without an update-state file: nothing to do
    StillRunning,  // the old program did not end within the retries
    CopyFailed,    // the new program could not be put in place; the old one is untouched
    Replaced,      // the new program is in place and the state file is gone
};

struct ReplacementResult {
    Replacement outcome = Replacement::NoState;
    QString oldProgram; // the path that was (to be) replaced
};

// The updater's work: stamps "启动", waits up to `retries` × 1000 ms for the old program to end, then
// puts a copy of itself in the old program's place. The copy goes to a temporary name beside it and
// is renamed over it, so an interruption at any point leaves either the old or the new program.
ReplacementResult replaceOldProgram(const UpdateFiles &files, const Waits &waits, int retries = 20);

enum class Leftovers {
    None,          // nothing of an earlier update is left
    FailedUpdate,  // an update of this very program did not complete
    Removed,       // the finished updater copy was deleted
    CopyRemains,   // the updater copy still runs after the retries; the next start tries again
};

// The start of a main program: removes a partial copy that an interrupted updater left beside it;
// recognises an update that put the offered program in place but was cut off before it cleaned up
// (the program now at the old path has the recorded size and SHA-256) and removes its state file;
// reports an update of this program that did not finish; and removes the finished updater copy,
// retrying up to `retries` times 500 ms apart while it still runs.
Leftovers startupLeftovers(const UpdateFiles &files, const Waits &waits, int retries = 10);

} // namespace update
