// Red seals on small drawn pages: which red shapes are seals, and that taking
// a seal off leaves the print under it.
#include "service/engine/seals.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <functional>

using localocr::findSeals;
using localocr::withoutSeals;

namespace {

// Scalars are in OpenCV's blue, green, red order, so kSealRed is mostly red, kPink a paler red,
// and kBrown a reddish dark ink used as print that must survive seal removal.
const cv::Scalar kBlack(0, 0, 0), kSealRed(80, 60, 225), kPink(150, 90, 220), kBrown(60, 100, 160);

// A fresh white 560 x 300 three-channel page, so each case starts from nothing drawn.
cv::Mat page()
{
    return cv::Mat(300, 560, CV_8UC3, cv::Scalar(255, 255, 255));
}

void text(cv::Mat &picture, const char *words, cv::Point at, const cv::Scalar &colour)
{
    // `at` is the left end of the baseline; scale 0.9 and thickness 2 give strokes a few pixels
    // wide.
    cv::putText(picture, words, at, cv::FONT_HERSHEY_SIMPLEX, 0.9, colour, 2, cv::LINE_AA);
}

// An oval stamp: its ring and its words, in `colour`.
void stamp(cv::Mat &picture, const cv::Scalar &colour, cv::Point centre = {330, 160})
{
    // With the default centre the 120 x 80 ring spans about x 210 to 450 and y 80 to 240, so the
    // middle print line at y 175 crosses it.
    cv::ellipse(picture, centre, {120, 80}, 0, 0, 360, colour, 5, cv::LINE_AA);
    text(picture, "FINANCE", centre + cv::Point(-60, -10), colour);
    text(picture, "1234567", centre + cv::Point(-55, 30), colour);
}

// Lines of black print, the middle one running through the stamp's place.
void print(cv::Mat &picture, const cv::Scalar &colour = kBlack)
{
    text(picture, "Total due 120.00", {30, 110}, colour);
    text(picture, "Paid by card on 3 May", {30, 175}, colour);
    text(picture, "Thank you", {30, 250}, colour);
}

TEST(SealsTest, OnlyClosedRedRingsOfAStampsSizeAreSeals)
{
    const struct {
        const char *name;
        std::function<void(cv::Mat &)> draw;
        std::size_t seals;
    } cases[] = {
        {"a red oval stamped over print", [](cv::Mat &p) { print(p); stamp(p, kSealRed); }, 1},
        {"a pinkish seal", [](cv::Mat &p) { print(p); stamp(p, kPink); }, 1},
        {"a round seal", [](cv::Mat &p) { cv::circle(p, {280, 150}, 90, kSealRed, 4, cv::LINE_AA); }, 1},
        {"a ring broken by the print over it",
         [](cv::Mat &p) {
             stamp(p, kSealRed);
             // Black words every 30 px from y 85 down to 265 cut the ring in several places, yet
             // it must still count as one seal.
             for (int y = 85; y < 260; y += 30) text(p, "WORDS ACROSS THE STAMP", {150, y}, kBlack);
         },
         1},
        {"two seals", [](cv::Mat &p) { stamp(p, kSealRed, {140, 150}); stamp(p, kSealRed, {420, 150}); }, 2},
        {"black print only", [](cv::Mat &p) { print(p); }, 0},
        {"a red heading and red prices", [](cv::Mat &p) { print(p); text(p, "SALE 50% OFF", {150, 40}, kSealRed); }, 0},
        {"a black oval", [](cv::Mat &p) { stamp(p, kBlack); }, 0},
        {"a red table frame",
         [](cv::Mat &p) {
             // A closed red frame with red words inside, but square-cornered, so it must not count
             // as a seal.
             cv::rectangle(p, cv::Rect(200, 70, 260, 180), kSealRed, 4);
             text(p, "FINANCE", {260, 150}, kSealRed);
         },
         0},
        {"a block of red text",
         [](cv::Mat &p) {
             for (int y = 40; y < 300; y += 24) text(p, "Traceback: error in line 96", {20, y}, kSealRed);
         },
         0},
        {"a red disc", [](cv::Mat &p) { cv::circle(p, {280, 150}, 90, kSealRed, cv::FILLED); }, 0},
        {"a speck of a ring", [](cv::Mat &p) { cv::circle(p, {280, 150}, 6, kSealRed, 2); }, 0},
    };
    // Only the number of seals found is checked, not where they are.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat picture = page();
        c.draw(picture);
        EXPECT_EQ(findSeals(picture).size(), c.seals);
    }
}

