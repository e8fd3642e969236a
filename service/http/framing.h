#pragma once
// The body framing of a request head, judged before any body is read.
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

// What of a request head decides where its body ends.
struct BodyFraming {
    std::string_view method;
    std::vector<std::string> contentLengths;    // every Content-Length value, in order
    std::vector<std::string> transferEncodings; // every Transfer-Encoding value, in order
};

// Why a request's body framing is ambiguous, as in request smuggling: both
// Content-Length and Transfer-Encoding, differing or malformed Content-Length
// values, a transfer coding other than chunked, or a body on a method whose
// body is never read (GET, HEAD, ...). Empty when it is sound.
std::string framingError(const BodyFraming &framing);

} // namespace localocr
