// Word breaks and punctuation for Latin text in PP-OCR's lines, and the
// grouping of detected boxes into rows.
#include "service/engine/cjktext.h"
#include "service/engine/latintext.h"
#include "service/engine/ppocr.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using localocr::foldFullWidthPunctuation;
using localocr::spaceLatinRuns;
using localocr::withWordBreaks;
using localocr::wordBreaksFromGaps;

// A line drawn as the recogniser would see it: each character other than a
// blank a block of ink (8 columns, 16 for a Chinese one), the inkless gaps
// between neighbours as given, the band of small letters 16 rows high.
struct Drawn {
    std::vector<localocr::ColumnSpan> spans;
    localocr::InkProfile ink;
};

Drawn draw(std::string_view text, const std::vector<int> &gaps)
{
    Drawn d;
    d.ink.height = 16;
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        const char32_t c = localocr::decodeAt(text, i, length);
        if (c == ' ') continue;
        if (!d.spans.empty()) d.ink.columns.insert(d.ink.columns.end(), size_t(gaps.at(d.spans.size() - 1)), false);
        const int from = int(d.ink.columns.size());
        d.ink.columns.insert(d.ink.columns.end(), c < 0x80 ? 8 : 16, true);
        d.spans.push_back({from, int(d.ink.columns.size())});
    }
    return d;
}

TEST(LatinTextTest, FullWidthPunctuationIsFoldedOnlyInsideLatinText)
{
    const std::pair<const char *, const char *> cases[] = {
        {"main(int argc，char **argv)", "main(int argc, char **argv)"},
        {"Hello！World？", "Hello! World?"},
        {"f（x）", "f(x)"},
        {"12：30", "12:30"},
        {"Tel：010", "Tel: 010"},
        {"合计：36.10", "合计：36.10"},
        {"你好，world", "你好，world"},
        {"Tea，茶", "Tea，茶"},
        {"End。", "End."},
    };
    for (const auto &[line, folded] : cases) EXPECT_EQ(foldFullWidthPunctuation(line), folded) << line;
}

TEST(LatinTextTest, WordBreaksComeFromAReadingThatAgrees)
{
    struct Case {
        const char *ours, *theirs, *expected;
    };
    const Case cases[] = {
        {"Thequickbrownfox", "The quick brown fox", "The quick brown fox"},
        // A letter or two read differently: our letters, their breaks.
        {"Thequickbrownfox", "The qu1ck brown f0x", "The quick brown fox"},
        {"Thequickbrownfox", "The quick brownfox jumps", "The quick brownfox"},
        {"Please sendit", "Please send it", "Please send it"},
        // Too different to trust: ours unchanged.
        {"Thequickbrownfox", "A slow red dog", "Thequickbrownfox"},
        {"Thequickbrownfox", "", "Thequickbrownfox"},
        // A reading without a single break (Tesseract runs italics together)
        // says nothing of the breaks: ours stay.
        {"plains why the fox is so quick", "plainswhythefoxissoquick", "plains why the fox is so quick"},
    };
    for (const auto &c : cases) EXPECT_EQ(withWordBreaks(c.ours, c.theirs), c.expected) << c.theirs;
}

