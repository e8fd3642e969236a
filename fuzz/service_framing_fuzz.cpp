// The local service's judgement of a request head's body framing: the head is
// split into its method and header lines as a server would, and the verdict
// must refuse exactly the framings two parsers could read differently.

#include "fuzz/require.h"
#include "service/http/framing.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 within the range std::tolower accepts.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view head(reinterpret_cast<const char *>(data), size);
    localocr::BodyFraming framing;
    std::size_t at = 0;
    bool first = true;
    // Using <= lets the piece after the last line feed run too, even when it is empty; at then
    // reaches size+1 and ends the loop.
    while (at <= head.size()) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        if (first) {
            // The method is the request line up to its first space, or the whole line when there
            // is none.
            framing.method = line.substr(0, line.find(' '));
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        // A line without a colon is not a header and is skipped, as a server would.
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(line.substr(0, colon));
        const std::string value(trimmed(line.substr(colon + 1)));
        if (name == "content-length") framing.contentLengths.push_back(value);
        if (name == "transfer-encoding") framing.transferEncodings.push_back(value);
    }

    const std::string error = localocr::framingError(framing);

    // The same verdict reached another way.
    const auto &lengths = framing.contentLengths;
    const auto &codings = framing.transferEncodings;
    // Each Content-Length must be 1 to 18 digits; 18 digits stay below 2^64, so the stoull below
    // never overflows.
    const bool wellFormed = std::all_of(lengths.begin(), lengths.end(), [](const std::string &v) {
        return !v.empty() && v.size() <= 18
               && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    // Lengths agree when their texts are equal: "5" twice agrees, but "5" and "05" differ.
    const bool agree = std::set<std::string>(lengths.begin(), lengths.end()).size() <= 1;
    const bool chunkedOnly = codings.empty() || (codings.size() == 1 && lower(codings[0]) == "chunked");
    // There is a body when any transfer coding is given or the first length is above zero;
    // "Content-Length: 0" on a GET is therefore sound.
    const bool body = !codings.empty()
                      || (wellFormed && !lengths.empty() && std::stoull(lengths[0]) > 0);
    static const std::set<std::string_view> takesBody = {"POST", "PUT", "PATCH", "DELETE", "PRI"};
    const bool sound = (lengths.empty() || codings.empty()) && chunkedOnly && wellFormed && agree
                       && (!body || takesBody.count(framing.method) > 0);
    fuzz::require(error.empty() == sound);
    static const std::set<std::string> reasons = {
        "", "both Content-Length and Transfer-Encoding", "a transfer coding other than chunked",
        "a malformed Content-Length", "differing Content-Length values",
        "a body on a request that takes none"};
    // The error text must be empty or one of the known reasons.
    fuzz::require(reasons.count(error) == 1);
    return 0;
}
