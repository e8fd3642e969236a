#include "service/engine/latintext.h"

#include "service/engine/alignment.h"
#include "service/engine/cjktext.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace localocr {

namespace {

bool isAscii(char c)
{
    return static_cast<unsigned char>(c) < 0x80;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

struct Fold {
    std::string_view fullWidth;
    char ascii;
    bool blankAfter;
};

constexpr std::array<Fold, 8> kFolds = {{
    {"\xEF\xBC\x8C", ',', true},  // ，
    {"\xE3\x80\x82", '.', false}, // 。
    {"\xEF\xBC\x9A", ':', true},  // ：
    {"\xEF\xBC\x9B", ';', true},  // ；
    {"\xEF\xBC\x81", '!', true},  // ！
    {"\xEF\xBC\x9F", '?', true},  // ？
    {"\xEF\xBC\x88", '(', false}, // （
    {"\xEF\xBC\x89", ')', false}, // ）
}};

bool isFoldable(std::string_view character)
{
    return std::any_of(kFolds.begin(), kFolds.end(),
                       [&](const Fold &f) { return f.fullWidth == character; });
}

// A run of digits and marks with this many digits may be numbers set apart.
constexpr std::size_t kNumbersApart = 2;

// The full-width form of a mark the recogniser read as ASCII punctuation
// between Chinese characters ("之后,楚" is "之后，楚"); anything else as it is.
std::string widened(char32_t c)
{
    const auto fold = std::find_if(kFolds.begin(), kFolds.end(),
                                   [&](const Fold &f) { return f.ascii == static_cast<char>(c) && f.blankAfter; });
    return fold == kFolds.end() ? std::string(1, static_cast<char>(c)) : std::string(fold->fullWidth);
}

bool isLetter(char32_t c)
{
    return c < 0x80 && std::isalpha(static_cast<int>(c));
}

// Ideographs, as opposed to CJK punctuation and full-width forms.
bool isIdeograph(char32_t c)
{
    return isCjk(c) && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFF00 && c <= 0xFFEF);
}

} // namespace

std::string foldFullWidthPunctuation(std::string_view line)
{
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const Fold *fold = nullptr;
        for (const Fold &f : kFolds)
            if (line.substr(i, f.fullWidth.size()) == f.fullWidth) fold = &f;
        if (!fold) {
            out += line[i++];
            continue;
        }
        const std::size_t after = i + fold->fullWidth.size();
        std::size_t before = out.size();
        while (before > 0 && isBlank(out[before - 1])) --before;
        std::size_t next = after;
        while (next < line.size() && isBlank(line[next])) ++next;
        const bool latinBefore = before > 0 && isAscii(out[before - 1]);
        const bool latinAfter = next == line.size() || isAscii(line[next]);
        if (!latinBefore || !latinAfter) {
            out.append(line.substr(i, after - i));
        } else {
            // A blank after it before a word, or before a number that follows
            // a word ("Deadline: 3"), but not inside a number ("12:30").
            const auto next = static_cast<unsigned char>(after < line.size() ? line[after] : ' ');
            const bool afterWord = std::isalpha(static_cast<unsigned char>(out[before - 1]));
            out += fold->ascii;
            if (fold->blankAfter && (std::isalpha(next) || (std::isdigit(next) && afterWord)))
                out += ' ';
        }
        i = after;
    }
    return out;
}

std::string numberBreaks(const std::string &run, const std::string &spaced)
{
    const auto inside = [](char c) { return std::string_view(".:-/,").find(c) != std::string_view::npos; };
    std::string out;
    for (std::size_t i = 0, j = 0; i < spaced.size(); ++i) {
        if (j < run.size() && spaced[i] == run[j])
            out += run[j++];
        else if (spaced[i] == ' ' && !out.empty() && !inside(out.back()) && j < run.size() && !inside(run[j]))
            out += ' ';
    }
    return out;
}

std::string withWordBreaks(std::string_view ours, std::string_view theirs)
{
    std::string a, b;
    std::vector<bool> breakBefore; // per character of b
    for (const char c : ours)
        if (!isBlank(c)) a += c;
    bool blank = false;
    for (const char c : theirs) {
        if (isBlank(c)) {
            blank = !b.empty();
            continue;
        }
        b += c;
        breakBefore.push_back(blank);
        blank = false;
    }
    // A line far longer than any real one is left alone rather than aligned,
    // and so is one whose other reading has no break at all while ours has.
    const bool oursBreaks = a.size() < ours.size();
    const bool theirsBreak = std::find(breakBefore.begin(), breakBefore.end(), true) != breakBefore.end();
    if (a.empty() || b.empty() || a.size() > 2000 || b.size() > 2000 || (oursBreaks && !theirsBreak))
        return std::string(ours);

    const std::size_t n = a.size();
    const std::vector<AlignedStep> steps = alignment(a, b);
    const auto edits = std::count_if(steps.begin(), steps.end(), [&](const AlignedStep &s) {
        return !(s.inA && s.inB && a[s.i] == b[s.j]);
    });
    if (4 * static_cast<std::size_t>(edits) > std::max(n, b.size())) return std::string(ours);

    // Each of our characters gets the position in b it lines up with: the one
    // matched or replaced, or, for a character theirs lacks, the one before.
    std::vector<std::size_t> at(n + 1, 0); // 1-based positions in b; at[0] = 0
    for (const AlignedStep &s : steps)
        if (s.inA) at[s.i + 1] = s.inB ? s.j + 1 : s.j;
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) {
        bool gap = false;
        for (std::size_t k = at[i - 1] + 1; k <= at[i]; ++k) gap = gap || breakBefore[k - 1];
        if (gap && i > 1) out += ' ';
        out += a[i - 1];
    }
    return out;
}

