/*
 * Reads a data directory's file list under a size cap and walks its entries through
 * caller-supplied steps. It keeps BatchProgress current so that batchErrorMessage can name the
 * stage and entry index where a run stopped.
 */
#include "runs/batch.h"

#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/lines.h"

#include <QFile>

#include <stdexcept>

namespace runs {

QStringList decodeFileList(const QByteArray &bytes)
{
    return platform::splitLines(platform::decodeText(bytes));
}

QStringList readFileList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()).toStdString());
    // Read no more than the cap allows, also from a file that grows meanwhile or has no size.
    const QByteArray bytes = file.read(maxFileListBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(QStringLiteral("Cannot read file \"%1\". %2").arg(path, file.errorString()).toStdString());
    // Reading one byte past the cap is how a list of more than maxFileListBytes is told apart from
    // one of exactly that size.
    if (bytes.size() > maxFileListBytes)
        throw std::runtime_error(
            QStringLiteral("File list \"%1\" too large: more than %2 bytes").arg(path).arg(maxFileListBytes).toStdString());
    return decodeFileList(bytes);
}

void recogniseEntries(const QString &datapath, const QStringList &entries, const BatchSteps &steps,
                      BatchProgress &progress)
{
    // The index doubles as the loop counter, so a full pass leaves it at entries.size().
    for (progress.index = 0; progress.index < entries.size(); ++progress.index) {
        const QString &entry = entries[progress.index];
        steps.showProgress(progress.index, entry);
        // No separator is added here, so datapath must already end in one for the picture to be
        // found.
        const QString picture = datapath + entry;
        const QString textFile = picture + QStringLiteral(".txt");
        if (!platform::fileExists(picture))
            continue;
        progress.stage = BatchStage::Recognising;
        if (!steps.recognise(picture, textFile))
            ++progress.failedUploads;
        // This counts by the text file's existence, so a file left from an earlier run counts even
        // when this recognition failed.
        if (platform::fileExists(textFile))
            ++progress.produced;
    }
}

QString batchErrorMessage(const BatchProgress &progress)
{
    return QStringLiteral("识别图片出错!") + QString::number(int(progress.stage)) + QStringLiteral(" I:")
           + QString::number(progress.index);
}

} // namespace runs
