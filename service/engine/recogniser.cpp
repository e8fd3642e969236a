#include "service/engine/recogniser.h"

#include "service/engine/chinesescript.h"
#include "service/engine/cjktext.h"
#include "service/engine/latintext.h"
#include "service/engine/pix.h"
#include "service/engine/ppocr.h"
#include "service/engine/seals.h"
#include "service/engine/stagetimes.h"
#include "service/engine/tesseract.h"

#include <leptonica/allheaders.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace localocr {

namespace {

cv::Mat toBgr(PIX *pix)
{
    PixPtr rgb(pixConvertTo32(pix));
    if (!rgb) throw std::invalid_argument("the picture cannot be decoded");
    const int w = static_cast<int>(pixGetWidth(rgb.get()));
    const int h = static_cast<int>(pixGetHeight(rgb.get()));
    const int wpl = pixGetWpl(rgb.get());
    const l_uint32 *data = pixGetData(rgb.get());
    cv::Mat bgr(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y) {
        auto *row = bgr.ptr<cv::Vec3b>(y);
        const l_uint32 *words = data + static_cast<std::size_t>(y) * wpl;
        for (int x = 0; x < w; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            extractRGBValues(words[x], &r, &g, &b);
            row[x] = cv::Vec3b(static_cast<uchar>(b), static_cast<uchar>(g), static_cast<uchar>(r));
        }
    }
    return bgr;
}

// The ink of a line's crop: the band of its small letters is where the most
// ink lies (rows with a quarter of the fullest row's or more); columns are
// looked at from half that band's height above it (capitals, so a "T" is not
// taken for a letter standing apart) down to its bottom, so the descenders of
// the line above and below that a crop catches do not fill the gaps between
// words. Ink is the darker or the lighter side of Otsu's threshold, whichever
// covers less.
InkProfile inkProfile(const cv::Mat &crop)
{
    cv::Mat grey, ink;
    cv::cvtColor(crop, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    if (cv::countNonZero(ink) * 2 > ink.rows * ink.cols) ink = 1 - ink;
    cv::Mat rows;
    cv::reduce(ink, rows, 1, cv::REDUCE_SUM, CV_32S);
    double fullest = 0;
    cv::minMaxLoc(rows, nullptr, &fullest);
    int top = -1, bottom = -1;
    for (int y = 0; y < rows.rows; ++y)
        if (fullest > 0 && rows.at<int>(y) * 4 >= fullest) {
            if (top < 0) top = y;
            bottom = y;
        }
    InkProfile profile;
    if (top < 0) return profile;
    cv::Mat columns;
    cv::reduce(ink.rowRange(std::max(0, top - (bottom - top + 1) / 2), bottom + 1), columns, 0, cv::REDUCE_MAX);
    profile.height = bottom - top + 1;
    profile.columns.resize(static_cast<std::size_t>(columns.cols));
    for (int x = 0; x < columns.cols; ++x) profile.columns[static_cast<std::size_t>(x)] = columns.at<uchar>(0, x) != 0;
    return profile;
}

// A number run of at least this many digits whose gaps tell nothing is read
// again by Tesseract for its blanks.
constexpr long kLongNumber = 6;

// PP-OCR's reading of a box, with the word breaks of its Latin runs placed
// from the gaps between the characters the recogniser saw; where a gap is
// neither clearly a word's nor a letter's, from Tesseract's reading of the
// columns the run covers.
std::string pieceText(const TextPiece &piece)
{
    const auto spans = piece.spans;
    const int width = piece.crop.cols;
    std::vector<bool> blanks; // per code point of the text
    for (std::size_t i = 0, length = 0; i < piece.text.size(); i += length) {
        decodeAt(piece.text, i, length);
        blanks.push_back(piece.text[i] == ' ');
    }
    std::optional<InkProfile> ink;
    return spaceLatinRuns(piece.text, [&](std::size_t from, std::size_t to, const std::string &run) {
        if (spans.size() < to || blanks.size() < to) return run;
        std::vector<ColumnSpan> characters;
        for (std::size_t i = from; i < to; ++i)
            if (!blanks[i]) characters.push_back({spans[i].from, spans[i].to});
        if (!ink) ink = inkProfile(piece.crop);
        const bool numbers =
            std::none_of(run.begin(), run.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
        if (auto placed = wordBreaksFromGaps(run, characters, *ink))
            return numbers ? numberBreaks(run, *placed) : *placed;
        // Short numbers whose gaps tell nothing stay as read.
        if (numbers
            && std::count_if(run.begin(), run.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })
                   < kLongNumber)
            return run;
        // From halfway after the character before the run to halfway
        // before the one after it; the whole crop for a whole-line run.
        const int left = from == 0 ? 0 : (spans[from - 1].to + spans[from].from) / 2;
        const int right = to == spans.size() ? width : (spans[to - 1].to + spans[to].from) / 2;
        if (right - left < 2) return run;
        const StageTimer timer(Stage::WordBreaks);
        return withWordBreaks(run, tesseractReadLine(piece.crop.colRange(left, right)));
    });
}

// Whether a piece's crop is about its box as it lies in the picture: a
// line, level or nearly, on a page that was not turned by a quarter.
bool level(const TextPiece &piece)
{
    const cv::Size crop = piece.crop.size(), box = piece.box.size();
    return std::abs(crop.width - box.width) <= std::max(3, box.width / 25) && crop.height <= box.height + 3
           && 2 * box.height <= 3 * crop.height + 8;
}

bool overlapsSeal(const std::vector<Seal> &seals, const cv::Rect &box)
{
    return std::any_of(seals.begin(), seals.end(),
                       [&](const Seal &seal) { return (cv::boundingRect(seal.outline) & box).area() > 0; });
}

// Whether `text` at `box` goes on from `before` with no blank between: the
// two pieces touch, or nearly (a bent line read in straight pieces, a line
// the detector broke), and meet between two Chinese characters. Cells of a
// table stand apart and keep theirs.
bool continuesChinese(const ReadPiece &before, const std::string &text, const cv::Rect &box)
{
    // Touching: apart by less than a quarter of the thinner one's thickness.
    const int near = std::min({before.box.width, before.box.height, box.width, box.height}) / 4;
    const cv::Rect reach(before.box.x - near, before.box.y - near, before.box.width + 2 * near,
                         before.box.height + 2 * near);
    if ((reach & box).empty() || before.text.empty() || text.empty()) return false;
    std::size_t last = before.text.size() - 1, length = 0;
    while (last > 0 && (static_cast<unsigned char>(before.text[last]) & 0xC0) == 0x80) --last;
    return isCjk(decodeAt(before.text, last, length)) && isCjk(decodeAt(text, 0, length));
}

// The characters Tesseract's traditional Chinese model reads in `piece` that
// the recogniser cannot read at all (說, 異, 議 are not in its alphabet): put
// in where the recogniser read nothing, or a character it was unsure of.
void supplyMissing(TextPiece &piece, const std::string &other, const PpOcr &ppocr)
{
    const auto view = codePoints(piece.text);
    std::vector<std::string> ours(view.begin(), view.end());
    const auto theirsView = codePoints(other);
    const std::vector<std::string> theirs(theirsView.begin(), theirsView.end());
    const auto supplied = suppliedCharacters(ours, piece.scores, theirs,
                                             [&](const std::string &c) { return ppocr.canRead(c); });
    if (supplied.empty() || ours.size() != piece.scores.size() || ours.size() != piece.spans.size()) return;
    // From the end, so each place still counts characters as read.
    for (auto it = supplied.rbegin(); it != supplied.rend(); ++it) {
        if (it->replaces) {
            ours[it->at] = it->character;
            continue;
        }
        // Between its neighbours, scored as the less sure of them.
        const int from = it->at > 0 ? piece.spans[it->at - 1].to : 0;
        const int to = it->at < piece.spans.size() ? piece.spans[it->at].from : piece.crop.cols;
        const float score = std::min(it->at > 0 ? piece.scores[it->at - 1] : 1.0f,
                                     it->at < piece.scores.size() ? piece.scores[it->at] : 1.0f);
        ours.insert(ours.begin() + static_cast<std::ptrdiff_t>(it->at), it->character);
        piece.spans.insert(piece.spans.begin() + static_cast<std::ptrdiff_t>(it->at),
                           {std::min(from, to), std::max(from, to)});
        piece.scores.insert(piece.scores.begin() + static_cast<std::ptrdiff_t>(it->at), score);
    }
    piece.text.clear();
    for (const std::string &c : ours) piece.text += c;
}

// A page printed in traditional characters reads in them throughout: the
// recogniser's slips into simplified forms mended, and the characters it
// lacks taken from Tesseract's traditional model where it has them.
void keepTraditional(std::vector<TextRow> &rows, const PpOcr &ppocr, const std::function<bool()> &stop)
{
    std::vector<std::string> texts;
    for (const TextRow &row : rows)
        for (const TextPiece &piece : row) texts.push_back(piece.text);
    if (!writtenTraditional(texts)) return;
    bool secondReader = true;
    for (TextRow &row : rows)
        for (TextPiece &piece : row) {
            if (stop && stop()) throw RecognitionStopped();
            piece.text = toTraditional(piece.text);
            if (!secondReader || piece.crop.empty()) continue;
            try {
                supplyMissing(piece, tesseractReadLine(piece.crop, "chi_tra"), ppocr);
            } catch (const std::runtime_error &) {
                secondReader = false; // its model is not installed: the mended reading stands
            }
        }
}

std::vector<ReadLine> recogniseWithPpOcr(const PpOcr &ppocr, const cv::Mat &bgr,
                                         const std::function<bool()> &stop,
                                         const std::function<int()> &threads)
{
    // A seal stamped over the text would be read as lines of its own and
    // mixed into the text under it: its ink is taken off first.
    const std::vector<Seal> seals = findSeals(bgr);
    const cv::Mat page = [&] {
        const StageTimer timer(Stage::Decode);
        return withoutSeals(bgr, seals);
    }();
    // The pieces of a row are joined with a blank, also between Chinese
    // cells of a table (so no cleanLines here: it would join those), unless
    // they touch.
    std::vector<TextRow> rows = ppocr.read(page, stop, threads);
    keepTraditional(rows, ppocr, stop);
    std::vector<ReadLine> lines;
    for (TextRow &row : rows) {
        ReadLine line;
        for (TextPiece &piece : row) {
            if (stop && stop()) throw RecognitionStopped();
            // Where print crosses a seal in ink of a like colour, taking the
            // seal off takes some of the print too: the line as stamped reads
            // as well, and the surer reading wins.
            if (level(piece) && overlapsSeal(seals, piece.box)) {
                TextPiece stamped = ppocr.readCrop(bgr(piece.box).clone());
                if (stamped.confidence > piece.confidence) {
                    stamped.box = piece.box;
                    piece = std::move(stamped);
                }
            }
            std::string text = pieceText(piece);
            const auto first = text.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            text = text.substr(first, text.find_last_not_of(' ') - first + 1);
            if (!line.text.empty() && !continuesChinese(line.pieces.back(), text, piece.box)) line.text += ' ';
            line.text += text;
            line.box = line.pieces.empty() ? piece.box : (line.box | piece.box);
            line.scores.insert(line.scores.end(), piece.scores.begin(), piece.scores.end());
            line.pieces.push_back({std::move(text), piece.box});
        }
        if (!line.text.empty()) lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace

struct Recogniser::Load {
    const int processors = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    std::atomic<int> running{0};
};

namespace {

// Counts one recognition as running while it lives.
class Running {
public:
    explicit Running(std::atomic<int> &count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    std::atomic<int> &count_;
};

} // namespace

Recogniser::Recogniser(Engine wanted, const std::filesystem::path &ppocrDir) : load_(std::make_unique<Load>())
{
    if (wanted == Engine::Tesseract) {
        description_ = "engine: Tesseract (chi_sim+eng)";
        return;
    }
    try {
        ppocr_ = std::make_unique<const PpOcr>(PpOcrFiles::in(ppocrDir));
        description_ =
            "engine: PP-OCRv4 (" + ppocrDir.string() + "), Tesseract for Latin word breaks";
    } catch (const std::exception &e) {
        description_ = std::string("engine: Tesseract (chi_sim+eng); PP-OCR unavailable: ")
                       + e.what() + " (./run.sh or the installed localocr-fetch-models fetches it)";
    }
}

Recogniser::~Recogniser() = default;
Recogniser::Recogniser(Recogniser &&) noexcept = default;
Recogniser &Recogniser::operator=(Recogniser &&) noexcept = default;

Engine Recogniser::engine() const
{
    return ppocr_ ? Engine::PpOcr : Engine::Tesseract;
}

int Recogniser::spareThreads() const
{
    // The caller's own recognition is among those running.
    return std::max(1, load_->processors - std::max(0, load_->running - 1));
}

std::vector<std::string> Recogniser::recognise(std::string_view bytes,
                                               const std::function<bool()> &stop) const
{
    const StageReport report;
    const Running running(load_->running);
    const PixPtr pix = [&] {
        const StageTimer timer(Stage::Decode);
        return decodePicture(bytes);
    }();
    if (stop && stop()) throw RecognitionStopped();
    if (!ppocr_) return tesseractReadPage(pix.get(), stop);
    const cv::Mat bgr = [&] {
        const StageTimer timer(Stage::Decode);
        return toBgr(pix.get());
    }();
    std::vector<std::string> lines;
    for (ReadLine &line : recogniseWithPpOcr(*ppocr_, bgr, stop, [this] { return spareThreads(); }))
        lines.push_back(std::move(line.text));
    return lines;
}

PageText Recogniser::read(std::string_view bytes, const std::function<bool()> &stop) const
{
    const StageReport report;
    const Running running(load_->running);
    const PixPtr pix = [&] {
        const StageTimer timer(Stage::Decode);
        return decodePicture(bytes);
    }();
    if (stop && stop()) throw RecognitionStopped();
    PageText page;
    {
        const StageTimer timer(Stage::Decode);
        page.picture = toBgr(pix.get());
    }
    page.lines = ppocr_ ? recogniseWithPpOcr(*ppocr_, page.picture, stop, [this] { return spareThreads(); })
                        : tesseractReadLines(pix.get(), stop);
    return page;
}

} // namespace localocr
