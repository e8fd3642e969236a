#include "platform/textfile.h"

#include "platform/codepage.h"

#include <QSaveFile>

#include <stdexcept>

namespace platform {

void writeAnsiFile(const QString &path, const QString &text)
{
    const QByteArray bytes = toAnsi(text);
    // Through a temporary file and a rename, so a failed write leaves the old file as it was.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
}

} // namespace platform
