#include "runs/textrun.h"

#include "image/pdfdocument.h"
#include "image/picturefile.h"
#include "runs/recognition.h"
#include "runs/textformats.h"
#include "runs/tokenflow.h"
#include "settings/inifile.h"
#include "settings/services.h"

#include <algorithm>
#include <memory>

namespace runs {

namespace {

// The token flow with its messages on the problem stream, asked for a token once per run.
class TokenSource {
public:
    TokenSource(const QString &exepath, const ServiceHosts &services, const TextRunOutput &output)
        : flow(exepath, services, CredentialAsk::onlyForMissingKey, credentialClient, tokenClient,
               {output.problem, output.problem})
    {
        const QString settings = exepath + QStringLiteral("vuzuz.ini");
        apiKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("APIKey"), {});
        secretKey = readinifile(settings, QStringLiteral("ocr"), QStringLiteral("SecretKey"), {});
        tokenClient.setCaFile(cafilePath(services.cafile, exepath));
    }

    // The cached token, else one fetched now: asked for once, so a service that is down costs one
    // try for the whole run. Empty when none could be had (the reason is told).
    QString token()
    {
        if (asked)
            return held;
        asked = true;
        held = flow.cachedToken();
        if (held.isEmpty())
            return fresh();
        return held;
    }
    QString fresh()
    {
        held = flow.fetchToken(apiKey, secretKey).token.value_or(QString());
        return held;
    }

private:
    http::HttpClient credentialClient{http::HttpClient::Transport::Plain};
    http::HttpClient tokenClient{http::HttpClient::Transport::Tls};
    TokenFlow flow;
    QString apiKey, secretKey;
    QString held;
    bool asked = false;
};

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
            const RecognitionOptions &options)
{
    if (files.isEmpty()) {
        output.problem(QStringLiteral("--text: no picture file named"));
        return unreadablePicture;
    }
    const ServiceHosts services = readServiceHosts(exepath + QStringLiteral("vuzuz.ini"));
    TokenSource tokens(exepath, services, output);
    http::HttpClient uploadClient{http::HttpClient::Transport::Tls};
    uploadClient.setCaFile(cafilePath(services.cafile, exepath));

    int exit = allRecognised;
    bool printedOne = false;
    QList<FileResult> results; // for the JSON document
    RecognitionOptions asked = options;
    asked.ask = askFor(format);
    const auto header = [&](const QString &title) {
        output.text(QByteArray(printedOne ? "\n" : "") + "==> " + title.toUtf8() + " <==\n");
    };
    for (const QString &file : files) {
        const QString shown = escapedControls(file); // a name cannot forge lines or steer the terminal
        // The reader's text names the file as given: it is shown escaped there too.
        const auto unreadable = [&](const std::exception &error, std::optional<int> page) {
            output.problem(shown + QStringLiteral(": ") + QString::fromUtf8(error.what()).replace(file, shown));
            results.push_back({file, page, std::nullopt, QString::fromUtf8(error.what())});
            exit = std::max<int>(exit, unreadablePicture);
        };
        // A picture is one page; a PDF has its pages, each recognised and printed in turn.
        QByteArray data;
        std::unique_ptr<image::PdfDocument> document;
        try {
            // Read once: standard input or a pipe cannot be opened a second time for the pixels.
            data = image::readPictureFile(file);
            const image::PictureKind kind = image::pictureKind(file, data);
            if (kind == image::PictureKind::Refused)
                throw image::PictureError(image::refusedPictureMessage().toStdString());
            if (kind == image::PictureKind::Pdf)
                document = std::make_unique<image::PdfDocument>(data, file);
        } catch (const std::exception &error) {
            unreadable(error, std::nullopt);
            continue;
        }
        const int pages = document ? document->pageCount() : 1;
        for (int page = 0; page < pages; ++page) {
            const std::optional<int> pageNumber = document ? std::optional(page + 1) : std::nullopt;
            Recognition got;
            try {
                const QImage picture = document ? document->renderPage(page) : image::decodePicture(data, file);
                got = recognise(uploadClient, services.ocr, tokens.token(), picture, [&tokens] { return tokens.fresh(); },
                                recognitionLimitMs, asked);
            } catch (const std::exception &error) { // unreadable, or it cannot be held or encoded for the upload
                unreadable(error, pageNumber);
                continue;
            }
            const QString title = document ? shown + QStringLiteral(" (page %1)").arg(page + 1) : shown;
            if (got.failure || got.refusal) {
                const QString why = got.failure ? QStringLiteral("识别请求失败:") + *got.failure
                                                : QStringLiteral("识别失败:") + *got.refusal;
                output.problem(title + QStringLiteral(": ") + why);
                results.push_back({file, pageNumber, std::nullopt, why});
                exit = uploadFailed;
                continue;
            }
            if (format == TextFormat::json) {
                const auto structured = ocr::readStructuredReply(got.reply);
                results.push_back({file, pageNumber, structured, structured ? std::nullopt : std::optional(got.text)});
                continue;
            }
            if (document || files.size() > 1)
                header(title);
            printedOne = true;
            output.text(printed(got, format));
        }
    }
    if (format == TextFormat::json) output.text(jsonDocument(results));
    return exit;
}

} // namespace runs
