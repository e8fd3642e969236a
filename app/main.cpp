#include "app/application.h"
#include "app/messages.h"
#include "app/tform1.h"
#include "platform/process.h"
#include "runs/textrun.h"

#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

// molanocr --text FILE...: no window and no display, the texts on standard output.
int textRun()
{
    const QString exepath = QFileInfo(platform::executablePath()).absolutePath() + u'/';
    const runs::TextRunOutput output{
        [](const QByteArray &text) {
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        },
        writeLog};
    QStringList files = *runs::textRunFiles(QCoreApplication::arguments());
    const runs::TakenOptions taken = runs::takeRecognitionOptions(files);
    if (taken.problem) {
        writeLog(*taken.problem);
        return runs::unreadablePicture;
    }
    return runs::textRun(files, exepath, output, taken.options);
}

constexpr const char *usage = R"(用法 / usage:
  molanocr [PICTURE]                       the window, with PICTURE opened
  molanocr --capture[=portal|x11]          capture a screen region, then the window with its text
  molanocr --text [OPTIONS] FILE...        print the text of each picture, no window
  molanocr [OPTIONS] '!=!datapath!=!DIR/'  batch run over DIR/filelist (the marker last)
  molanocr --help                          this text

OPTIONS (for --text, batch runs and the window; the window keeps its own choice otherwise):
  --language CODE   the recognition's language: CHN_ENG (default), ENG, JAP, KOR, FRE, SPA,
                    POR, GER, ITA, RUS
  --codes           also the picture's QR codes and barcodes: each payload on its own line after
                    the text, marked with its kind, as "[QR_CODE] https://..."
)";

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--text") == 0) {
        QCoreApplication application(argc, argv);
        return textRun();
    }
    chooseHeadlessPlatform();
    Application application(argc, argv);
    TForm1 form;
    Form1 = &form;
    // The window's closed signal alone ends the program, with the exit code the window chose.
    application.setQuitOnLastWindowClosed(false);
    QObject::connect(&form, &TForm1::closed, &application, [&form] { QCoreApplication::exit(form.exitCode()); }, Qt::QueuedConnection);
    if (form.startsInCapture())
        form.startCapture();
    else if (!form.startsHidden())
        form.show();
    return application.exec();
}
