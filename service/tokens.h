#pragma once
// Random secrets and the access tokens handed out while the service runs.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace localocr {

// `length` characters from [0-9a-zA-Z], drawn from OpenSSL's generator.
std::string randomText(std::size_t length);

// Random digits, for the numeric parts of tokens and log ids.
std::uint64_t randomNumber();

// Access tokens issued by the token endpoint, kept in memory only.
class TokenStore {
public:
    using Clock = std::chrono::steady_clock;

    explicit TokenStore(std::chrono::seconds lifetime);

    // A fresh token in the cloud's shape "24.<hex>.<lifetime>.<epoch>.<n>-<n>".
    std::string issue();
    bool valid(std::string_view token) const;

private:
    std::chrono::seconds lifetime_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> expiry_;
};

} // namespace localocr
