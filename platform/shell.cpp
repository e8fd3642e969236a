#include "platform/shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace platform {

void openAddress(const QString &address)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(address));
}

bool startProgram(const QString &program, const QString &workingFolder)
{
    return QProcess::startDetached(program, {}, workingFolder);
}

} // namespace platform
