/*
 * Sets up the application object and two free helpers used around it. The constructor names the
 * desktop entry and the icon after one id and installs Qt's translations. notify turns an
 * exception that escapes event delivery into the error box. The helpers choose the offscreen
 * platform before the object exists and pick the picture argument afterwards.
 */
#include "app/application.h"

#include "app/messages.h"

#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>

#include <cstdlib>

namespace {
const QString applicationId = QStringLiteral("io.github.molanocr.molanocr");
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv)
{
    setDesktopFileName(applicationId);
    setWindowIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(applicationId)));
    loadQtTranslations(QLocale());
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showErrorBox(QStringLiteral("Unknown error"));
    }
    // Reached only after a caught error: false reports the event as unhandled, and the event loop
    // keeps running.
    return false;
}

bool Application::loadQtTranslations(const QLocale &locale)
{
    // Removing first means a second call replaces the language instead of stacking a second
    // translator; when the load fails, the translator stays removed and Qt's texts stay
    // untranslated.
    removeTranslator(&qtbase);
    if (!qtbase.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    installTranslator(&qtbase);
    return true;
}

void chooseHeadlessPlatform()
{
    // All three must be empty: an explicit QT_QPA_PLATFORM, whatever its value, is left alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

QString pictureArgument(const QStringList &arguments)
{
    // {"molanocr", "a.png"} with a.png existing gives its absolute path; {"molanocr"}, three
    // entries, or a folder give an empty string.
    if (arguments.size() != 2)
        return {};
    const QFileInfo file(arguments[1]);
    return file.isFile() ? file.absoluteFilePath() : QString();
}
