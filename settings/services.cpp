#include "settings/services.h"

#include "settings/inifile.h"

ServiceHosts readServiceHosts(const QString &inifile)
{
    ServiceHosts hosts;
    const QString section = QStringLiteral("server");
    for (auto [key, value] : {std::pair{"ocr", &hosts.ocr}, {"oauth", &hosts.oauth}, {"api", &hosts.api},
                              {"update", &hosts.update}, {"cafile", &hosts.cafile},
                              {"updatekey", &hosts.updatekey}})
        *value = readinifile(inifile, section, QString::fromLatin1(key), *value);
    return hosts;
}
