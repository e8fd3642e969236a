#include "app/application.h"
#include "app/tform1.h"

int main(int argc, char **argv)
{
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
