#include "runs/panetext.h"

namespace runs {

QString lineAddition(bool atLineStart, const QString &line)
{
    return atLineStart ? line + QStringLiteral("\r\n") : QStringLiteral("\r\n") + line;
}

QString separatorLine(qint32 count)
{
    return QStringLiteral("----------") + QString::number(count);
}

} // namespace runs
