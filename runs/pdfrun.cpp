/*
 * Builds one searchable PDF from pictures and paged documents. pdfCommand wires a token source and
 * a TLS upload client into a per-page recognise step, and pdfRun sends each page of each file
 * through it. pageLines and placedLines turn a reply into the boxed lines a page carries.
 * saveSearchablePdf does the same for pages already at hand, recognising only those without a
 * usable stored reply.
 */
#include "runs/pdfrun.h"

#include "image/pdfdocument.h"
#include "image/picturefile.h"
#include "platform/textfile.h"
#include "ocr/structure.h"
#include "runs/textrun.h"
#include "runs/tokensource.h"
#include "settings/services.h"

#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace runs {

int pdfRun(const QString &output, const QStringList &files, const PdfRunSteps &steps)
{
    image::SearchablePdf pdf;
    // The result is 0 when all went well, at least 1 after an unreadable file or page, and 2 after
    // a failed recognition; max keeps a 2 from dropping back.
    int exit = 0;
    for (const QString &file : files) {
        const QString shown = escapedControls(file);
        const auto unreadable = [&](const QString &title, const std::exception &error) {
            // The file name inside the error text is replaced by its escaped form as well.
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
            PageLines got;
            try {
                got = steps.recognise(picture);
            } catch (const std::exception &error) {
                // The page is still added below, with the lines got was default-built with.
                unreadable(title, error);
            }
            if (got.failure) {
                steps.problem(title + QStringLiteral(": ") + *got.failure);
                exit = 2;
            }
            pdf.addPage(picture, got.lines, source->jpeg());
        }
    }
    // Without any page the output is not touched, so a file already there survives.
    if (pdf.pageCount() == 0) {
        steps.problem(QStringLiteral("--pdf: no page to write, ") + escapedControls(output) + QStringLiteral(" is left as it was"));
        return std::max(exit, 1);
    }
    QString reason;
    // The PDF is built whole in memory and written once, so no half-written output is left.
    if (!platform::replaceFile(output, pdf.finish(), &reason)) {
        steps.problem(QStringLiteral("Cannot create file \"%1\". %2").arg(escapedControls(output), reason));
        return std::max(exit, 1);
    }
    return exit;
}

ocr::RecognitionAsk lineBoxesAsk()
{
    return {"general", {}};
}

std::optional<QList<image::PdfTextLine>> placedLines(const QByteArray &reply)
{
    const std::optional<ocr::StructuredReply> structured = ocr::readStructuredReply(reply);
    if (!structured)
        return std::nullopt;
    QList<image::PdfTextLine> lines;
    for (const ocr::ReplyLine &line : structured->lines) {
        // One line without a box makes the whole reply unusable, rather than giving a page that
        // misses some lines.
        if (!line.box)
            return std::nullopt;
        lines.push_back({line.text, *line.box});
    }
    return lines;
}

PageLines pageLines(const Recognition &got)
{
    if (got.failure)
        return {{}, QStringLiteral("识别请求失败:") + *got.failure};
    if (got.refusal)
        return {{}, QStringLiteral("识别失败:") + *got.refusal};
    // A reply without boxes (another service's) still gives a page, without text to select.
    return {placedLines(got.reply).value_or(QList<image::PdfTextLine>()), std::nullopt};
}

int pdfCommand(const QString &output, const QStringList &files, const QString &exepath,
               const std::function<void(const QString &)> &problem)
{
    if (files.isEmpty()) {
        problem(QStringLiteral("--pdf: no picture file named"));
        return 1;
    }
    const ServiceHosts services = readServiceHosts(exepath + QStringLiteral("vuzuz.ini"));
    TokenSource tokens(exepath, services);
    http::HttpClient uploadClient{http::HttpClient::Transport::Tls};
    uploadClient.setCaFile(cafilePath(services.cafile, exepath));
    const auto recognisePage = [&](const QImage &page) {
        QStringList told;
        // Messages from the token source are collected and handed to problem when the lambda ends,
        // also when it ends by an exception.
        const auto tell = qScopeGuard([&] {
            for (const QString &message : told)
                problem(message);
        });
        const QString token = tokens.token(told);
        return pageLines(recognise(uploadClient, services.ocr, token, page, [&] { return tokens.fresh(token, told); },
                                   recognitionLimitMs, {{}, false, lineBoxesAsk()}));
    };
    return pdfRun(output, files, {recognisePage, problem});
}

std::optional<QString> saveSearchablePdf(const QString &path, int pageCount, const std::function<QImage(int)> &page,
                                         QList<QByteArray> &replies,
                                         const std::function<Recognition(const QImage &)> &recognise,
                                         const QByteArray &jpeg)
{
    image::SearchablePdf pdf;
    // There is one stored reply per page: resizing drops surplus entries and gives new pages empty
    // ones. A page whose reply placedLines cannot read is recognised afresh.
    replies.resize(pageCount);
    for (int index = 0; index < pageCount; ++index) {
        const QImage picture = page(index);
        std::optional<QList<image::PdfTextLine>> lines = placedLines(replies[index]);
        if (!lines) {
            const Recognition got = recognise(picture);
            PageLines read = pageLines(got);
            // The first failed page ends the save before anything is written, while replies kept
            // for earlier pages stay for a later attempt.
            if (read.failure)
                return read.failure;
            replies[index] = got.reply;
            lines = std::move(read.lines);
        }
        // Only the first page is given the JPEG bytes.
        pdf.addPage(picture, *lines, index == 0 ? jpeg : QByteArray());
    }
    QString reason;
    if (!platform::replaceFile(path, pdf.finish(), &reason))
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, reason);
    return std::nullopt;
}

} // namespace runs
