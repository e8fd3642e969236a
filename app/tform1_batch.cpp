// The unattended run over the data directory's file list.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "platform/files.h"
#include "platform/textfile.h"
#include "runs/batch.h"

#include <QCoreApplication>

#include <optional>

void TForm1::Timer1Timer()
{
    Timer1->stop();
    runs::BatchProgress progress;
    std::optional<BusyCursor> busy;
    try {
        const QStringList entries = runs::readFileList(datapath + QStringLiteral("filelist"));
        progress.stage = runs::BatchStage::ListRead;
        if (Edit1->text().isEmpty())
            Button3Click();
        progress.stage = runs::BatchStage::TokenReady;
        Memo2->clear();
        Memo1->clear();
        Button2->setEnabled(false);
        busy.emplace();
        Panel3->raise();
        Panel3->show();
        Panel3->setText(Panel3->text() + QStringLiteral("总处理图片数：") + QString::number(entries.size()));
        progress.stage = runs::BatchStage::Prepared;

        const runs::BatchSteps steps{
            [this](qsizetype index, const QString &entry) {
                label13->setText(QString::number(index + 1) + u':' + entry);
                label13->adjustSize();
                QCoreApplication::processEvents();
            },
            [this](const QString &picture, const QString &textFile) {
                Memo1->clear();
                QString result;
                jpgtotxt(picture, textFile, result);
                if (uploadFailure)
                    writeLog(picture + QStringLiteral(": 识别请求失败:") + *uploadFailure);
                else if (recognitionRefusal)
                    writeLog(picture + QStringLiteral(": 识别失败:") + *recognitionRefusal);
                return !uploadFailure && !recognitionRefusal;
            }};
        runs::recogniseEntries(datapath, entries, steps, progress);

        progress.stage = runs::BatchStage::Combining;
        if (progress.produced > 0)
            platform::writeAnsiFile(datapath + QStringLiteral("合集.txt"), paneText(Memo2));
        progress.stage = runs::BatchStage::Finished;
        Panel3->hide();
        busy.reset();
    } catch (const std::exception &error) {
        busy.reset();
        writeLog(QString::fromUtf8(error.what())); // which file and why; the box says where the run stopped
        showMessage(runs::batchErrorMessage(progress));
        // Without a display no one could close the window: end with a failure exit code.
        if (!hasDisplay() && !platform::fileExists(exepath + QStringLiteral("noclose")))
            QCoreApplication::exit(1);
        return;
    }
    // A calling script learns from the exit code that some pictures got no text (a failed upload or
    // an error object for an answer).
    if (progress.failedUploads > 0)
        closingExitCode = 2;
    if (!platform::fileExists(exepath + QStringLiteral("noclose")))
        closeMainWindow();
}
