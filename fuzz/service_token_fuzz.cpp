// The local service's check of an access token from a request line.

#include "fuzz/require.h"
#include "service/state/tokens.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const localocr::TokenSigner signer("fuzzing key", 3600);
    constexpr std::int64_t now = 1700000000;
    const std::string_view input(reinterpret_cast<const char *>(data), size);

    // No input forges a signature under a key it never saw.
    fuzz::require(signer.check(input, now) == localocr::TokenCheck::Invalid);

    // A genuine token with the input's edits (pairs of position and byte) applied: any change
    // makes it invalid; unchanged it is good until its lifetime ends.
    const std::string issued = signer.issue(now);
    std::string edited = issued;
    for (size_t i = 0; i + 1 < input.size(); i += 2)
        edited[size_t(uint8_t(input[i])) % edited.size()] = input[i + 1];
    if (input.size() % 2 == 1)
        edited.resize(size_t(uint8_t(input.back())) % (edited.size() + 1));
    if (edited == issued) {
        fuzz::require(signer.check(edited, now + 3599) == localocr::TokenCheck::Valid);
        fuzz::require(signer.check(edited, now + 3600) == localocr::TokenCheck::Expired);
    } else {
        fuzz::require(signer.check(edited, now) == localocr::TokenCheck::Invalid);
    }
    return 0;
}
