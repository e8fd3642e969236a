#pragma once
// The desktop's "open" action.

#include <QString>

namespace platform {

// A web address (http or https; one without a scheme counts as http), in the user's browser.
// Anything else is not opened: false.
bool openAddress(const QString &address);
bool startProgram(const QString &program, const QString &workingFolder); // detached

} // namespace platform
