#pragma once
// molanocr --pdf OUT.pdf FILE...: one searchable PDF of every picture and every page of every PDF.

#include "image/searchablepdf.h"
#include "ocr/recognitionrequest.h"
#include "runs/recognition.h"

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
// A recognition step that throws (a page that cannot be encoded for the upload) counts as a file
// that could not be read; its page still goes in, without text.
int pdfRun(const QString &output, const QStringList &files, const PdfRunSteps &steps);

// What a text layer's recognition asks for: the general route, whose lines carry their boxes
// (CHN_ENG only: the other languages give lines without boxes).
ocr::RecognitionAsk lineBoxesAsk();

// The lines of a reply when each of them carries its box; nothing when one has none (the
// general_basic route's reply) or the reply is not a words reply.
std::optional<QList<image::PdfTextLine>> placedLines(const QByteArray &reply);

// A recognition's lines for the text layer, or its failure as --text names it.
PageLines pageLines(const Recognition &got);

// molanocr --pdf OUT FILE...: pdfRun with each page recognised through the service that the
// settings beside the program in `exepath` (ending in "/") name, the token got as --text gets it
// (its messages told on `problem` too).
int pdfCommand(const QString &output, const QStringList &files, const QString &exepath,
               const std::function<void(const QString &)> &problem);

// The window's save of its working picture, `pageCount` pages (`page(i)` from 0), replacing `path`
// whole; `jpeg` is the JPEG file page 0 was decoded from, if any. Each page goes under the lines
// of its reply in `replies` when that reply placed them (the reply of an earlier recognition of
// the same picture), else it is recognised now by `recognise`, whose reply is kept in `replies`
// for the next save. The first failed recognition ends the save, nothing written; it is returned
// as --text names it, as is a file that cannot be written ("Cannot create file ...").
std::optional<QString> saveSearchablePdf(const QString &path, int pageCount, const std::function<QImage(int)> &page,
                                         QList<QByteArray> &replies,
                                         const std::function<Recognition(const QImage &)> &recognise,
                                         const QByteArray &jpeg = {});

} // namespace runs
