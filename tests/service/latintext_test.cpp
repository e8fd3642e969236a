// Word breaks and punctuation for Latin text in PP-OCR's lines, and the
// grouping of detected boxes into rows.
#include "service/engine/latintext.h"
#include "service/engine/ppocr.h"

#include <gtest/gtest.h>

namespace {

using localocr::foldFullWidthPunctuation;
using localocr::spaceLatinRuns;
using localocr::withWordBreaks;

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
    // Digits alone are no Latin run; code point indexes count each Chinese
    // character once.
    EXPECT_EQ(runs, std::vector<std::string>{"Thankyou!"});
    EXPECT_EQ(spans, (std::vector<std::pair<size_t, size_t>>{{4, 13}}));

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
}

} // namespace
