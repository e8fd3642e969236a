#pragma once
// The desktop's "open" action.

#include <QString>

namespace platform {

void openAddress(const QString &address); // a web address, in the user's browser
bool startProgram(const QString &program, const QString &workingFolder); // detached

} // namespace platform
