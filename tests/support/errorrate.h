#pragma once
// Character error rate of recognised text, for the tests of the engines and of the whole program.

#include <QString>

#include <string>

namespace testsupport {

// Edit distance over code points divided by the length of the expected text, both taken without
// blanks and line breaks: the engines' spacing in aligned columns is layout, not content. 0 when
// nothing is expected.
double characterErrorRate(const QString &got, const QString &expected);
// The same for UTF-8 text.
double characterErrorRate(const std::string &got, const std::string &expected);

} // namespace testsupport
