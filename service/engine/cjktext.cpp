/*
 * Cleans recognised text into lines. cleanLines splits the text on newlines, trims blanks from
 * each line and passes it to joinCjk, which drops runs of spaces or tabs that lie between two CJK
 * code points. decodeAt is the one UTF-8 decoder behind lastCodePoint, joinCjk and codePoints. It
 * never reads past the text and returns each malformed byte as a one-byte code point.
 */
#include "service/engine/cjktext.h"

namespace localocr {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

char32_t decodeAt(std::string_view text, size_t i, size_t &length)
{
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte alone chooses the length: 0xE4 gives 3, while a stray continuation byte such
    // as 0x80 is below 0xC0 and counts as 1.
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 || i + n > text.size()) {
        length = 1;
        return b;
    }
    // The mask keeps the lead byte's payload bits; for n = 3 it is 0x3F >> 2 = 0x0F, so 0xE4
    // contributes 4.
    char32_t c = b & (0x3F >> (n - 1));
    for (size_t k = 1; k < n; ++k) {
        const auto cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xC0) != 0x80) {
            length = 1;
            return b;
        }
        c = (c << 6) | (cont & 0x3F);
    }
    length = n;
    return c;
}

namespace {

// The code point that ends just before position `end`, or 0.
char32_t lastCodePoint(std::string_view text, size_t end)
{
    if (end == 0) return 0;
    // Steps back over at most three continuation bytes toward a lead byte. If the sequence found
    // there does not end exactly at end, 0 is returned, which isCjk rejects.
    size_t start = end - 1;
    while (start > 0 && end - start < 4
           && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
    size_t length = 0;
    const char32_t c = decodeAt(text, start, length);
    return start + length == end ? c : 0;
}

} // namespace

bool isCjk(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF)     // radicals
           || (c >= 0x3000 && c <= 0x30FF)  // CJK punctuation, kana
           || (c >= 0x3100 && c <= 0x31FF)  // bopomofo, strokes
           || (c >= 0x3400 && c <= 0x4DBF)  // extension A
           || (c >= 0x4E00 && c <= 0x9FFF)  // unified ideographs
           || (c >= 0xF900 && c <= 0xFAFF)  // compatibility ideographs
           || (c >= 0xFE30 && c <= 0xFE4F)  // compatibility forms
           || (c >= 0xFF00 && c <= 0xFFEF)  // full-width forms
           || (c >= 0x20000 && c <= 0x3FFFF);
}

std::string joinCjk(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            size_t end = i;
            while (end < line.size() && (line[end] == ' ' || line[end] == '\t')) ++end;
            size_t length = 0;
            // Checks out rather than line, so the character before the run is the last one kept;
            // "中 文" loses its space while "中 a" keeps it.
            const bool cjkBefore = isCjk(lastCodePoint(out, out.size()));
            const bool cjkAfter = end < line.size() && isCjk(decodeAt(line, end, length));
            if (!(cjkBefore && cjkAfter)) out.append(line.substr(i, end - i));
            i = end;
        } else {
            out += line[i++];
        }
    }
    return out;
}

std::vector<std::string_view> codePoints(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        decodeAt(text, i, length);
        out.push_back(text.substr(i, length));
    }
    return out;
}

std::vector<std::string> cleanLines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without a newline the remainder is the last line and the loop ends; a trailing newline
        // leaves an empty view, so no empty line is added.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (!line.empty()) lines.push_back(joinCjk(line));
    }
    return lines;
}

} // namespace localocr
