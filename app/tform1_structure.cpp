// The structure of results in the window: paragraphs in the panes, tables to the clipboard, the
// lines' places in a searchable PDF.
#include "app/tform1.h"

#include "app/busycursor.h"
#include "app/messages.h"
#include "runs/pdfrun.h"
#include "runs/recognition.h"
#include "runs/textformats.h"
#include "settings/inifile.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QScopeGuard>

namespace {
// Section and key of the paragraph setting in vuzuz.ini beside the executable; in this file they
// are read by paragraphsWanted and written by ParagraphsItemClick.
const QString section = QStringLiteral("text");
const QString key = QStringLiteral("paragraphs");
} // namespace

// Adds three items below a separator on the result pane's context menu. Each click runs inside
// guarded. Only the paragraph item is checkable.
void TForm1::buildStructureItems()
{
    PopupMenu2->addSeparator();
    ParagraphsItem = PopupMenu2->addAction(QStringLiteral("按段落排列"));
    ParagraphsItem->setCheckable(true);
    CopyTableItem = PopupMenu2->addAction(QStringLiteral("复制表格"));
    SavePdfItem = PopupMenu2->addAction(QStringLiteral("保存为可搜索的PDF"));
    // The check mark shows the file's setting whenever the menu opens.
    connect(PopupMenu2, &QMenu::aboutToShow, this, [this] { ParagraphsItem->setChecked(paragraphsWanted()); });
    connect(ParagraphsItem, &QAction::triggered, this, [this] { guarded([this] { ParagraphsItemClick(); }); });
    connect(CopyTableItem, &QAction::triggered, this, [this] { guarded([this] { CopyTableItemClick(); }); });
    connect(SavePdfItem, &QAction::triggered, this, [this] { guarded([this] { SavePdfItemClick(); }); });
}

// Reads the file on every call, so a change made by another copy of the program counts at once.
// Only the exact text "1" means paragraphs; a missing file, a missing key or any other value means
// lines.
bool TForm1::paragraphsWanted() const
{
    return readinifile(exepath + QStringLiteral("vuzuz.ini"), section, key, {}) == QLatin1String("1");
}

// Flips whatever the file holds, not the action's check mark; a missing key becomes "1".
void TForm1::ParagraphsItemClick()
{
    // Applies from the next recognition on: the panes keep what they show.
    writeinifile(exepath + QStringLiteral("vuzuz.ini"), section, key,
                 paragraphsWanted() ? QStringLiteral("0") : QStringLiteral("1"));
}

// Recognises workbitmap, which for a PDF is the rendered first page only. The result goes to the
// clipboard and never into the panes or workReplies.
void TForm1::CopyTableItemClick()
{
    if (workbitmap.width() == 0) {
        showMessage(QStringLiteral("请先粘贴或者导入图片"));
        return;
    }
    if (Edit1->text().isEmpty())
        Button3Click();
    BusyCursor busy;
    const runs::Recognition got = runs::recognise(IdHTTP1, services.ocr, Edit1->text(), workbitmap,
                                                  [this] { return renewedToken(); }, runs::recognitionLimitMs,
                                                  {{}, false, {"table", {}}});
    if (got.failure) {
        showMessage(QStringLiteral("识别请求失败:") + *got.failure);
        return;
    }
    // A refusal is reported like a failure here, although jpgtotxt still shows a refused reply in
    // the pane.
    if (got.refusal) {
        showMessage(QStringLiteral("识别失败:") + *got.refusal);
        return;
    }
    // tableClip gives no value when the reply holds no table to copy.
    const std::optional<runs::TableClip> clip = runs::tableClip(got.reply);
    if (!clip) {
        showMessage(QStringLiteral("图片中没有找到表格"));
        return;
    }
    // The clipboard owns the mime data once it is set. It offers tab-separated text and HTML
    // together, so a receiving program can take whichever it reads.
    auto *data = new QMimeData;
    data->setText(clip->tsv);
    data->setHtml(clip->html);
    QGuiApplication::clipboard()->setMimeData(data);
}

void TForm1::SavePdfItemClick()
{
    if (workbitmap.width() == 0) {
        showMessage(QStringLiteral("请先粘贴或者导入图片"));
        return;
    }
    QFileDialog dialog(this, QStringLiteral("保存为可搜索的PDF"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("PDF文件(*.pdf)"));
    // The dialog adds ".pdf" to a name typed without a suffix. MenuItem1Click, by contrast,
    // appends ".txt" itself.
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    const QString chosen = runFileDialog(dialog, saveDialogAnswer);
    if (chosen.isEmpty())
        return;
    BusyCursor busy;
    const int pages = workPageCount();
    // Pages are rendered only when saveSearchablePdf asks for them. For more than one page, each
    // request also shows its progress in Button2's caption.
    const auto page = [this, pages](int index) {
        showPageProgress(index, pages);
        return workPage(index);
    };
    // Puts the caption back even if saving throws out of this method.
    const auto restoreCaption = qScopeGuard([this, caption = Button2->text()] { Button2->setText(caption); });
    // Checks for a token before every page's request, because a renewal during an earlier page may
    // have left Edit1 empty.
    const auto recognise = [this](const QImage &picture) {
        if (Edit1->text().isEmpty())
            Button3Click();
        return runs::recognise(IdHTTP1, services.ocr, Edit1->text(), picture, [this] { return renewedToken(); },
                               runs::recognitionLimitMs, {{}, false, runs::lineBoxesAsk()});
    };
    // workReplies holds what jpgtotxt stored for each page, and workjpeg holds the bytes of a JPEG
    // file as opened; it is empty for other sources. A returned text is the reason the save
    // failed.
    if (const std::optional<QString> failure = runs::saveSearchablePdf(chosen, pages, page, workReplies, recognise, workjpeg))
        showMessage(*failure);
}
