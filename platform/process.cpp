/*
 * Reads what the process knows of itself from Linux's /proc files, and the user's config folder
 * from XDG environment variables.
 */
#include "platform/process.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

namespace platform {

QString executablePath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

QString commandLine()
{
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray raw = file.readAll();
    // Each argument ends with a NUL, so the last NUL is dropped before the rest become blanks:
    // "a\0b\0" gives "a b".
    if (raw.endsWith('\0'))
        raw.chop(1);
    raw.replace('\0', ' ');
    return QString::fromLocal8Bit(raw);
}

QString roamingAppDataFolder()
{
    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configHome.isEmpty())
        return QDir::cleanPath(configHome);
    return QDir::cleanPath(qEnvironmentVariable("HOME") + QStringLiteral("/.config"));
}

} // namespace platform
