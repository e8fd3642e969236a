#include "service/engine/chinesescript.h"

#include "service/engine/cjktext.h"

#include <opencc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace localocr {

namespace {

// At least this many characters tell the scripts apart before a page counts
// as traditional: one misread character is no evidence.
constexpr std::size_t kTraditionalFrom = 2;

// One of OpenCC's conversions, loaded once; none when its tables are missing,
// and then no text is converted.
class Conversion {
public:
    explicit Conversion(const char *config) : handle_(opencc_open(config)) {}
    ~Conversion()
    {
        if (loaded()) opencc_close(handle_);
    }
    Conversion(const Conversion &) = delete;
    Conversion &operator=(const Conversion &) = delete;

    bool loaded() const { return handle_ != reinterpret_cast<opencc_t>(static_cast<std::intptr_t>(-1)); }

    std::string operator()(std::string_view text) const
    {
        if (!loaded() || text.empty()) return std::string(text);
        const std::unique_ptr<char, void (*)(char *)> out(opencc_convert_utf8(handle_, text.data(), text.size()),
                                                          opencc_convert_utf8_free);
        return out ? std::string(out.get()) : std::string(text);
    }

private:
    opencc_t handle_;
};

const Conversion &toSimplified()
{
    static const Conversion conversion("t2s.json");
    return conversion;
}

const Conversion &toTraditionalForms()
{
    static const Conversion conversion("s2t.json");
    return conversion;
}

// The code points of `text`, each as its UTF-8 bytes.
std::vector<std::string_view> characters(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        decodeAt(text, i, length);
        out.push_back(text.substr(i, length));
    }
    return out;
}

} // namespace

bool writtenTraditional(const std::vector<std::string> &lines)
{
    std::size_t traditional = 0, simplified = 0;
    for (const std::string &line : lines) {
        const auto chars = characters(line);
        // Each line converted whole, compared character by character (one
        // at a time where a conversion changed the count).
        const std::string simplifiedLine = toSimplified()(line), traditionalLine = toTraditionalForms()(line);
        const auto asSimplified = characters(simplifiedLine), asTraditional = characters(traditionalLine);
        const auto changes = [&](const Conversion &conversion, const auto &converted, std::size_t i) {
            return converted.size() == chars.size() ? converted[i] != chars[i] : conversion(chars[i]) != chars[i];
        };
        for (std::size_t i = 0; i < chars.size(); ++i) {
            std::size_t length = 0;
            if (!isCjk(decodeAt(chars[i], 0, length))) continue;
            if (changes(toSimplified(), asSimplified, i)) ++traditional;
            else if (changes(toTraditionalForms(), asTraditional, i)) ++simplified;
        }
    }
    return traditional >= kTraditionalFrom && 3 * traditional >= traditional + simplified;
}

std::string toTraditional(const std::string &text)
{
    // Whole, so that phrases choose among a character's forms (发 as 發 or
    // 髮); one at a time where that changed the count of characters.
    std::string whole = toTraditionalForms()(text);
    if (characters(whole).size() == characters(text).size()) return whole;
    std::string out;
    for (const std::string_view c : characters(text)) out += toTraditionalForms()(c);
    return out;
}

} // namespace localocr
