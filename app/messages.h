#pragma once
// The program's message boxes: modal, one OK button, the application title as caption. Without a
// display (the offscreen platform) a box is written to standard error as one line and closes at once,
// so an unattended run never waits for a click.

#include <QString>

#include <functional>

extern const QString applicationTitle;

enum class BoxIcon { None, Stop };

void showMessage(const QString &text, BoxIcon icon = BoxIcon::None);

// A line on standard error, with the application title in front, for what an unattended run must
// report without waiting for a click (with or without a display).
void writeLog(const QString &text);

// The text of the error box for an error that escaped a handler: "." is appended unless the text
// is empty or already ends in "." or a character below it.
QString errorBoxText(const QString &message);
void showErrorBox(const QString &message);

// Every box shown is also reported here (tests read the texts; nothing else uses it).
void setMessageObserver(std::function<void(const QString &text, BoxIcon icon)> observer);

bool hasDisplay();
