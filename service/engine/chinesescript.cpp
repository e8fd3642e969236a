#include "service/engine/chinesescript.h"

#include "service/engine/alignment.h"
#include "service/engine/cjktext.h"

#include <opencc.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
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

// Chinese characters proper (the unified ideographs and their extensions),
// not punctuation or kana.
bool isIdeograph(std::string_view c)
{
    std::size_t length = 0;
    const char32_t code = decodeAt(c, 0, length);
    return (code >= 0x3400 && code <= 0x9FFF) || (code >= 0xF900 && code <= 0xFAFF) || code >= 0x20000;
}

} // namespace

bool writtenTraditional(const std::vector<std::string> &lines)
{
    std::size_t traditional = 0, simplified = 0;
    for (const std::string &line : lines) {
        const auto chars = codePoints(line);
        // Each line converted whole, compared character by character (one
        // at a time where a conversion changed the count).
        const std::string simplifiedLine = toSimplified()(line), traditionalLine = toTraditionalForms()(line);
        const auto asSimplified = codePoints(simplifiedLine), asTraditional = codePoints(traditionalLine);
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
    if (codePoints(whole).size() == codePoints(text).size()) return whole;
    std::string out;
    for (const std::string_view c : codePoints(text)) out += toTraditionalForms()(c);
    return out;
}

std::vector<Supplied> suppliedCharacters(const std::vector<std::string> &reading, const std::vector<float> &scores,
                                         const std::vector<std::string> &other,
                                         const std::function<bool(const std::string &)> &readable)
{
    constexpr float kUnsure = 0.9f;
    constexpr float kAgreement = 0.5f; // of the first reading's Chinese characters
    constexpr std::size_t kLongest = 2000; // characters: far longer than any real line
    // The Chinese characters of both readings only: what else the second
    // holds (stray marks Tesseract reads beside Chinese) aligns with nothing,
    // and the first's marks, against nothing, let a missing character pair
    // off with its neighbour instead.
    std::vector<std::string> theirs, ours;
    std::vector<bool> afterMark; // whether the second reading sets a mark before each of theirs
    bool marked = false;
    for (const std::string &c : other) {
        if (isIdeograph(c)) {
            theirs.push_back(c);
            afterMark.push_back(marked);
            marked = false;
        } else if (c != " ") {
            marked = true;
        }
    }
    std::vector<std::size_t> place; // of each of ours in `reading`
    for (std::size_t i = 0; i < reading.size(); ++i)
        if (isIdeograph(reading[i])) {
            ours.push_back(reading[i]);
            place.push_back(i);
        }
    if (ours.empty() || reading.size() > kLongest || theirs.size() > kLongest) return {};
    enum class Step { Same, Changed, OnlyOurs, OnlyTheirs };
    struct Pair {
        Step step;
        std::size_t i, j; // ours[i] and/or theirs[j]
    };
    std::vector<Pair> path;
    for (const AlignedStep &s : alignment(ours, theirs)) {
        Step step = Step::OnlyOurs;
        if (!s.inA) step = Step::OnlyTheirs;
        else if (s.inB) step = ours[s.i] == theirs[s.j] ? Step::Same : Step::Changed;
        path.push_back({step, s.i, s.j});
    }
    // A second reading that agrees on too little is no guide.
    const auto agreed = std::count_if(path.begin(), path.end(), [](const Pair &p) { return p.step == Step::Same; });
    if (static_cast<float>(agreed) < kAgreement * static_cast<float>(ours.size())) return {};

    std::vector<Supplied> out;
    for (std::size_t k = 0; k < path.size(); ++k) {
        const Pair &p = path[k];
        if (p.step != Step::OnlyTheirs && p.step != Step::Changed) continue;
        const std::string &theirsHere = theirs[p.j];
        if (readable(theirsHere)) continue;
        if (p.step == Step::Changed && (place[p.i] >= scores.size() || scores[place[p.i]] >= kUnsure)) continue;
        // Anchored: the readings agree on a character beside it, past any
        // run of characters supplied with it.
        std::size_t before = k, after = k;
        while (before > 0 && path[before - 1].step == Step::OnlyTheirs) --before;
        while (after + 1 < path.size() && path[after + 1].step == Step::OnlyTheirs) ++after;
        const bool anchored = (before > 0 && path[before - 1].step == Step::Same)
                              || (after + 1 < path.size() && path[after + 1].step == Step::Same);
        // Characters put in go straight after the one before them ("以驅馳。"),
        // or past the marks there when the second reading sets one before them.
        std::size_t at = p.i < place.size() ? place[p.i] : reading.size();
        if (p.step == Step::OnlyTheirs && p.i > 0 && !afterMark[path[before].j]) at = place[p.i - 1] + 1;
        if (anchored) out.push_back({at, theirsHere, p.step == Step::Changed});
    }
    return out;
}

} // namespace localocr
