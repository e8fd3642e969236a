#pragma once
// Text handling for the local OCR service: form bodies, Base64, and the
// clean-up of recognised lines.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

// Percent-decodes form or query text; '+' stands for a blank as in HTML forms.
// Empty when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Splits an application/x-www-form-urlencoded body into decoded fields (the
// first of repeated names wins). Empty when any part cannot be decoded.
std::optional<std::map<std::string, std::string>> parseForm(std::string_view body);

// Strict standard Base64 (no blanks, no line breaks, '=' only as padding).
std::optional<std::string> decodeBase64(std::string_view text);

// Decodes one UTF-8 sequence at text[i] and sets `length` to its bytes;
// malformed bytes come back as themselves with length 1, which never counts as
// CJK.
char32_t decodeAt(std::string_view text, size_t i, size_t &length);

// True for code points of CJK scripts, CJK punctuation and full-width forms.
bool isCjk(char32_t c);

// Removes blanks that stand between two CJK characters: the engine puts one
// between every pair of Chinese characters, which no reader expects.
std::string joinCjk(std::string_view line);

// Splits recognised text into lines, trims each, joins CJK runs and drops
// empty lines.
std::vector<std::string> cleanLines(std::string_view text);

} // namespace localocr
