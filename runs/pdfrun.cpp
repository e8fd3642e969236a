#include "runs/pdfrun.h"

#include "image/pdfdocument.h"
#include "image/picturefile.h"
#include "platform/textfile.h"
#include "runs/textrun.h"

#include <algorithm>
#include <memory>

namespace runs {

int pdfRun(const QString &output, const QStringList &files, const PdfRunSteps &steps)
{
    image::SearchablePdf pdf;
    int exit = 0;
    for (const QString &file : files) {
        const QString shown = escapedControls(file);
        const auto unreadable = [&](const QString &title, const std::exception &error) {
            steps.problem(title + QStringLiteral(": ") + QString::fromUtf8(error.what()).replace(file, shown));
            exit = std::max(exit, 1);
        };
        QByteArray data;
        std::unique_ptr<image::PdfDocument> document;
        try {
            data = image::readPictureFile(file);
            const image::PictureKind kind = image::pictureKind(file, data);
            if (kind == image::PictureKind::Refused)
                throw image::PictureError(image::refusedPictureMessage().toStdString());
            if (kind == image::PictureKind::Pdf)
                document = std::make_unique<image::PdfDocument>(data, file);
        } catch (const std::exception &error) {
            unreadable(shown, error);
            continue;
        }
        const int pages = document ? document->pageCount() : 1;
        for (int page = 0; page < pages; ++page) {
            const QString title = document ? shown + QStringLiteral(" (page %1)").arg(page + 1) : shown;
            QImage picture;
            try {
                picture = document ? document->renderPage(page) : image::decodePicture(data, file);
            } catch (const std::exception &error) {
                unreadable(title, error);
                continue;
            }
            const PageLines got = steps.recognise(picture);
            if (got.failure) {
                steps.problem(title + QStringLiteral(": ") + *got.failure);
                exit = 2;
            }
            pdf.addPage(picture, got.lines);
        }
    }
    if (pdf.pageCount() == 0) {
        steps.problem(QStringLiteral("--pdf: no page to write, ") + escapedControls(output) + QStringLiteral(" is left as it was"));
        return std::max(exit, 1);
    }
    QString reason;
    if (!platform::replaceFile(output, pdf.finish(), &reason)) {
        steps.problem(QStringLiteral("Cannot create file \"%1\". %2").arg(escapedControls(output), reason));
        return std::max(exit, 1);
    }
    return exit;
}

} // namespace runs