TEST(LatinTextTest, WordBreaksComeFromTheGapsBetweenCharacters)
{
    struct Case {
        const char *name, *run;
        std::vector<int> gaps;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"tight", "Thequickfox", {1, 2, 8, 1, 2, 1, 2, 9, 1, 2}, "The quick fox"},
        {"loose", "Thequickfox", {2, 1, 20, 2, 2, 1, 2, 24, 1, 2}, "The quick fox"},
        // Letters set apart, words further still.
        {"letter-spaced", "Thequickfox", {4, 5, 14, 4, 4, 5, 4, 15, 4, 4}, "The quick fox"},
        {"one word", "Thequick", {2, 2, 2, 2, 2, 2, 2}, "Thequick"},
        {"digits", "Total12.50", {2, 2, 2, 2, 10, 2, 1, 1, 2}, "Total 12.50"},
        {"punctuation", "Hello,world!Bye", {2, 2, 2, 2, 1, 9, 2, 2, 2, 2, 1, 10, 2, 2}, "Hello, world! Bye"},
        // A blank the run already has (folded punctuation adds one) stays.
        {"blank kept", "argc, char", {2, 2, 2, 1, 3, 2, 2, 2}, "argc, char"},
        // A gap neither a letter's nor a word's: not decided here.
        {"ambiguous", "Thequick", {2, 2, 5, 2, 2, 2, 2}, std::nullopt},
    };
    for (const auto &c : cases) {
        const Drawn d = draw(c.run, c.gaps);
        EXPECT_EQ(wordBreaksFromGaps(c.run, d.spans, d.ink), c.expected) << c.name;
    }
    // Spans that do not fit the run decide nothing.
    Drawn d = draw("Thequick", {2, 2, 9, 2, 2, 2, 2});
    d.spans.pop_back();
    EXPECT_EQ(wordBreaksFromGaps("Thequick", d.spans, d.ink), std::nullopt);

    // Chinese and Latin in one line: the Latin runs take their breaks from
    // their own gaps, the blanks beside Chinese come as before.
    const std::string line = "谢谢Thankyou!合计";
    const Drawn mixed = draw(line, {3, 3, 2, 2, 2, 2, 9, 2, 2, 1, 3, 3});
    EXPECT_EQ(spaceLatinRuns(line,
                             [&](size_t from, size_t to, const std::string &run) {
                                 const std::vector<localocr::ColumnSpan> spans(mixed.spans.begin() + long(from),
                                                                                mixed.spans.begin() + long(to));
                                 return wordBreaksFromGaps(run, spans, mixed.ink).value_or("undecided");
                             }),
              "谢谢 Thank you! 合计");

    // A date and a time read as one run of digits get their blank back, and
    // stay next to the Chinese; a number set tight is left alone.
    const auto spaced = [](const std::string &text, const std::vector<int> &gaps) {
        const Drawn d = draw(text, gaps);
        return spaceLatinRuns(text, [&](size_t from, size_t to, const std::string &run) {
            const std::vector<localocr::ColumnSpan> spans(d.spans.begin() + long(from), d.spans.begin() + long(to));
            return wordBreaksFromGaps(run, spans, d.ink).value_or("undecided");
        });
    };
    EXPECT_EQ(spaced("时间10-08-0611:23收到", {3, 2, 2, 1, 2, 2, 1, 2, 2, 12, 2, 1, 1, 2, 3, 3}),
              "时间10-08-06 11:23收到");
    EXPECT_EQ(spaced("共12元", {3, 2, 3, 3}), "共12元");
    // Blanks beside marks inside numbers are not taken from gaps.
    for (const auto &[run, spaced, expected] : std::vector<std::array<std::string, 3>>{
             {"$23.32", "$23. 32", "$23.32"},
             {"10-08-0611:23", "10-08-06 11:23", "10-08-06 11:23"},
             {"100%15/15", "100% 15 / 15", "100% 15/15"},
             {"1 000", "1 000", "1 000"},
         })
        EXPECT_EQ(localocr::numberBreaks(run, spaced), expected) << run;
    // A receipt's quantity and amount read as one number.
    EXPECT_EQ(spaced("牛肉面14.50", {3, 3, 4, 14, 2, 1, 1, 2}), "牛肉面1 4.50");
}

TEST(LatinTextTest, LatinRunsInMixedLinesGetBreaksAndABlankBesideChinese)
{
    std::vector<std::string> runs;
    std::vector<std::pair<size_t, size_t>> spans;
    const std::string line = spaceLatinRuns(
        "谢谢惠顾Thankyou!合计：12.50元", [&](size_t from, size_t to, const std::string &run) {
            runs.push_back(run);
            spans.emplace_back(from, to);
            return withWordBreaks(run, "Thank you!");
        });
    EXPECT_EQ(line, "谢谢惠顾 Thank you! 合计：12.50元");
    // Numbers are runs of their own, with no blank put beside Chinese; code
    // point indexes count each Chinese character once.
    EXPECT_EQ(runs, (std::vector<std::string>{"Thankyou!", "12.50"}));
    EXPECT_EQ(spans, (std::vector<std::pair<size_t, size_t>>{{4, 13}, {16, 21}}));

    // Digits keep to the Chinese beside them, as in dates.
    EXPECT_EQ(spaceLatinRuns("截止日期Deadline：3月20日",
                             [](size_t, size_t, const std::string &run) { return run; }),
              "截止日期 Deadline: 3月20日");

    // A whole Latin line with full-width punctuation is one run, folded first.
    runs.clear();
    EXPECT_EQ(spaceLatinRuns("intmain(intargc，char**argv)",
                             [&](size_t, size_t, const std::string &run) {
                                 runs.push_back(run);
                                 return withWordBreaks(run, "int main(int argc, char **argv)");
                             }),
              "int main(int argc, char **argv)");
    EXPECT_EQ(runs, std::vector<std::string>{"intmain(intargc, char**argv)"});

    // A mark read as ASCII between Chinese characters, or after one at the
    // end, is the full-width one; beside digits or Latin it stays.
    const auto unchanged = [](size_t, size_t, const std::string &run) { return run; };
    for (const auto &[read, expected] : std::vector<std::pair<std::string, std::string>>{
             {"及秦灭之后,楚、汉分争,", "及秦灭之后，楚、汉分争，"},
             {"是否继续?好的:明天", "是否继续？好的：明天"},
             {"合计:36", "合计:36"},
             {"共3,000元", "共3,000元"},
             {"版本.发布", "版本.发布"},
         })
        EXPECT_EQ(spaceLatinRuns(read, unchanged), expected);
}

} // namespace
