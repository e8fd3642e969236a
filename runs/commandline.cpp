/*
 * Turns the arguments into a CommandLine in two passes. The first pass sorts each argument into
 * files or switches and stops on an unknown or misused option. The second picks the mode by
 * precedence and refuses switches that do not go together. usage() prints the same kOptions table
 * that optionNamed searches.
 */
#include "runs/commandline.h"

#include "runs/textrun.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace runs {

namespace {

// The value column decides both whether "name=value" is accepted and what usage() prints in
// brackets.
constexpr CommandOption kOptions[] = {
    {"--help", nullptr, "print this text and exit"},
    {"--version", nullptr, "print the program's version and exit"},
    {"--capture", "portal|x11", "start by capturing a screen region (the backend chosen, or forced)"},
    {"--text", nullptr, "recognise the FILEs and print their text, with no window"},
    {"--json", nullptr, "with --text: one JSON document, each line's text, box and confidence, the paragraphs"},
    {"--paragraphs", nullptr, "with --text: one line per paragraph"},
    {"--table", nullptr, "with --text: the tables found, as tab-separated rows"},
    {"--pdf", "OUT.pdf", "recognise the FILEs and write them as one searchable PDF, with no window"},
    {"--jobs", "N", "with --text: N pictures uploaded at once (1 to 64, 2 by default)"},
    {"--language", "CODE", "the recognition's language: CHN_ENG (default), ENG, JAP, KOR, FRE, SPA, POR, GER, ITA, RUS"},
    {"--codes", nullptr, "also the picture's QR codes and barcodes, each after the text as \"[QR_CODE] payload\""},
};

const CommandOption *optionNamed(const QString &name)
{
    // The comparison is exact and case-sensitive, so "--TEXT" is unknown.
    for (const CommandOption &option : kOptions)
        if (name == QLatin1String(option.name)) return &option;
    return nullptr;
}

bool hasBatchMarker(const QStringList &arguments)
{
    // The program's name is skipped; the marker may sit anywhere inside an argument, in any letter
    // case.
    return arguments.mid(1).join(u' ').contains(QLatin1String("!=!datapath!=!"), Qt::CaseInsensitive);
}

} // namespace

CommandLine readCommandLine(const QStringList &arguments)
{
    CommandLine out;
    // These return the window start before any option is checked, so "--bogus" beside the marker
    // is not refused.
    if (arguments.size() < 2 || hasBatchMarker(arguments)) return out;
    // This is checked before option parsing, so a lone existing file named "-x" still opens in the
    // window.
    if (arguments.size() == 2 && QFileInfo(arguments[1]).isFile()) return out;

    QStringList switches, files;
    std::optional<QString> pdfOutput;
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (optionsEnd || !argument.startsWith(u'-') || argument == QLatin1String("-")) {
            files.push_back(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        // The name is the part before the first "=", so "--pdf=a=b.pdf" names the output
        // "a=b.pdf".
        const QString name = argument.section(u'=', 0, 0);
        const CommandOption *option = optionNamed(name);
        const bool valued = argument.contains(u'=');
        // Without "=", an option that takes a value takes nothing unless it is --pdf, so "--jobs
        // 4" leaves "4" among the files.
        if (!option || (valued && !option->value)) {
            out.mode = StartMode::refused;
            out.problem = (option ? QStringLiteral("option %1 takes no value") : QStringLiteral("unknown option %1"))
                              .arg(escapedControls(option ? name : argument)); // it may not steer the terminal
            return out;
        }
        switches.push_back(name);
        if (name == QLatin1String("--pdf")) {
            // The output is never taken for an input: "a.png --pdf b.png" must not overwrite a.png.
            if (valued)
                pdfOutput = argument.section(u'=', 1);
            else if (i + 1 < arguments.size())
                pdfOutput = arguments[++i];
        }
    }
    const auto has = [&switches](const char *name) { return switches.contains(QLatin1String(name)); };
    // The order of these tests is the precedence: "--help --text" prints help and ignores the
    // rest.
    if (has("--help")) {
        out.mode = StartMode::help;
    } else if (has("--version")) {
        out.mode = StartMode::version;
    } else if (has("--pdf")) {
        out.mode = StartMode::pdf;
        out.pdf = {pdfOutput.value_or(QString()), files};
        // Any switch besides --pdf is refused, naming the first one given; a repeated --pdf is
        // allowed.
        const auto other = std::find_if(switches.cbegin(), switches.cend(),
                                        [](const QString &name) { return name != QLatin1String("--pdf"); });
        if (other != switches.cend()) {
            out.mode = StartMode::refused;
            out.problem = QStringLiteral("option %1 does not go with --pdf").arg(*other);
        } else if (out.pdf.output.isEmpty()) {
            out.mode = StartMode::refused;
            out.problem = QStringLiteral("--pdf: no output file named");
        }
    } else if (has("--text")) {
        out.mode = StartMode::text;
        out.text = {has("--json"), has("--paragraphs"), has("--table"), files};
        if (int(out.text.json) + int(out.text.paragraphs) + int(out.text.table) > 1) {
            out.mode = StartMode::refused;
            out.problem = QStringLiteral("choose one of --json, --paragraphs and --table");
        }
    } else if (has("--capture")) {
        // The collected files are not passed on in this mode.
        out.mode = StartMode::window; // the capture module reads its own value
    } else if (!switches.isEmpty()) {
        // Modifiers given alone, such as --json or --language without --text, end up here.
        out.mode = StartMode::refused;
        out.problem = QStringLiteral("option %1 needs --text").arg(switches.front());
    }
    return out;
}

QString versionText()
{
    return QStringLiteral("molanocr " MOLAN_VERSION);
}

QString usage()
{
    QString out = QStringLiteral("Usage: molanocr [PICTURE]\n"
                                 "       molanocr [--language CODE] [--codes] '!=!datapath!=!FOLDER/'\n"
                                 "       molanocr --text [--json | --paragraphs | --table] [--language CODE] [--codes] [--jobs N] FILE...\n"
                                 "       molanocr --pdf OUT.pdf FILE...\n"
                                 "Options:\n");
    for (const CommandOption &option : kOptions) {
        QString name = QLatin1String(option.name);
        if (option.value) name += QStringLiteral("[=%1]").arg(QLatin1String(option.value));
        // A field width of -24 pads the name on the right, so the help texts line up unless the
        // name with its value is longer.
        out += QStringLiteral("  %1  %2\n").arg(name, -24).arg(QString::fromUtf8(option.help));
    }
    return out;
}

} // namespace runs
