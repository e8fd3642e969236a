#pragma once
// The application object: an error that escapes an event handler ends in the error box and the
// program goes on.

#include <QApplication>
#include <QTranslator>

class Application : public QApplication {
public:
    // Sets the program's icon (every window and message box carries it) and loads Qt's own
    // translations for the user's locale.
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // Qt's own texts (file dialogs, standard buttons) in the language of `locale`; the program's
    // texts are Chinese already and stay as they are. False when Qt has no translation for it.
    bool loadQtTranslations(const QLocale &locale);

private:
    QTranslator qtbase;
};

// Without a display the program runs on Qt's offscreen platform (call before Application exists).
void chooseHeadlessPlatform();

// Open with: the picture file named by the only argument after the program's name, as an absolute
// path; empty when there are more or fewer arguments or it names no existing file.
QString pictureArgument(const QStringList &arguments);
