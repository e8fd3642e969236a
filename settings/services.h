#pragma once
// Where the services are: section "server" of "vuzuz.ini", each key falling back to its default.

#include <QString>

struct ServiceHosts {
    QString ocr = QStringLiteral("aip.baidubce.com");    // HTTPS recognition endpoint, host[:port]
    QString oauth = QStringLiteral("aip.baidubce.com");  // HTTPS token endpoint
    QString api = QStringLiteral("127.0.0.1:8780");      // plain HTTP credential service; empty: none
    QString update = QStringLiteral("127.0.0.1:8780");   // plain HTTP update server
    QString cafile;                                      // extra trusted certificates (PEM)
    QString updatekey;                                   // a public key that may sign updates (PEM)
};

ServiceHosts readServiceHosts(const QString &inifile);

// The file that `cafile` names: a leading "~/" stands for the user's home folder, so that one
// settings file serves every user of a system-wide install; other relative names are taken from
// `folder`. Empty when `cafile` is.
QString cafilePath(const QString &cafile, const QString &folder);
