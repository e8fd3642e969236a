#pragma once
// The clean-up of recognised lines: UTF-8 code points, CJK runs, blanks.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

// Decodes one UTF-8 sequence at text[i] and sets `length` to its bytes;
// malformed bytes come back as themselves with length 1, which never counts as
// CJK.
char32_t decodeAt(std::string_view text, size_t i, size_t &length);

// The code points of `text`, each as its UTF-8 bytes (a malformed byte as
// one of its own).
std::vector<std::string_view> codePoints(std::string_view text);

// True for code points of CJK scripts, CJK punctuation and full-width forms.
bool isCjk(char32_t c);

// Removes blanks that stand between two CJK characters: the engine puts one
// between every pair of Chinese characters, which no reader expects.
std::string joinCjk(std::string_view line);

// Splits recognised text into lines, trims each, joins CJK runs and drops
// empty lines.
std::vector<std::string> cleanLines(std::string_view text);

} // namespace localocr
