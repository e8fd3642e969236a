#pragma once
// Which way the screen is taken: Qt's own grab on X11, or the desktop portal where a Wayland
// compositor keeps other programs from reading the screen.

#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

namespace capture {

enum class Backend { X11, Portal };

// What the command line asks: "--capture" starts in the overlay; "--capture=portal" and
// "--capture=x11" do so with that backend forced.
struct StartRequest {
    bool requested = false;
    std::optional<Backend> forced;
};

// The request among the arguments after the program's name. Throws std::invalid_argument for a
// "--capture=" with another value.
StartRequest startRequest(const QStringList &arguments);

// The forced backend when there is one, else the portal in a Wayland session (WAYLAND_DISPLAY set,
// or XDG_SESSION_TYPE "wayland") and X11 otherwise.
Backend chooseBackend(std::optional<Backend> forced, const QProcessEnvironment &environment);

} // namespace capture
