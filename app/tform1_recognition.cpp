// Recognition of the working image and the two result panes.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "platform/textfile.h"
#include "runs/panetext.h"
#include "runs/recognition.h"
#include "runs/textformats.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>

QString TForm1::paneText(const QPlainTextEdit *memo)
{
    return memo->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void TForm1::addPaneLine(QPlainTextEdit *memo, const QString &line)
{
    const QTextDocument *document = memo->document();
    const int characters = document->characterCount();
    const bool empty = characters <= 1;
    const bool atLineStart = empty || document->characterAt(characters - 2) == QChar::ParagraphSeparator;
    // The wrap mode is the whole pane's: a huge word switches it until the pane is next emptied.
    if (empty)
        memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    if (runs::hasOverlongWord(line))
        memo->setWordWrapMode(QTextOption::WrapAnywhere);
    QTextCursor cursor(memo->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(runs::lineAddition(atLineStart, line).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
}

void TForm1::jpgtotxt(const QString &picture, const QString &output, QString &result)
{
    result.clear();
    uploadFailure.reset();
    recognitionRefusal.reset();
    if (!picture.isEmpty() && !loadpicfile(picture))
        return;
    if (workbitmap.width() == 0) {
        showMessage(QStringLiteral("请先粘贴或者导入图片"));
        return;
    }
    BusyCursor busy;
    // A rejected token is replaced once, the way the token button does it, and the picture sent again.
    const auto freshToken = [this] { return renewedToken(); };
    // Paragraphs come from CHN_ENG's reading: the other languages give lines only.
    const bool paragraphs = paragraphsWanted()
                            && (recognitionOptions.language.isEmpty() || recognitionOptions.language == QLatin1String("CHN_ENG"));
    runs::RecognitionOptions asked = recognitionOptions;
    if (paragraphs)
        asked.ask = {"general_basic", "&paragraph=true"};
    // A PDF is read page by page into the pane; a failed upload ends it where it is.
    const int pages = workPageCount();
    const auto restoreCaption = qScopeGuard([this, caption = Button2->text()] { Button2->setText(caption); });
    bool counted = false;
    for (int page = 0; page < pages; ++page) {
        showPageProgress(page, pages);
        const runs::Recognition got =
            runs::recognise(IdHTTP1, services.ocr, Edit1->text(), workPage(page), freshToken, runs::recognitionLimitMs,
                            asked);
        if (got.failure) {
            uploadFailure = got.failure; // the caller reports it; the output file stays as it was
            return;
        }
        workReplies.resize(pages);
        workReplies[page] = got.reply; // a searchable PDF of the picture may place its lines
        if (got.refusal)
            recognitionRefusal = got.refusal; // shown and written like any reply; a batch run counts it as failed
        const std::optional<QString> joined = paragraphs ? runs::paragraphPaneText(got.reply, got.text) : std::nullopt;
        addPaneLine(Memo1, joined.value_or(got.text));
        counted = counted || got.counted;
    }
    if (counted)
        ++gettxtnum;
    const QString text = paneText(Memo1);
    if (!output.isEmpty()) {
        platform::writeAnsiFile(output, text);
        result = output;
    } else {
        result = text;
    }
    if (gettxtnum > 1)
        addPaneLine(Memo2, runs::separatorLine(gettxtnum));
    addPaneLine(Memo2, text);
}

void TForm1::showPageProgress(int index, int count)
{
    if (count <= 1)
        return;
    Button2->setText(QStringLiteral("第%1/%2页").arg(index + 1).arg(count));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::Button2Click()
{
    if (Edit1->text().isEmpty())
        guarded([this] { Button3Click(); });
    Memo1->clear();
    Button2->setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { Button2->setEnabled(true); });
    BusyCursor busy;
    QString result;
    jpgtotxt({}, {}, result);
    if (uploadFailure)
        showMessage(QStringLiteral("识别请求失败:") + *uploadFailure);
}

void TForm1::Memo2MouseDown()
{
    PopupMenu2->popup(QCursor::pos());
}

void TForm1::MenuItem1Click()
{
    QFileDialog dialog(this, QStringLiteral("文件另存为"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("文本文件(*.txt)"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    const QString chosen = runFileDialog(dialog, saveDialogAnswer);
    if (chosen.isEmpty())
        return;
    platform::writeAnsiFile(chosen + QStringLiteral(".txt"), paneText(Memo2));
}

void TForm1::N3Click()
{
    Memo2->selectAll();
    QGuiApplication::clipboard()->setText(paneText(Memo2)); // CR LF line ends, as in the saved file
}

void TForm1::N5Click()
{
    gettxtnum = 0;
    Memo2->clear();
}
