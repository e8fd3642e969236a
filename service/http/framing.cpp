/*
 * Judges a request head's body framing before any body is read, returning the first reason found
 * or an empty string when sound. Checks run in order: both headers at once, then the transfer
 * codings, then each Content-Length, then a body on a method that reads none.
 */
#include "service/http/framing.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace localocr {

namespace {

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x))
                         == std::tolower(static_cast<unsigned char>(y));
              });
}

} // namespace

std::string framingError(const BodyFraming &framing)
{
    const auto &lengths = framing.contentLengths;
    const auto &codings = framing.transferEncodings;
    if (!lengths.empty() && !codings.empty()) return "both Content-Length and Transfer-Encoding";
    if (codings.size() > 1 || (codings.size() == 1 && !iequals(codings.front(), "chunked")))
        return "a transfer coding other than chunked";
    for (const std::string &value : lengths) {
        // At most 18 digits keeps the value within a signed 64-bit integer; a sign, a blank or an
        // empty value is malformed.
        if (value.empty() || value.size() > 18
            || value.find_first_not_of("0123456789") != std::string::npos)
            return "a malformed Content-Length";
        // Compared as text, so "7" and "07" count as differing.
        if (value != lengths.front()) return "differing Content-Length values";
    }
    // The library reads bodies only for these methods; another method's body
    // would be read as the next request.
    static constexpr std::string_view withBody[] = {"POST", "PUT", "PATCH", "DELETE", "PRI"};
    // Any chunked coding counts as a body, while a length made only of zeros, such as "000", does
    // not.
    const bool hasBody = !codings.empty()
                         || (!lengths.empty()
                             && lengths.front().find_first_not_of('0') != std::string::npos);
    if (hasBody
        && std::find(std::begin(withBody), std::end(withBody), framing.method) == std::end(withBody))
        return "a body on a request that takes none";
    return {};
}

} // namespace localocr
