#pragma once
// molanocr --pdf OUT.pdf FILE...: one searchable PDF of every picture and every page of every PDF.

#include "image/searchablepdf.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace runs {

// A page's lines with their boxes (in the picture's pixels), or the reason it got none.
struct PageLines {
    QList<image::PdfTextLine> lines;
    std::optional<QString> failure; // "识别请求失败:..." or "识别失败:..." as --text names them
};

struct PdfRunSteps {
    std::function<PageLines(const QImage &page)> recognise;
    std::function<void(const QString &)> problem; // standard error: one line each
};

// Exit codes as --text's: 1 a file could not be read, 2 a page got no text (when both, 2).
// Each file is read once; a picture is one page, a PDF's pages come in order. A page whose
// recognition failed still goes in, without text, so that the document keeps every page. The
// document is written (replacing `output` whole) when it has a page; when no file could be read
// it is not written and that is named too.
int pdfRun(const QString &output, const QStringList &files, const PdfRunSteps &steps);

} // namespace runs
