/*
 * Draws random text and numbers from OpenSSL and keeps the access tokens it issues in a map from
 * token to expiry time, so tokens are lost on restart. `issue` builds a token and records its
 * expiry, pruning expired entries first. `valid` looks tokens up under the same mutex, so both may
 * be called from several threads.
 */
#include "service/tokens.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace localocr {

namespace {

void randomBytes(unsigned char *out, std::size_t n)
{
    // RAND_bytes returns 1 only on success, so any other result throws rather than handing out
    // predictable bytes.
    if (RAND_bytes(out, static_cast<int>(n)) != 1)
        throw std::runtime_error("the random generator failed");
}

} // namespace

std::string randomText(std::size_t length)
{
    static constexpr std::string_view alphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        unsigned char b = 0;
        randomBytes(&b, 1);
        // 248 = 4 * 62: rejecting the top keeps every character equally likely.
        if (b < 248) out += alphabet[b % alphabet.size()];
    }
    return out;
}

std::uint64_t randomNumber()
{
    std::uint64_t n = 0;
    randomBytes(reinterpret_cast<unsigned char *>(&n), sizeof n);
    // Positive and at most 19 digits, so any JSON reader keeps it exact in 64 bits.
    return n % 9000000000000000000ULL + 1000000000000000000ULL;
}

TokenStore::TokenStore(std::chrono::seconds lifetime) : lifetime_(lifetime) {}

std::string TokenStore::issue()
{
    // Sixteen random bytes become the 32 lowercase hex digits of the token's second part.
    unsigned char raw[16];
    randomBytes(raw, sizeof raw);
    static constexpr char hex[] = "0123456789abcdef";
    std::string token = "24.";
    for (unsigned char b : raw) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    const auto epoch = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The two trailing numbers are cut to at most 6 and 8 digits.
    token += "." + std::to_string(lifetime_.count()) + "." + std::to_string(epoch) + "."
             + std::to_string(randomNumber() % 1000000) + "-"
             + std::to_string(randomNumber() % 100000000);

    const std::lock_guard lock(mutex_);
    // Expiry runs on the steady clock, so a change of the system clock moves only the epoch
    // written into the token, never its lifetime.
    const auto now = Clock::now();
    // Pruning on each issue keeps dead tokens from piling up.
    std::erase_if(expiry_, [now](const auto &entry) { return entry.second <= now; });
    expiry_[token] = now + lifetime_;
    return token;
}

bool TokenStore::valid(std::string_view token) const
{
    const std::lock_guard lock(mutex_);
    const auto found = expiry_.find(std::string(token));
    // An expired entry not yet pruned still fails here, since the time is checked too.
    return found != expiry_.end() && Clock::now() < found->second;
}

} // namespace localocr
