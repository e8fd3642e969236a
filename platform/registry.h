#pragma once
// The per-user record store: QSettings in the platform's native format (a file under the user's
// config folder on Linux).

#include <QList>
#include <QPair>
#include <QString>

namespace platform {

// Writes the values in order under organisation/application; stops silently at the first failure.
void writeUserRecord(const QString &organisation, const QString &application,
                     const QList<QPair<QString, QString>> &values);
QString readUserRecord(const QString &organisation, const QString &application, const QString &name);

} // namespace platform
