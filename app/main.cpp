#include "app/application.h"
#include "app/tform1.h"

int main(int argc, char **argv)
{
    chooseHeadlessPlatform();
    Application application(argc, argv);
    TForm1 form;
    Form1 = &form;
    QObject::connect(&form, &TForm1::closed, &application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    if (!form.startsHidden())
        form.show();
    return application.exec();
}
