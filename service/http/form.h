#pragma once
// Decoding of what clients send: percent-encoded form bodies and Base64.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace localocr {

// Percent-decodes form or query text; '+' stands for a blank as in HTML forms.
// Empty when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view text);

// Splits an application/x-www-form-urlencoded body into decoded fields (the
// first of repeated names wins). Empty when any part cannot be decoded.
std::optional<std::map<std::string, std::string>> parseForm(std::string_view body);

// Strict standard Base64 (no blanks, no line breaks, '=' only as padding).
std::optional<std::string> decodeBase64(std::string_view text);

} // namespace localocr
