// PP-OCR reading a page's lines on several threads: the same lines in the
// same order as on one, a stop asked on the line threads ends the reading,
// and the stage report counts the work those threads did.
#include "service/engine/pix.h"
#include "service/engine/ppocr.h"
#include "service/engine/recogniser.h"
#include "service/engine/stagetimes.h"
#include "service/engine/stopped.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <thread>

using namespace localocr;

namespace {

const std::filesystem::path kData = MOLAN_TEST_DATA;

// The models as the setup fetched them, loaded once; null when they are not there.
const PpOcr *engine()
{
    static const std::unique_ptr<const PpOcr> loaded = []() -> std::unique_ptr<const PpOcr> {
        try {
            return std::make_unique<const PpOcr>(PpOcrFiles::in(defaultPpOcrDir()));
        } catch (const std::exception &) {
            return nullptr;
        }
    }();
    return loaded.get();
}

cv::Mat picture(const std::string &name)
{
    const PixPtr pix(pixRead((kData / name).c_str()));
    const PixPtr rgb(pix ? pixConvertTo32(pix.get()) : nullptr);
    if (!rgb) throw std::runtime_error("cannot read " + name);
    cv::Mat bgr(pixGetHeight(rgb.get()), pixGetWidth(rgb.get()), CV_8UC3);
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            pixGetRGBPixel(rgb.get(), x, y, &r, &g, &b);
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(b), uchar(g), uchar(r));
        }
    return bgr;
}

std::string bytesOf(const std::string &name)
{
    std::ifstream in(kData / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each row's pieces as "text @ x,y wxh", one row a line.
std::string described(const std::vector<TextRow> &rows)
{
    std::string out;
    for (const TextRow &row : rows) {
        for (const TextPiece &piece : row)
            out += piece.text + " @ " + std::to_string(piece.box.x) + "," + std::to_string(piece.box.y) + " "
                   + std::to_string(piece.box.width) + "x" + std::to_string(piece.box.height) + " | ";
        out += "\n";
    }
    return out;
}

std::function<int()> threads(int n)
{
    return [n] { return n; };
}

} // namespace

TEST(PpOcrLines, ReadOnTwoThreadsTheSameAsOnOne)
{
    if (!engine()) GTEST_SKIP() << "no PP-OCR models in " << defaultPpOcrDir();
    // Rows in columns, a page upside down (its lines read both ways), and
    // vertical Chinese (read column by column).
    for (const char *name : {"columns.png", "turned180.png", "vertical.png"}) {
        SCOPED_TRACE(name);
        const cv::Mat page = picture(name);
        const std::vector<TextRow> one = engine()->read(page, {}, threads(1));
        ASSERT_GE(one.size(), 2u);
        EXPECT_EQ(described(engine()->read(page, {}, threads(2))), described(one));
        EXPECT_EQ(described(engine()->read(page, {}, threads(5))), described(one));
    }
}

TEST(PpOcrLines, AStopAskedOnALineThreadEndsTheReading)
{
    if (!engine()) GTEST_SKIP() << "no PP-OCR models in " << defaultPpOcrDir();
    const cv::Mat page = picture("columns.png");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onLineThreads{0};
    const auto stopOnLineThreads = [&] {
        if (std::this_thread::get_id() == caller) return false;
        ++onLineThreads;
        return true;
    };
    EXPECT_THROW(engine()->read(page, stopOnLineThreads, threads(2)), RecognitionStopped);
    // Each of the two threads asked before its first line and gave up.
    EXPECT_GE(onLineThreads.load(), 1);
    EXPECT_LE(onLineThreads.load(), 2);
}

TEST(PpOcrLines, TheStageReportCountsTheLineThreadsWork)
{
    if (!engine()) GTEST_SKIP() << "no PP-OCR models in " << defaultPpOcrDir();
    ::setenv("LOCALOCR_STAGE_TIMES", "1", 1);
    ASSERT_TRUE(stageTimesWanted()) << "decided before this test set it";
    const cv::Mat page = picture("columns.png");
    const auto report = [&](int n) {
        testing::internal::CaptureStderr();
        {
            const StageReport report;
            engine()->read(page, {}, threads(n));
        }
        return testing::internal::GetCapturedStderr();
    };
    const std::regex recognise(R"( recognise ([0-9.]+)s/(\d+) cpu ([0-9.]+)s)");
    std::smatch one, two;
    const std::string onOne = report(1), onTwo = report(2);
    ASSERT_TRUE(std::regex_search(onOne, one, recognise)) << onOne;
    ASSERT_TRUE(std::regex_search(onTwo, two, recognise)) << onTwo;
    EXPECT_GT(std::stoi(one[2]), 3);
    EXPECT_EQ(two[2], one[2]) << "runs on the line threads not counted";
    EXPECT_GT(std::stod(two[1]), 0.0);
    EXPECT_GT(std::stod(two[3]), 0.0) << "the line threads' processor time not counted";
}

TEST(PpOcrLines, ARecognitionGetsTheProcessorsNoOtherRecognitionIsBusyWith)
{
    // Asked from inside recognitions: the first alone, the second started
    // from the first's stop check, so both run at once.
    const Recogniser recogniser(Engine::Tesseract, "/nonexistent");
    const std::string picture = bytesOf("english.png");
    ASSERT_FALSE(picture.empty());
    std::vector<int> seen;
    recogniser.recognise(picture, [&] {
        if (seen.empty()) {
            seen.push_back(recogniser.spareThreads());
            EXPECT_THROW(recogniser.recognise(picture,
                                              [&] {
                                                  seen.push_back(recogniser.spareThreads());
                                                  return true;
                                              }),
                         RecognitionStopped);
        }
        return false;
    });
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    EXPECT_EQ(seen, (std::vector<int>{processors, std::max(1, processors - 1)}));
    EXPECT_EQ(recogniser.spareThreads(), processors);
}