// Pixels whose colour is close to `colour`.
cv::Mat near(const cv::Mat &picture, const cv::Scalar &colour, double within = 40)
{
    cv::Mat out;
    // Each channel must lie within `within` of `colour`; the mask is 255 where all three do, 0
    // elsewhere.
    cv::inRange(picture, colour - cv::Scalar::all(within), colour + cv::Scalar::all(within), out);
    return out;
}

TEST(SealsTest, TakingASealOffLeavesThePrintUnderIt)
{
    for (const cv::Scalar &ink : {kBlack, kBrown}) {
        SCOPED_TRACE(ink == kBlack ? "black print" : "brown print");
        cv::Mat printed = page();
        print(printed, ink);
        cv::Mat stamped = printed.clone();
        cv::Mat seal = page();
        stamp(seal, kSealRed);
        // Ink on ink darkens, as a stamp on print does.
        cv::multiply(stamped, seal, stamped, 1.0 / 255);

        const auto seals = findSeals(stamped);
        ASSERT_EQ(seals.size(), 1u);
        const cv::Mat plain = withoutSeals(stamped, seals);
        // Where the seal's ink lies alone, the paper shows.
        const cv::Mat sealOnly = near(seal, kSealRed, 10) & near(printed, cv::Scalar::all(255), 10);
        ASSERT_GT(cv::countNonZero(sealOnly), 500);
        EXPECT_EQ(cv::countNonZero(sealOnly & ~near(plain, cv::Scalar::all(255), 10)), 0);
        // The print's full-strength strokes where the seal left them alone
        // are all there.
        const cv::Mat strokes = near(printed, ink, 10) & near(stamped, ink, 10);
        ASSERT_GT(cv::countNonZero(strokes), 500);
        EXPECT_EQ(cv::countNonZero(strokes & ~near(plain, ink, 10)), 0);
        // Outside the seal nothing changed.
        cv::Mat outside(plain.size(), CV_8U, cv::Scalar(255));
        cv::fillPoly(outside, std::vector<std::vector<cv::Point>>{seals[0].outline}, cv::Scalar(0));
        cv::Mat changed;
        // The comparison gives one mask per channel; converting to grey keeps any pixel where at
        // least one channel changed nonzero.
        cv::compare(plain, stamped, changed, cv::CMP_NE);
        cv::cvtColor(changed, changed, cv::COLOR_BGR2GRAY);
        EXPECT_EQ(cv::countNonZero(changed & outside), 0);
    }
}

TEST(SealsTest, PicturesTooSmallForAStampHaveNone)
{
    for (const int side : {1, 5, 14}) {
        SCOPED_TRACE(side);
        cv::Mat picture(side, side, CV_8UC3, cv::Scalar(255, 255, 255));
        // Radius side / 2 gives 0, 2 and 7 pixels: even a ring filling the whole picture is no
        // seal.
        cv::circle(picture, {side / 2, side / 2}, side / 2, kSealRed, 1);
        EXPECT_TRUE(findSeals(picture).empty());
    }
}

TEST(SealsTest, APageWithoutSealsIsLeftAsItIs)
{
    cv::Mat picture = page();
    print(picture);
    text(picture, "SALE", {150, 40}, kSealRed);
    const cv::Mat plain = withoutSeals(picture, findSeals(picture));
    // With no seals found, the result shares the input's pixel buffer rather than a copy.
    EXPECT_EQ(plain.data, picture.data);
}

} // namespace