std::optional<std::string> wordBreaksFromGaps(std::string_view run, const std::vector<ColumnSpan> &spans,
                                              const InkProfile &ink)
{
    const int columns = static_cast<int>(ink.columns.size());
    if (ink.height <= 0) return std::nullopt;
    // The widest stretch without ink between the middles of two characters.
    const auto widestGap = [&](const ColumnSpan &a, const ColumnSpan &b) {
        int widest = 0, current = 0;
        for (int x = std::max(0, (a.from + a.to) / 2); x < std::min(columns, (b.from + b.to) / 2); ++x) {
            current = ink.columns[static_cast<std::size_t>(x)] ? 0 : current + 1;
            widest = std::max(widest, current);
        }
        return widest;
    };
    // The run's characters other than blanks, each with whether a blank
    // stands before it, and the gaps between neighbours with none.
    struct Character {
        std::string_view bytes;
        bool blankBefore;
        int gap;
    };
    std::vector<Character> characters;
    std::vector<int> gaps;
    bool blank = false;
    for (std::size_t i = 0, length = 0; i < run.size(); i += length) {
        decodeAt(run, i, length);
        if (isBlank(run[i])) {
            blank = !characters.empty();
            continue;
        }
        const std::size_t k = characters.size();
        if (k >= spans.size()) return std::nullopt;
        const int gap = k > 0 && !blank ? widestGap(spans[k - 1], spans[k]) : 0;
        if (k > 0 && !blank) gaps.push_back(gap);
        characters.push_back({run.substr(i, length), blank, gap});
        blank = false;
    }
    if (characters.size() != spans.size()) return std::nullopt;
    std::vector<int> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const float usual = sorted.empty() ? 0.0f : float(sorted[sorted.size() / 2]);

    std::string out;
    for (std::size_t k = 0; k < characters.size(); ++k) {
        const Character &c = characters[k];
        bool breakHere = c.blankBefore;
        if (k > 0 && !c.blankBefore) {
            const float gap = float(c.gap);
            if (gap >= kWordGap * ink.height && gap >= 2 * usual + 2) breakHere = true;
            else if (gap > kLetterGap * ink.height && gap > 1.5f * usual + 1) return std::nullopt;
        }
        if (breakHere) out += ' ';
        out.append(c.bytes);
    }
    return out;
}

std::string spaceLatinRuns(
    std::string_view line,
    const std::function<std::string(std::size_t from, std::size_t to, const std::string &run)>
        &wordBreaks)
{
    struct CodePoint {
        char32_t c;
        std::string_view bytes;
    };
    std::vector<CodePoint> points;
    for (std::size_t i = 0, length = 0; i < line.size(); i += length) {
        const char32_t c = decodeAt(line, i, length);
        points.push_back({c, line.substr(i, length)});
    }

    std::string out;
    char32_t before = 0; // the last code point written
    for (std::size_t i = 0; i < points.size();) {
        if (points[i].c >= 0x80) {
            out.append(points[i].bytes);
            before = points[i++].c;
            continue;
        }
        // A run from here: ASCII, and foldable punctuation followed by more ASCII.
        std::size_t end = i;
        for (std::size_t j = i; j < points.size(); ++j) {
            if (points[j].c < 0x80) end = j + 1;
            else if (!isFoldable(points[j].bytes)) break;
        }
        std::string run;
        bool letters = false;
        std::size_t digits = 0;
        for (std::size_t j = i; j < end; ++j) {
            run.append(points[j].bytes);
            letters = letters || isLetter(points[j].c);
            digits += points[j].c >= '0' && points[j].c <= '9';
        }
        if (!letters && digits >= kNumbersApart) {
            // Numbers side by side (a date and a time, a receipt's quantity
            // and amount) keep the blank the recogniser dropped between them;
            // they stay next to Chinese.
            run = wordBreaks(i, end, foldFullWidthPunctuation(run));
        } else if (letters) {
            run = wordBreaks(i, end, foldFullWidthPunctuation(run));
            // Digits keep to Chinese text as in dates and amounts ("3月20日").
            const auto word = [](char c, std::string_view punctuation) {
                return std::isalpha(static_cast<unsigned char>(c))
                       || punctuation.find(c) != std::string_view::npos;
            };
            if (!run.empty() && isIdeograph(before) && word(run.front(), "(\"'"))
                out += ' ';
            if (!run.empty() && end < points.size() && isIdeograph(points[end].c)
                && word(run.back(), ".,;:!?)\"'"))
                run += ' ';
        } else if (end == i + 1 && isIdeograph(before) && (end == points.size() || isIdeograph(points[end].c)))
            run = widened(points[i].c);
        out += run;
        before = points[end - 1].c;
        i = end;
    }
    return foldFullWidthPunctuation(out);
}

} // namespace localocr
