#include "platform/shell.h"

#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace platform {

bool openAddress(const QString &address)
{
    // The address comes from a server's reply that nothing signs: only a web page may be opened,
    // never a local file, a program or another scheme's handler.
    const QUrl url = QUrl::fromUserInput(address);
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return false;
    return QDesktopServices::openUrl(url);
}

bool startProgram(const QString &program, const QString &workingFolder)
{
    return QProcess::startDetached(program, {}, workingFolder);
}

} // namespace platform
