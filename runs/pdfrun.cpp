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
        std::optional<image::PagedFile> source;
        try {
            source.emplace(file);
        } catch (const std::exception &error) {
            unreadable(shown, error);
            continue;
        }
        for (int page = 0; page < source->pageCount(); ++page) {
            const QString title = source->isDocument() ? shown + QStringLiteral(" (page %1)").arg(page + 1) : shown;
            QImage picture;
            try {
                picture = source->page(page);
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
