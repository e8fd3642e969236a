#pragma once
// What a test needs to post pictures to localocr as the desktop program does
// and to judge the text that comes back.
#include <QChar>
#include <QList>
#include <QString>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace localocrtest {

inline std::string base64(std::string_view bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                  reinterpret_cast<const unsigned char *>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The upload body exactly as the desktop program builds it: letters and
// digits stay, everything else becomes %XX.
inline std::string imageForm(std::string_view bytes)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "image=";
    for (unsigned char c : base64(bytes)) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Character error rate: edit distance over code points divided by the
// length of the expected text, both taken without blanks and line breaks
// (the receipt's column spacing is layout, not content).
inline double characterErrorRate(const std::string &got, const std::string &expected)
{
    const auto points = [](const std::string &text) {
        std::u32string out;
        for (char32_t c : QString::fromUtf8(text).toUcs4())
            if (!QChar::isSpace(c)) out += c;
        return out;
    };
    const std::u32string a = points(got), b = points(expected);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return b.empty() ? 0.0 : static_cast<double>(row[b.size()]) / static_cast<double>(b.size());
}

inline std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace localocrtest
