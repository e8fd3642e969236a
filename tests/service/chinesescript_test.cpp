// Traditional Chinese kept as printed.
#include "service/engine/chinesescript.h"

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
