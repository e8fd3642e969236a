#pragma once
// Latin text in PP-OCR's lines: its Chinese recogniser reads Latin letters
// well but drops the blanks between words and may give full-width punctuation.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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

// Gives the Latin runs of a line their word breaks. A run is a stretch of
// ASCII characters holding a letter, which may take in full-width punctuation
// between them; `wordBreaks` receives each run's first and past-the-last code
// point index and the run with its punctuation folded, and returns it as it
// should read. Between a run and a Chinese character beside it goes a blank
// when the run's end there is a letter or punctuation that takes one, not a
// digit ("谢谢惠顾Thankyou!合计" -> "谢谢惠顾 Thank you! 合计", "Deadline:3月"
// -> "Deadline: 3月"); everything else stays as it is.
std::string spaceLatinRuns(
    std::string_view line,
    const std::function<std::string(std::size_t from, std::size_t to, const std::string &run)>
        &wordBreaks);

} // namespace localocr
