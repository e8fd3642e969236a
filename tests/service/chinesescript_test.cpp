// Traditional Chinese kept as printed.
#include "service/engine/chinesescript.h"

#include "service/engine/cjktext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ChineseScriptTest, APageIsTraditionalWhenEnoughOfItsTellingCharactersAreTraditional)
{
    const struct {
        std::vector<std::string> lines;
        bool traditional;
    } cases[] = {
        // A sutra in traditional print, with the recogniser's simplified slips.
        {{"般若波罗蜜多心經", "觀自在菩薩 行深般若波罗蜜多时 照見五蕴", "無眼耳鼻舌身意 无色聲香味觸法"}, true},
        // Simplified print.
        {{"由于英文是有字母组成单字", "中英文间使用空格，英文使用空格"}, false},
        // Simplified print with one character misread in a traditional form.
        {{"请把文件发送到我的邮箱", "会议改在下午三點举行", "数据备份已经完成"}, false},
        // Characters both scripts share, Latin, nothing.
        {{"人口 2023 年", "Please send the report"}, false},
        {{}, false},
        // A few lines, mostly traditional.
        {{"有是是非非之士師也", "已取之时不参一人見而"}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localocr::writtenTraditional(c.lines), c.traditional) << ::testing::PrintToString(c.lines);
}

TEST(ChineseScriptTest, SimplifiedCharactersTakeTheirTraditionalFormsOneForOne)
{
    const struct {
        const char *text, *traditional;
    } cases[] = {
        {"般若波罗蜜多心經", "般若波羅蜜多心經"},
        {"行深般若波罗蜜多时 照見五蕴", "行深般若波羅蜜多時 照見五蘊"},
        // A phrase chooses among a character's forms.
        {"头发很长", "頭髮很長"},
        {"发票号码 00296313", "發票號碼 00296313"},
        // Latin, digits, punctuation and traditional text stay as they are.
        {"Version 2.3 (beta), 觀自在", "Version 2.3 (beta), 觀自在"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(localocr::toTraditional(c.text), c.traditional) << c.text;
}

TEST(ChineseScriptTest, ASecondReadingSuppliesOnlyCharactersTheFirstReaderCannotRead)
{
    // The first reader cannot read 說, 議, 異, 滅, 亂 or 諸.
    const auto readable = [](const std::string &c) {
        return c != "說" && c != "議" && c != "異" && c != "滅" && c != "亂" && c != "諸";
    };
    const auto split = [](std::string_view text) {
        const auto view = localocr::codePoints(text);
        return std::vector<std::string>(view.begin(), view.end());
    };
    const struct {
        const char *reading;
        std::vector<float> scores; // empty: all sure
        const char *other;
        std::vector<localocr::Supplied> expected;
    } cases[] = {
        // Missing where the second reading has them, stray marks of its own ignored.
        {"這個時間我們來電視節目", {}, "）這個時間我們來說說電視節目|", {{7, "說", false}, {7, "說", false}}},
        {"會在臺北舉行", {}, "會議在臺北舉行", {{1, "議", false}}},
        // Marks of the first reading are no characters to pair a missing one
        // with; one missing before a mark goes in ahead of it.
        {"命於世，不求聞達於侯。先", {}, "命於亂世 , 不求聞達於諸侯 。先", {{2, "亂", false}, {9, "諸", false}}},
        {"遂許先帝以。", {}, "遂許先帝以說說 。", {{5, "說", false}, {5, "說", false}}},
        {"之中，臣以", {}, "之中 ,說說臣以", {{3, "說", false}, {3, "說", false}}},
        // Read as another character the first reader was unsure of.
        {"色不巽空", {0.99f, 0.99f, 0.25f, 0.99f}, "色不異空", {{2, "異", true}}},
        // ... but not one it was sure of.
        {"色不巽空", {}, "色不異空", {}},
        // A character the first reader can read is its own to miss.
        {"我們電視", {}, "我們看電視", {}},
        // A second reading agreeing on too little is no guide.
        {"不生", {}, "滅", {}},
        {"無苦集道無智亦無得", {}, "鬧蘭集滅僑示鈞香德", {}},
        {"", {}, "滅", {}},
    };
    for (const auto &c : cases) {
        const std::vector<std::string> reading = split(c.reading);
        const std::vector<float> scores = c.scores.empty() ? std::vector<float>(reading.size(), 0.99f) : c.scores;
        const auto supplied = localocr::suppliedCharacters(reading, scores, split(c.other), readable);
        ASSERT_EQ(supplied.size(), c.expected.size()) << c.reading << " / " << c.other;
        for (std::size_t i = 0; i < supplied.size(); ++i) {
            EXPECT_EQ(supplied[i].at, c.expected[i].at) << c.reading;
            EXPECT_EQ(supplied[i].character, c.expected[i].character) << c.reading;
            EXPECT_EQ(supplied[i].replaces, c.expected[i].replaces) << c.reading;
        }
    }
}
