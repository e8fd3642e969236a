#pragma once
// Random secrets and the access tokens handed out by the token endpoint.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace localocr {

// `length` characters from [0-9a-zA-Z], drawn from OpenSSL's generator.
std::string randomText(std::size_t length);

// Random digits, for the numeric parts of tokens and log ids.
std::uint64_t randomNumber();

// `n` bytes from OpenSSL's generator.
std::string randomBytes(std::size_t n);

enum class TokenCheck { Valid, Invalid, Expired };

// Access tokens that carry their own issue time and lifetime and are signed
// with HMAC-SHA256 under a key kept in the state folder, so they stay valid
// across restarts without any store of issued tokens.
class TokenSigner {
public:
    TokenSigner(std::string key, std::int64_t lifetimeSeconds);

    std::int64_t lifetime() const { return lifetime_; }

    // A fresh token in the cloud's shape "24.<hex>.<lifetime>.<epoch>.<n>-<n>",
    // where <hex> is the signature over everything after it.
    std::string issue(std::int64_t now) const;
    // Another key, any change, or anything not in that shape is Invalid; a
    // well-signed token whose lifetime has run out at `now` is Expired.
    TokenCheck check(std::string_view token, std::int64_t now) const;

private:
    std::string sign(std::string_view claims) const;

    std::string key_;
    std::int64_t lifetime_;
};

// Seconds since the epoch, as tokens count them.
std::int64_t unixNow();

} // namespace localocr
