/*
 * Stores and reads named strings in the per-user QSettings record, each call opening its own
 * QSettings.
 */
#include "platform/registry.h"

#include <QSettings>

namespace platform {

void writeUserRecord(const QString &organisation, const QString &application,
                     const QList<QPair<QString, QString>> &values)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    if (!settings.isWritable())
        return;
    for (const auto &[name, value] : values) {
        settings.setValue(name, value);
        // Syncing after each value stops the loop at the first failure, leaving earlier values
        // written and later ones untried.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return;
    }
}

QString readUserRecord(const QString &organisation, const QString &application, const QString &name)
{
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, organisation, application);
    return settings.value(name).toString();
}

} // namespace platform
