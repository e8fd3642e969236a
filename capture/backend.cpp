/*
 * Reads the capture request from the command line, then picks the screen-taking backend from that
 * request or from the session's environment.
 */
#include "capture/backend.h"

#include <stdexcept>

namespace capture {

StartRequest startRequest(const QStringList &arguments)
{
    StartRequest request;
    const QString option = QStringLiteral("--capture");
    // mid(1) skips the program's name. Every argument is scanned, so with several capture options
    // the last forced value wins, and an unknown value throws at once.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == option) {
            request.requested = true;
        } else if (argument.startsWith(option + u'=')) {
            const QString value = argument.mid(option.size() + 1);
            if (value == QStringLiteral("portal"))
                request.forced = Backend::Portal;
            else if (value == QStringLiteral("x11"))
                request.forced = Backend::X11;
            else
                throw std::invalid_argument("--capture= takes portal or x11, not \"" + value.toStdString() + "\"");
            request.requested = true;
        }
    }
    return request;
}

Backend chooseBackend(std::optional<Backend> forced, const QProcessEnvironment &environment)
{
    // A forced backend wins over the environment, even X11 in a Wayland session.
    if (forced)
        return *forced;
    if (!environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty()
        || environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QStringLiteral("wayland"))
        return Backend::Portal;
    return Backend::X11;
}

} // namespace capture
