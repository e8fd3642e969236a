// The working image: opening, pasting, dropping, and panning the viewer.
#include "app/tform1.h"

#include "app/messages.h"
#include "image/pan.h"
#include "image/picturefile.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <QtMath>

bool TForm1::loadpicfile(const QString &filename)
{
    if (image::pictureKind(filename) == image::PictureKind::Refused) {
        showMessage(image::refusedPictureMessage());
        return false;
    }
    if (image::pictureKind(filename) == image::PictureKind::Pdf) {
        auto document = std::make_shared<const image::PdfDocument>(
            image::readPictureFile(filename, image::maxPdfBytes), filename); // throws with the reason
        takeImage(document->renderPage(0));
        workpdf = std::move(document);
        return true;
    }
    const QByteArray data = image::readPictureFile(filename);
    takeImage(image::decodePicture(data, filename)); // throws with the decoder's text
    if (image::pictureKind(filename, data) == image::PictureKind::Jpeg)
        workjpeg = data;
    return true;
}

void TForm1::takeImage(const QImage &picture)
{
    showImage(picture);
    workbitmap = picture;
    workpdf.reset();
    workjpeg.clear();
    workReplies.clear();
}

int TForm1::workPageCount() const
{
    return workpdf ? workpdf->pageCount() : 1;
}

QImage TForm1::workPage(int index) const
{
    return index == 0 ? workbitmap : workpdf->renderPage(index);
}

void TForm1::showImage(const QImage &picture)
{
    // One picture pixel per device pixel at any display scale: the picture takes its size divided by
    // the scale in the window's own units, in which the viewer and its pan work as at scale 1.
    QPixmap pixmap = QPixmap::fromImage(picture);
    const qreal scale = devicePixelRatio();
    pixmap.setDevicePixelRatio(scale);
    const QSize shown(qCeil(picture.width() / scale), qCeil(picture.height() / scale));
    Image1->setPixmap(pixmap);
    Image1->resize(shown);
    ScrollBox1->widget()->resize(shown.width() + 5, shown.height() + 5);
}

void TForm1::Button5Click()
{
    QFileDialog dialog(this);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QString designed = QStringLiteral("图片文件(*.jpg;*.bmp)");
    dialog.setNameFilters({designed, QStringLiteral("所有支持的图片(") + image::picturePatterns().join(u' ') + u')'});
    // Qt takes a filter's patterns as split at blanks, so "*.jpg;*.bmp" would match no file: the
    // dialog's file model gets the two patterns themselves, while the filter reads as designed.
    const auto designedPatterns = [&dialog] {
        if (auto *model = dialog.findChild<QFileSystemModel *>())
            model->setNameFilters({QStringLiteral("*.jpg"), QStringLiteral("*.bmp")});
    };
    designedPatterns();
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &filter) {
        if (filter == designed)
            designedPatterns();
    });
    const QString chosen = runFileDialog(dialog, openDialogAnswer);
    if (!chosen.isEmpty())
        loadpicfile(chosen);
}

void TForm1::Button1Click()
{
    const QMimeData *offered = QGuiApplication::clipboard()->mimeData();
    const QImage picture = offered && offered->hasImage() ? qvariant_cast<QImage>(offered->imageData()) : QImage();
    if (picture.isNull()) {
        // A picture file copied in a file manager is taken in as if opened.
        if (offered && offered->hasUrls() && offered->urls().value(0).isLocalFile()) {
            loadpicfile(offered->urls().value(0).toLocalFile());
            return;
        }
        showMessage(QStringLiteral("剪贴板中没有图片!"));
        return;
    }
    takeImage(picture.copy());
}

void TForm1::Image1MouseDown(int x, int y)
{
    dragmark = true;
    dragx = x;
    dragy = y;
}

void TForm1::Image1MouseMove(int x, int y)
{
    if (!dragmark)
        return;
    // Image1's offset in the box is the negative scroll position; the box's outer size counts its
    // frame and scroll bars.
    QScrollBar *horizontal = ScrollBox1->horizontalScrollBar();
    if (const auto left = image::panAxis(ScrollBox1->width(), Image1->width(), -horizontal->value(), x, dragx))
        horizontal->setValue(-*left);
    QScrollBar *vertical = ScrollBox1->verticalScrollBar();
    if (const auto top = image::panAxis(ScrollBox1->height(), Image1->height(), -vertical->value(), y, dragy))
        vertical->setValue(-*top);
}

void TForm1::Image1MouseUp()
{
    dragmark = false;
}

void TForm1::ScrollBox1MouseWheelDown()
{
    ScrollBox1->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void TForm1::ScrollBox1MouseWheelUp()
{
    ScrollBox1->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const QString file = event->mimeData()->urls().value(0).toLocalFile();
    event->acceptProposedAction();
    guarded([this, file] { loadpicfile(file); });
}
