#pragma once
// Reading a page whatever way it lies: the decisions whether it lies on its
// side, upside down or holds vertical Chinese, made from the shape of its
// boxes and from what the line models say of a few crops (asked through
// LineJudge, so the decisions know nothing of the models); and the geometry
// they need: crops, turning boxes with the picture, laying a vertical column
// of Chinese characters out as a row the line recogniser can read.
#include "service/engine/layout.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace localocr {

// What the line recogniser made of a crop: how sure it is of its reading
// (its mean confidence) and how many characters it kept.
struct Reading {
    float confidence = 0.0f;
    std::size_t characters = 0;
    std::size_t latin = 0; // of the characters, Latin letters
    std::size_t digits = 0; // and ASCII digits
    // Readings of several lines summed.
    Reading &operator+=(const Reading &other)
    {
        confidence += other.confidence;
        characters += other.characters;
        latin += other.latin;
        digits += other.digits;
        return *this;
    }
    // What a reading is worth when readings of the same text are compared:
    // a reading that keeps more, and is surer of it, is worth more.
    float worth() const { return confidence * static_cast<float>(characters); }
};

// What the page decisions ask of the line models.
class LineJudge {
public:
    virtual ~LineJudge() = default;
    // The recogniser's reading of a crop, read as it stands.
    virtual Reading readLine(const cv::Mat &crop) const = 0;
    // The direction classifier's probability that a crop is upside down.
    virtual float upsideDown(const cv::Mat &crop) const = 0;
};

// How a page was set upright: which way its lines then run, and the quarter
// turn it was given (a cv::RotateFlags), if any.
struct Upright {
    TextFlow flow = TextFlow::Across;
    std::optional<int> turn;
};

// Turns a page whose lines run up or down by a quarter, with its boxes,
// unless it is vertical Chinese (turned over when its columns stand upside
// down). Its longest lines read all four ways (turned either way, or as a
// column of characters either way up) tell which. `checkStop` is called
// before each crop is judged.
Upright turnUpright(cv::Mat &page, std::vector<cv::RotatedRect> &boxes, const LineJudge &judge,
                    const std::function<void()> &checkStop);

// A page of columns lying on its side reads as rows of characters on their
// sides. Given crops of a page's lines lying across: the quarter turn (a
// cv::RotateFlags) that would set it upright, when its longest lines,
// turned to stand, have their marks set as in columns and none as in rows
// (in a line read across they sit low, so close over the next character
// turned the other way; upside down, high and close over the next one).
std::optional<int> columnMarksOnTheirSide(const std::vector<cv::Mat> &lines);

// Whether such lines, read as they lie as `asTheyLie`, are columns on their
// side: read as Chinese (the points of a table's numbers can sit like
// marks), and their longest, turned by `turn` and cut into characters, read
// about as surely, keeping about as many characters (a table's numbers, cut
// into characters on their sides, keep far fewer).
bool readAsColumnsStanding(const std::vector<cv::Mat> &lines, const std::vector<Reading> &asTheyLie, int turn,
                           const LineJudge &judge);

// The way a page's lines run: the angle in degrees, in (-90, 90] (y down,
// so a positive angle falls to the right), along which its boxes gather into
// the fewest, fullest rows (words and characters found one by one line up
// with the rest of their line, where their nearest neighbours may lie in
// the lines above and below); and how well they agree on it, from near 1
// when at most other angles they gather far less, to 0 when they gather as
// well every way (words scattered over a photo, or no boxes at all).
struct Tilt {
    float degrees = 0.0f;
    float agreement = 0.0f;
};
Tilt pageTilt(const std::vector<cv::RotatedRect> &boxes);

// A page turned so that lines running at `degrees` lie level, cut to where
// `boxes` lie (with a margin of a few line heights), no larger than the page
// was; what the turn uncovers is filled with `fill`. `toPage` maps its points
// back to the page's.
struct Straightened {
    cv::Mat page;
    cv::Matx23d toPage;
};
Straightened straighten(const cv::Mat &page, const std::vector<cv::RotatedRect> &boxes, float degrees,
                        const cv::Scalar &fill);

// Where a point of a picture lies once the picture is turned as cv::rotate
// turns it with `turn` (a cv::RotateFlags), as a map of points.
cv::Matx23d turnMap(cv::Size picture, int turn);

// The box's bounds in whole pixels once each of its corners is moved by `map`.
cv::Rect mappedBounds(const cv::RotatedRect &box, const cv::Matx23d &map);

// For each crop of a page read across, the classifier's probability that it is
// upside down; and whether the page as a whole is: most of its text says so,
// weighed by the lines' lengths, and its longest lines read turned are worth
// clearly more than read as they stand (the classifier alone has turned
// upright pages of italics, whose lines then read as nothing).
struct UpsideDown {
    std::vector<float> lines;
    bool page = false;
};
UpsideDown judgeUpsideDown(const std::vector<cv::Mat> &crops, const LineJudge &judge,
                           const std::function<void()> &checkStop);

