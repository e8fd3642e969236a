/*
 * Loads the service addresses from the "server" section and turns the certificate file's name into
 * a path.
 */
#include "settings/services.h"

#include "settings/inifile.h"

#include <QDir>
#include <QFileInfo>

ServiceHosts readServiceHosts(const QString &inifile)
{
    ServiceHosts hosts;
    const QString section = QStringLiteral("server");
    // Each field's current value, its default in the struct, is passed as the default, so a
    // missing key leaves that field as it was.
    for (auto [key, value] : {std::pair{"ocr", &hosts.ocr}, {"oauth", &hosts.oauth}, {"api", &hosts.api},
                              {"update", &hosts.update}, {"cafile", &hosts.cafile},
                              {"updatekey", &hosts.updatekey}})
        *value = readinifile(inifile, section, QString::fromLatin1(key), *value);
    return hosts;
}

QString cafilePath(const QString &cafile, const QString &folder)
{
    if (cafile.isEmpty())
        return {};
    if (cafile.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + cafile.mid(1);
    return QFileInfo(folder, cafile).absoluteFilePath();
}
