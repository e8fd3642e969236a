#pragma once
// molanocr --text FILE...: each picture recognised as the recognise button does, its text printed,
// with no window.

#include "runs/recognition.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace runs {

struct TakenOptions {
    RecognitionOptions options;
    std::optional<QString> problem; // "--language" without a code
};

// Takes "--language CODE" (or "--language=CODE") and "--codes" out of `arguments`, wherever they
// stand, for --text and batch runs.
TakenOptions takeRecognitionOptions(QStringList &arguments);

struct TextRunOutput {
    std::function<void(const QByteArray &)> text;  // standard output: UTF-8, LF line ends
    std::function<void(const QString &)> problem;  // standard error: one line each, no line end
};

// What a text run prints of each file: its lines; one JSON document for all files (each line's
// text, box and confidence, and the paragraphs: jsonDocument); one line per paragraph; its tables as
// TSV (a blank line between tables).
enum class TextFormat { plain, json, paragraphs, table };

// Exit codes of a text run; when both kinds of failure happen, the run ends with uploadFailed.
enum TextRunExit { allRecognised = 0, unreadablePicture = 1, uploadFailed = 2 };

// How many uploads a text run keeps in flight: as many as the service has workers by default.
inline constexpr int defaultTextRunJobs = 2;
inline constexpr int maxTextRunJobs = 64;

// Recognises each file with the settings, token cache and marker-free defaults of the
// program in `exepath` (ending in "/"): the cached token, or one fetched first (credentials from
// "vuzuz.ini" or the credential service, then the token endpoint; cached for later runs); a token
// the service rejects is replaced once and the picture sent again. Each text goes out with LF line
// ends, preceded by "==> FILE <==" (and a blank line before every header but the first) when
// there is more than one file. A PDF's pages are recognised in order, each printed after a header
// "==> FILE (page N) <==" (also when it is the only file). A picture that cannot be read, an upload that fails and a reply
// that is the service's error object are named on `problem` and the next file goes on. Each file is
// read once, whole (so "/dev/stdin" works from a pipe), and names are printed escapedControls (in the
// JSON document they are JSON strings, escaped as JSON escapes). `format` chooses what is asked of
// the service and printed; the JSON document names the failed files too. `options` go with every
// picture (see recognise()). Up to `jobs` files are read, encoded and uploaded at once; what is
// printed keeps the files' order, the token flow's messages told before the file whose upload
// brought them about.
int textRun(const QStringList &files, const QString &exepath, const TextRunOutput &output,
            TextFormat format = TextFormat::plain, const RecognitionOptions &options = {},
            int jobs = defaultTextRunJobs);

// Takes "--jobs N" (or "--jobs=N") out of `arguments`, wherever it stands, and returns N (the last
// one given); 0 with `problem` set when N is not a number from 1 to maxTextRunJobs.
std::optional<int> takeJobsOption(QStringList &arguments, QString &problem);

// `text` with its control characters and backslashes escaped as `ls -b` writes them ("\n", "\t",
// "\033", "\\"), so that a file name cannot start a line of its own or steer the terminal.
QString escapedControls(const QString &text);

} // namespace runs
