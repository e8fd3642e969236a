#pragma once
// Traditional Chinese kept as printed: the line recogniser, which learnt mostly
// from simplified text, slips into simplified forms on traditional print (羅
// read as 罗, 時 as 时). A page written in traditional characters gets the
// traditional forms back. The characters' forms come from OpenCC's tables.
#include <string>
#include <vector>

namespace localocr {

// Whether `lines` are written in traditional characters: of the characters
// whose forms differ between the two scripts, at least a third are
// traditional ones (a simplified page reads with next to none, a traditional
// one with a few simplified slips).
bool writtenTraditional(const std::vector<std::string> &lines);

// `text` with its simplified characters in their traditional forms, character
// for character (as many code points as before: each keeps its place and
// score).
std::string toTraditional(const std::string &text);

} // namespace localocr
