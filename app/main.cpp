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

} // namespace

int main(int argc, char **argv)
{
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
