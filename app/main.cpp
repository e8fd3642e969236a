/*
 * Entry point: turns argv into a string list, takes the recognition and jobs options out of it,
 * then lets the rest of the command line choose the run. Help, version and refused lines print and
 * end with 0, 0 or 2. Text and PDF runs check the options, create only a core application and run
 * without a window. Every other start builds the main window under the GUI application and runs
 * the event loop until the window's closed signal ends it.
 */
#include "app/application.h"
#include "app/messages.h"
#include "app/tform1.h"
#include "platform/process.h"
#include "runs/commandline.h"
#include "runs/pdfrun.h"
#include "runs/textrun.h"

#include <QFileInfo>

#include <cstdio>

namespace {

void print(std::FILE *stream, const QString &text)
{
    // The bytes are written with fwrite rather than printf, so a '%' in the text is never read as
    // a format; the flush keeps standard output and standard error in order.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString exePath()
{
    return QFileInfo(platform::executablePath()).absolutePath() + u'/';
}

// molanocr --text FILE...: no window and no display, the texts on standard output.
int textRun(const runs::TextOptions &options, const runs::RecognitionOptions &recognition, int jobs)
{
    const QString exepath = exePath();
    const runs::TextRunOutput output{
        [](const QByteArray &text) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        },
        writeLog};
    // When several flags are set, json wins over paragraphs and paragraphs over table; with none
    // set the format is plain.
    const runs::TextFormat format = options.json         ? runs::TextFormat::json
                                    : options.paragraphs ? runs::TextFormat::paragraphs
                                    : options.table      ? runs::TextFormat::table
                                                         : runs::TextFormat::plain;
    return runs::textRun(options.files, exepath, output, format, recognition, jobs);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    // The recognition options stand anywhere and serve every kind of run; the window reads them
    // again itself.
    const runs::TakenOptions taken = runs::takeRecognitionOptions(arguments);
    QString jobsProblem;
    const std::optional<int> jobs = runs::takeJobsOption(arguments, jobsProblem);
    const runs::CommandLine command = runs::readCommandLine(arguments);
    switch (command.mode) {
    case runs::StartMode::help:
        print(stdout, runs::usage());
        return 0;
    case runs::StartMode::version:
        print(stdout, runs::versionText() + u'\n');
        return 0;
    case runs::StartMode::refused:
        print(stderr, QStringLiteral("molanocr: ") + command.problem + u'\n' + runs::usage());
        return 2;
    case runs::StartMode::text: {
        // An optional holding 0 compares equal to 0 and is refused; an absent jobs option does
        // not, and later becomes defaultTextRunJobs. When both checks fail, the recognition
        // problem is the one printed.
        if (taken.problem || jobs == 0) {
            print(stderr, taken.problem.value_or(jobsProblem) + u'\n');
            return runs::unreadablePicture;
        }
        // A core application loads no platform plugin, so a text run needs no display.
        QCoreApplication application(argc, argv);
        return textRun(command.text, taken.options, jobs.value_or(runs::defaultTextRunJobs));
    }
    case runs::StartMode::pdf: {
        // The text layer needs each line's box: the general route, which reads CHN_ENG only.
        if (taken.problem || taken.options.codes
            || !(taken.options.language.isEmpty() || taken.options.language == QLatin1String("CHN_ENG"))) {
            const QString refused = QStringLiteral("--pdf: the text layer is read as CHN_ENG; --language and --codes do not apply");
            print(stderr, taken.problem.value_or(refused) + u'\n');
            return runs::unreadablePicture;
        }
        QCoreApplication application(argc, argv);
        return runs::pdfCommand(command.pdf.output, command.pdf.files, exePath(), writeLog);
    }
    case runs::StartMode::window:
        break;
    }
    // Must come first: the platform is fixed when Application is constructed.
    chooseHeadlessPlatform();
    Application application(argc, argv);
    TForm1 form;
    Form1 = &form;
    // The window's closed signal alone ends the program, with the exit code the window chose.
    application.setQuitOnLastWindowClosed(false);
    // Queued, so the exit runs from the event loop: a closed emitted before exec starts still ends
    // the program instead of being lost.
    QObject::connect(&form, &TForm1::closed, &application, [&form] { QCoreApplication::exit(form.exitCode()); }, Qt::QueuedConnection);
    // A capture start wins over showing; in updater mode the window is never shown.
    if (form.startsInCapture())
        form.startCapture();
    else if (!form.startsHidden())
        form.show();
    return application.exec();
}
