#pragma once
// Traditional Chinese kept as printed: the line recogniser, which learnt mostly
// from simplified text, slips into simplified forms on traditional print (羅
// read as 罗, 時 as 时). A page written in traditional characters gets the
// traditional forms back. The characters' forms come from OpenCC's tables.
#include <cstddef>
#include <functional>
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

// A character a second reading of a line supplies: put in before the
// reading's character `at` (its size: at the end), or in place of it.
struct Supplied {
    std::size_t at;
    std::string character;
    bool replaces;
};

// What `other` (a second reading of the line read as `reading`, one code
// point each, with `scores`) supplies that the first reader cannot read:
// Chinese characters for which `readable` is false, where the readings,
// aligned, put nothing against them, or a character the first reader was
// unsure of (scored under 0.9), next to characters both readings agree on;
// nothing when they agree on less than half of `reading`'s Chinese characters.
std::vector<Supplied> suppliedCharacters(const std::vector<std::string> &reading, const std::vector<float> &scores,
                                         const std::vector<std::string> &other,
                                         const std::function<bool(const std::string &)> &readable);

} // namespace localocr
