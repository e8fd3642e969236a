#pragma once
// The application object: an error that escapes an event handler ends in the error box and the
// program goes on.

#include <QApplication>

class Application : public QApplication {
public:
    Application(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Without a display the program runs on Qt's offscreen platform (call before Application exists).
void chooseHeadlessPlatform();
