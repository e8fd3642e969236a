#include "runs/textrun.h"

#include "image/pdfdocument.h"
#include "image/picturefile.h"
#include "runs/inorder.h"
#include "runs/recognition.h"
#include "runs/textformats.h"
#include "runs/tokensource.h"
#include "settings/services.h"

#include <algorithm>
#include <memory>

namespace runs {

namespace {

// What one page of a file came to: a picture is one page, a PDF has its pages.
struct PageOutcome {
    QStringList told;               // the token flow's messages, told before the page's own
    QString title;                  // the file's name as shown, with the page of a PDF
    std::optional<int> number;      // a PDF's page, from 1
    std::optional<QString> problem; // the page's one line on the problem stream
    QString why;                    // the problem without the name, for the JSON document
    Recognition got;
    int exit = allRecognised;
};

struct FileOutcome {
    std::vector<PageOutcome> pages;
    bool document = false; // a PDF: each page gets its header
};

// Reads one file, decodes (or renders) and uploads each of its pages; a picture that cannot be read
// or held is a problem, as is a failed upload or an error reply.
FileOutcome recogniseFile(const QString &file, const ServiceHosts &services, const QString &cafile,
                          TokenSource &tokens, const RecognitionOptions &options)
{
    const QString shown = escapedControls(file); // a name cannot forge lines or steer the terminal
    FileOutcome outcome;
    // The reader's text names the file as given: it is shown escaped there too.
    const auto unreadable = [&](PageOutcome &page, const std::exception &error) {
        page.problem = shown + QStringLiteral(": ") + QString::fromUtf8(error.what()).replace(file, shown);
        page.why = QString::fromUtf8(error.what());
        page.exit = unreadablePicture;
    };
    std::optional<image::PagedFile> source;
    try {
        source.emplace(file); // read once: standard input or a pipe cannot be opened a second time
    } catch (const std::exception &error) {
        unreadable(outcome.pages.emplace_back(), error);
        return outcome;
    }
    outcome.document = source->isDocument();
    http::HttpClient uploadClient{http::HttpClient::Transport::Tls};
    uploadClient.setCaFile(cafile);
    for (int index = 0; index < source->pageCount(); ++index) {
        PageOutcome &page = outcome.pages.emplace_back();
        page.title = outcome.document ? shown + QStringLiteral(" (page %1)").arg(index + 1) : shown;
        if (outcome.document) page.number = index + 1;
        Recognition &got = page.got;
        try {
            const QImage picture = source->page(index);
            const QString token = tokens.token(page.told);
            got = recognise(uploadClient, services.ocr, token, picture,
                            [&] { return tokens.fresh(token, page.told); }, recognitionLimitMs, options);
        } catch (const std::exception &error) { // unreadable, or it cannot be held or encoded for the upload
            unreadable(page, error);
            continue;
        }
        if (got.failure || got.refusal) {
            page.why = got.failure ? QStringLiteral("识别请求失败:") + *got.failure : QStringLiteral("识别失败:") + *got.refusal;
            page.problem = page.title + QStringLiteral(": ") + page.why;
            page.exit = uploadFailed;
        }
    }
    return outcome;
}

// The letters `ls -b` uses for the control characters that have one.
char escapeLetter(char16_t c)
{
    switch (c) {
    case u'\a': return 'a';
    case u'\b': return 'b';
    case u'\t': return 't';
    case u'\n': return 'n';
    case u'\v': return 'v';
    case u'\f': return 'f';
    case u'\r': return 'r';
    default: return 0;
    }
}

QByteArray withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!text.isEmpty() && !text.endsWith(u'\n'))
        text += u'\n';
    return text.toUtf8();
}

// The route and fields each format needs; plain text asks as the window does.
ocr::RecognitionAsk askFor(TextFormat format)
{
    switch (format) {
    case TextFormat::json: return {"general", "&probability=true&paragraph=true"};
    case TextFormat::paragraphs: return {"general_basic", "&paragraph=true"};
    case TextFormat::table: return {"table", {}};
    case TextFormat::plain: break;
    }
    return {};
}

// What a file's reply prints as, in a format other than json.
QByteArray printed(const Recognition &got, TextFormat format)
{
    if (format == TextFormat::plain) return withLineFeeds(got.text);
    const auto reply = ocr::readStructuredReply(got.reply);
    if (!reply) return withLineFeeds(got.text);
    if (format == TextFormat::paragraphs) {
        QStringList lines;
        for (const ocr::ReplyLine &line : reply->lines) lines.push_back(line.text);
        return withLineFeeds(paragraphText(lines, reply->paragraphs, QStringLiteral("\n")));
    }
    QStringList tables;
    for (const ocr::ReplyTable &table : reply->tables) tables.push_back(tableTsv(table));
    return tables.join(u'\n').toUtf8();
}

} // namespace

