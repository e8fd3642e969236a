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
    return decodeFileList(file.readAll());
}

void recogniseEntries(const QString &datapath, const QStringList &entries, const BatchSteps &steps,
                      BatchProgress &progress)
{
    for (progress.index = 0; progress.index < entries.size(); ++progress.index) {
        const QString &entry = entries[progress.index];
        steps.showProgress(progress.index, entry);
        const QString picture = datapath + entry;
        const QString textFile = picture + QStringLiteral(".txt");
        if (!platform::fileExists(picture))
            continue;
        progress.stage = BatchStage::Recognising;
        if (!steps.recognise(picture, textFile))
            ++progress.failedUploads;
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
