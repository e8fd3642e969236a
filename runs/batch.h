#pragma once
// The unattended run over a data directory's file list.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace runs {

// Entries of a file list: decoded by its byte-order mark (UTF-8, UTF-16LE, UTF-16BE), else in the
// ANSI code page; lines end in CR LF, CR or LF; a last line without a break counts; entries unchanged.
QStringList decodeFileList(const QByteArray &bytes);
// A file list larger than this is refused, as a settings file of that size is.
constexpr qint64 maxFileListBytes = 16 * 1024 * 1024;
// Throws std::runtime_error when the file cannot be read or is larger than maxFileListBytes.
QStringList readFileList(const QString &path);

// The steps of a run, by the number its error message shows.
enum class BatchStage : int {
    Starting = 555,     // reading the file list
    ListRead = 5551,    // making sure there is a token
    TokenReady = 5552,  // clearing the panes, showing the count
    Prepared = 5553,    // going through the list
    Recognising = 5554, // recognising a picture into its text file
    Combining = 5555,   // writing the combined file
    Finished = 5557,
};

// How far a run got, for the message when it stops on an error.
struct BatchProgress {
    BatchStage stage = BatchStage::Starting;
    qsizetype index = 0;
    int produced = 0;      // entries whose text file exists after their recognition
    int failedUploads = 0; // entries whose picture got no text: the upload failed or the service refused it
};

struct BatchSteps {
    std::function<void(qsizetype index, const QString &entry)> showProgress;
    // False when the picture's recognition failed: its upload failed, or the service answered with an error object.
    std::function<bool(const QString &picture, const QString &textFile)> recognise;
};

// Recognises every entry whose picture exists into picture + ".txt"; others are passed over.
// `progress` is kept current so that a failure can say where the run stopped.
void recogniseEntries(const QString &datapath, const QStringList &entries, const BatchSteps &steps,
                      BatchProgress &progress);

QString batchErrorMessage(const BatchProgress &progress);

} // namespace runs
