/*
 * Makes request text printable for the log and cuts the query from targets.
 */
#include "service/http/requestlog.h"

namespace localocr {

std::string loggable(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Space and DEL are escaped too: a newline becomes \x0a.
        if (byte > 0x20 && byte < 0x7f && byte != '\\') {
            out += c;
        } else {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

std::string_view targetPath(std::string_view target)
{
    // With no '?', find gives npos and substr keeps the whole target.
    return target.substr(0, target.find('?'));
}

} // namespace localocr
