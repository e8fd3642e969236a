#pragma once
// What the process knows of itself and of the user's folders.

#include <QString>

namespace platform {

QString executablePath();   // full path of the running executable
QString commandLine();      // the program path and all arguments joined by single blanks
QString roamingAppDataFolder(); // $XDG_CONFIG_HOME, else $HOME/.config (no trailing "/")

} // namespace platform