QString escapedControls(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (const char letter = escapeLetter(u)) {
            escaped += u'\\';
            escaped += QLatin1Char(letter);
        } else if (u < 0x20 || (u >= 0x7f && u < 0xa0)) {
            for (const char byte : QString(c).toUtf8()) // the C1 controls as their UTF-8 bytes, as ls does
                escaped += QStringLiteral("\\%1").arg(uchar(byte), 3, 8, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    return escaped;
}

TakenOptions takeRecognitionOptions(QStringList &arguments)
{
    TakenOptions taken;
    for (qsizetype i = 0; i < arguments.size();) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--codes")) {
            taken.options.codes = true;
            arguments.removeAt(i);
        } else if (argument.startsWith(QLatin1String("--language="))) {
            taken.options.language = argument.mid(11);
            arguments.removeAt(i);
        } else if (argument == QLatin1String("--language")) {
            if (i + 1 == arguments.size())
                taken.problem = QStringLiteral("--language: no language code given (CHN_ENG, ENG, JAP, KOR, FRE, SPA, POR, GER, ITA, RUS)");
            else
                taken.options.language = arguments[i + 1];
            arguments.remove(i, std::min<qsizetype>(2, arguments.size() - i));
        } else {
            ++i;
        }
    }
    return taken;
}

int textRun(const QStringList &files, const QString &exepath, const TextRunOutput &output, TextFormat format,
            const RecognitionOptions &options, int jobs)
{
    if (files.isEmpty()) {
        output.problem(QStringLiteral("--text: no picture file named"));
        return unreadablePicture;
    }
    const ServiceHosts services = readServiceHosts(exepath + QStringLiteral("vuzuz.ini"));
    const QString cafile = cafilePath(services.cafile, exepath);
    TokenSource tokens(exepath, services);

    int exit = allRecognised;
    bool printedOne = false;
    QList<FileResult> results; // for the JSON document
    RecognitionOptions asked = options;
    asked.ask = askFor(format);
    // The next pictures are read, encoded and uploaded while the service reads the current one.
    inOrder<FileOutcome>(
        std::size_t(files.size()), jobs,
        [&](std::size_t i) { return recogniseFile(files[qsizetype(i)], services, cafile, tokens, asked); },
        [&](std::size_t i, FileOutcome &&outcome) {
            const QString &file = files[qsizetype(i)];
            for (const PageOutcome &page : outcome.pages) {
                for (const QString &message : page.told)
                    output.problem(message);
                exit = std::max(exit, page.exit);
                if (page.problem) {
                    output.problem(*page.problem);
                    results.push_back({file, page.number, std::nullopt, page.why});
                    continue;
                }
                if (format == TextFormat::json) {
                    const auto structured = ocr::readStructuredReply(page.got.reply);
                    results.push_back({file, page.number, structured,
                                       structured ? std::nullopt : std::optional(page.got.text)});
                    continue;
                }
                if (outcome.document || files.size() > 1)
                    output.text(QByteArray(printedOne ? "\n" : "") + "==> " + page.title.toUtf8() + " <==\n");
                printedOne = true;
                output.text(printed(page.got, format));
            }
        });
    if (format == TextFormat::json) output.text(jsonDocument(results));
    return exit;
}

std::optional<int> takeJobsOption(QStringList &arguments, QString &problem)
{
    std::optional<int> jobs;
    for (qsizetype i = 0; i < arguments.size();) {
        QString value;
        if (arguments[i].startsWith(QLatin1String("--jobs="))) {
            value = arguments.takeAt(i).mid(7);
        } else if (arguments[i] == QLatin1String("--jobs")) {
            arguments.removeAt(i);
            if (i < arguments.size())
                value = arguments.takeAt(i);
        } else {
            ++i;
            continue;
        }
        bool number = false;
        jobs = value.toInt(&number);
        if (!number || *jobs < 1 || *jobs > maxTextRunJobs) {
            problem = QStringLiteral("--jobs: a number from 1 to %1 expected").arg(maxTextRunJobs);
            jobs = 0;
        }
    }
    return jobs;
}

} // namespace runs
