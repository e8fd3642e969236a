/*
 * Supplies random values from OpenSSL's generator and signs and checks access tokens with
 * HMAC-SHA256. A token is the prefix, 64 lowercase hex digits of the HMAC, a dot, and the claims
 * "lifetime.issued.a-b" in decimal. issue and check both take the current time from the caller, as
 * unixNow gives it. check rejects a bad shape first, then a bad signature, and only then judges
 * expiry.
 */
#include "service/state/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <chrono>
#include <stdexcept>

namespace localocr {

namespace {

constexpr std::string_view kPrefix = "24.";
// HMAC-SHA256 gives 32 bytes, each written as two hex digits.
constexpr std::size_t kSignatureHex = 64;

void fillRandom(unsigned char *out, std::size_t n)
{
    if (RAND_bytes(out, static_cast<int>(n)) != 1)
        throw std::runtime_error("the random generator failed");
}

// A run of 1 to `maxDigits` decimal digits ending at `stop` (or the end);
// moves `text` past it and the stop character.
bool takeNumber(std::string_view &text, std::size_t maxDigits, char stop, std::int64_t &value)
{
    // A stop of 0 reads to the end. With text "3600.1000.7-9", maxDigits 10 and stop '.', end is
    // 4, value 3600 and text becomes "1000.7-9"; an empty run or one longer than maxDigits fails.
    const std::size_t end = stop ? text.find(stop) : text.size();
    if (end == std::string_view::npos || end == 0 || end > maxDigits) return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
    // The whole run must be the number; any other character in it fails.
    if (ec != std::errc() || ptr != text.data() + end) return false;
    text.remove_prefix(stop ? end + 1 : end);
    return true;
}

} // namespace

std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    fillRandom(reinterpret_cast<unsigned char *>(out.data()), n);
    return out;
}

std::string randomText(std::size_t length)
{
    static constexpr std::string_view alphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    out.reserve(length);
    // A byte of 65 gives alphabet[3], '3'; a byte of 250 is drawn again.
    while (out.size() < length) {
        unsigned char b = 0;
        fillRandom(&b, 1);
        // 248 = 4 * 62: rejecting the top keeps every character equally likely.
        if (b < 248) out += alphabet[b % alphabet.size()];
    }
    return out;
}

// A remainder below 9 * 10^18 plus 10^18 lies from 1000000000000000000 to 9999999999999999999,
// always 19 digits.
std::uint64_t randomNumber()
{
    std::uint64_t n = 0;
    fillRandom(reinterpret_cast<unsigned char *>(&n), sizeof n);
    // Positive and at most 19 digits, so any JSON reader keeps it exact in 64 bits.
    return n % 9000000000000000000ULL + 1000000000000000000ULL;
}

std::int64_t unixNow()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TokenSigner::TokenSigner(std::string key, std::int64_t lifetimeSeconds)
    : key_(std::move(key)), lifetime_(lifetimeSeconds)
{
}

std::string TokenSigner::sign(std::string_view claims) const
{
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
              reinterpret_cast<const unsigned char *>(claims.data()), claims.size(), mac, &length))
        throw std::runtime_error("HMAC-SHA256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, in lowercase, the form check compares against.
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 15];
    }
    return out;
}

std::string TokenSigner::issue(std::int64_t now) const
{
    // Parts are not zero padded: lifetime 3600, now 1000 and draws 42 and 7 give "3600.1000.42-7",
    // and the random parts stay within the 6 and 8 digits check allows.
    const std::string claims = std::to_string(lifetime_) + "." + std::to_string(now) + "."
                               + std::to_string(randomNumber() % 1000000) + "-"
                               + std::to_string(randomNumber() % 100000000);
    return std::string(kPrefix) + sign(claims) + "." + claims;
}

TokenCheck TokenSigner::check(std::string_view token, std::int64_t now) const
{
    // The shortest token passing this is the prefix, 64 hex digits and the dot with empty claims,
    // which the number parsing then rejects.
    if (!token.starts_with(kPrefix) || token.size() < kPrefix.size() + kSignatureHex + 1
        || token[kPrefix.size() + kSignatureHex] != '.')
        return TokenCheck::Invalid;
    const std::string_view signature = token.substr(kPrefix.size(), kSignatureHex);
    const std::string_view claims = token.substr(kPrefix.size() + kSignatureHex + 1);

    std::string_view rest = claims;
    std::int64_t lifetime = 0, issued = 0, a = 0, b = 0;
    // The claims are parsed before any HMAC is computed, so a malformed token costs no HMAC.
    if (!takeNumber(rest, 10, '.', lifetime) || !takeNumber(rest, 12, '.', issued)
        || !takeNumber(rest, 6, '-', a) || !takeNumber(rest, 8, 0, b) || !rest.empty())
        return TokenCheck::Invalid;

    // Compared in constant time, so the answer's timing tells nothing about
    // how much of a forged signature was right.
    const std::string expected = sign(claims);
    if (CRYPTO_memcmp(expected.data(), signature.data(), kSignatureHex) != 0)
        return TokenCheck::Invalid;
    // Expiry is exclusive: issued 1000 with lifetime 3600 is valid through now 4599 and expired
    // from 4600.
    return now < issued + lifetime ? TokenCheck::Valid : TokenCheck::Expired;
}

} // namespace localocr
