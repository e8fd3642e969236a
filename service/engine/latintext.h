#pragma once
// Latin text in PP-OCR's lines: its Chinese recogniser reads Latin letters
// well but drops the blanks between words and may give full-width punctuation.
#include <cstddef>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace localocr {

// Replaces full-width punctuation (，。：；！？（）) that stands inside
// Latin text, between ASCII characters or after one at the end of the line,
// with its ASCII form, adding a blank after , : ; ! ? when a word follows, or
// a number after a word: "argc，char" -> "argc, char", "Tel：010" -> "Tel: 010",
// "12：30" -> "12:30"; "合计：36" stays.
std::string foldFullWidthPunctuation(std::string_view line);

// Returns `ours` with the word breaks of `theirs`, another reading of the same
// line: both are aligned character by character, blanks aside, and a blank goes
// before each of our characters that theirs has one before. When the two agree
// on fewer than three in four characters, or theirs has no break at all where
// ours has some, `ours` comes back unchanged.
std::string withWordBreaks(std::string_view ours, std::string_view theirs);

// `run` (digits and marks) with the blanks `spaced` (the same with blanks put
// in) adds, but none beside a mark that stands inside numbers (12.50, 11:23,
// 2010-08-06, 1/2, 3,000): in a receipt's font such a mark has a wide cell of
// its own, so the gaps beside it tell nothing ("$23.32" stays whole).
std::string numberBreaks(const std::string &run, const std::string &spaced);

// Where ink lies in a line's crop: for each column whether the text holds any
// from its capitals' height down to its baseline, and the height of its small
// letters.
struct InkProfile {
    std::vector<bool> columns;
    int height = 0;
};

// The columns of the crop the recogniser saw one character in.
struct ColumnSpan {
    int from, to;
};

// `run` with its word breaks placed from the ink between its characters: each
// of its characters other than blanks has its span in `spans`, in order. The
// widest inkless stretch between two neighbours decides: a clear gap (at least
// kWordGap of the band's height and twice the line's usual gap) is a blank, a
// close one (at most kLetterGap of it, or about the usual gap) none; blanks the
// run already has stay. When any gap lies between the two, or the spans do not
// fit the run, nothing is decided: std::nullopt.
inline constexpr float kWordGap = 0.45f;
inline constexpr float kLetterGap = 0.2f;
std::optional<std::string> wordBreaksFromGaps(std::string_view run, const std::vector<ColumnSpan> &spans,
                                              const InkProfile &ink);

// Gives the Latin runs of a line their word breaks. A run is a stretch of
// ASCII characters holding a letter, which may take in full-width punctuation
// between them; `wordBreaks` receives each run's first and past-the-last code
// point index and the run with its punctuation folded, and returns it as it
// should read. Between a run and a Chinese character beside it goes a blank
// when the run's end there is a letter or punctuation that takes one, not a
// digit ("谢谢惠顾Thankyou!合计" -> "谢谢惠顾 Thank you! 合计", "Deadline:3月"
// -> "Deadline: 3月"). A run of digits and marks without letters (two digits
// at least: a date and a time, a quantity and an amount) gets its breaks too,
// and no blank beside Chinese ("时间10-08-06 11:23"); everything else stays as
// it is.
std::string spaceLatinRuns(
    std::string_view line,
    const std::function<std::string(std::size_t from, std::size_t to, const std::string &run)>
        &wordBreaks);

} // namespace localocr