// More boxes are at least twice as tall as wide than twice as wide as tall:
// the lines run up or down, as on a page turned by a quarter or in vertical
// Chinese.
bool mostlyTall(const std::vector<cv::RotatedRect> &boxes);

// Most boxes are single characters (about square), each nearest to one above
// or below it rather than beside it: Chinese set in columns with space
// enough between its characters that each was found alone.
bool charactersStackDown(const std::vector<cv::RotatedRect> &boxes);

// The tall boxes end level at the bottom but not at the top: lines that start
// at the bottom, as on a page turned a quarter anticlockwise, where vertical
// Chinese starts its columns level at the top.
bool tallLinesStartAtTheBottom(const std::vector<cv::RotatedRect> &boxes);

// Where the small marks ("，", "。", "？") of a tall crop sit: set in a column
// they lie right of its middle, close under the character before them; in a
// line of a page turned a quarter anticlockwise (its lines running up) they
// lie right of it too, but close over the character after them, which no
// column has.
struct MarkPlaces {
    int column = 0, runningUp = 0;
    // Places of several lines' marks summed.
    MarkPlaces &operator+=(const MarkPlaces &other)
    {
        column += other.column;
        runningUp += other.runningUp;
        return *this;
    }
};
MarkPlaces markPlaces(const cv::Mat &tall);

// Indexes of the `count` boxes at least twice as tall as wide that are
// longest, longest first.
std::vector<std::size_t> longestTallBoxes(const std::vector<cv::RotatedRect> &boxes, std::size_t count);

// Corners of a rotated rectangle as top-left, top-right, bottom-right,
// bottom-left: the two leftmost give the left side, the upper one first (a
// long box is cut out along its length unless it stands nearly upright).
std::array<cv::Point2f, 4> orderedCorners(const cv::RotatedRect &box);

// The same with the side that runs nearest level on top, however long the
// box: the two leftmost corners of a long column leaning a few degrees are
// its bottom ones.
std::array<cv::Point2f, 4> standingCorners(const cv::RotatedRect &box);

// The box straightened into an upright crop of its own size (empty for a
// box of less than a pixel).
cv::Mat cropOf(const cv::Mat &bgr, const cv::RotatedRect &box);

// The box cut out as it stands, by its standing corners: a column leaning a
// few degrees stays a column, its top on top.
cv::Mat standingCropOf(const cv::Mat &bgr, const cv::RotatedRect &box);

// Where `boxes` lie once their picture of size `picture` is turned as
// cv::rotate turns it with `turn` (a cv::RotateFlags).
std::vector<cv::RotatedRect> turnBoxes(const std::vector<cv::RotatedRect> &boxes, cv::Size picture,
                                       int turn);

// Turns the picture and its boxes together (a cv::RotateFlags).
void turnPage(cv::Mat &page, std::vector<cv::RotatedRect> &boxes, int turn);

// Lines standing among a page's rows (boxes much taller than wide), as
// indexes into its boxes: `upright` ones hold characters set one under the
// other (slogans down the sides of an advert); `down` and `up` ones are lines
// turned a quarter, read downwards (their tops to the right) or upwards.
struct StandingLines {
    std::vector<std::size_t> upright, down, up;
};

// `order` (the lines of a page of size `page` read across) with its standing
// lines put in. Each upright one, and each turned line with rows on both its
// sides, is read as a column beside the rows it stands next to: before them
// when it stands left of them (several left to right), after them when
// right; one beside no row comes where its middle falls among the rows.
// Turned lines are read in their own order, the pieces of one line joined,
// and those in the page's margin, where no row reaches past them (a printer's
// imprint up a ticket's edge), after all the rows.
LineOrder withStandingLines(LineOrder order, const std::vector<cv::RotatedRect> &boxes, cv::Size page,
                            const StandingLines &standing);

// `columns` (the lines of a page read down, right to left) with `rows`, lines
// lying across on it (in their own reading order), put in: those over every
// column (a headline) first, those under every column (a page number) last,
// the others where they stand among the columns.
LineOrder withLyingLines(LineOrder columns, const LineOrder &rows, const std::vector<cv::RotatedRect> &boxes);

// A crop of a vertical column of characters (taller than wide, read top to
// bottom), cut into its characters at the blank rows between them and laid
// out left to right, each in a square cell as wide as the column; small marks
// such as "，" and "。" sit low in their cell as in a row of text.
cv::Mat columnAsRow(const cv::Mat &column);

// `longer`, a column's crop with `spare` rows more than its box at each end,
// cut to the column's text: the box's length, with the rest of a character it
// cut and a mark ("，", "。") close past its ends, which the detector often
// leaves out of a column.
cv::Mat columnWithEnds(const cv::Mat &longer, int spare);

} // namespace localocr
