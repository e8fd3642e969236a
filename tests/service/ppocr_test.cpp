// localocr's engines end to end: PP-OCR reading rendered pictures of known
// text, the fall-back to Tesseract, and the bound on one recognition.
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"

#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

using localocrtest::characterErrorRate;
using localocrtest::imageForm;
using localocrtest::LocalOcrProcess;
using localocrtest::readFile;
using localocrtest::splitLines;
using localocrtest::TempDir;
using nlohmann::json;

namespace {

const std::filesystem::path kData = MOLAN_TEST_DATA;

// A service of its own, with a token fetched the way the program does.
class Service {
public:
    explicit Service(const std::vector<std::string> &args) : process_(dir_.path() / "state", args)
    {
        auto client = process_.http();
        auto creds = client->Get("/bdocr/getapi.asp?mark=bdocr");
        if (!creds) throw std::runtime_error("no credential reply");
        // "!=!APIKey!=!<id>!=!SecretKey!=!<secret>"
        const std::string &text = creds->body;
        const size_t id = text.find("!=!APIKey!=!") + 12;
        const size_t secret = text.find("!=!SecretKey!=!") + 15;
        const std::string query = "/oauth/2.0/token?grant_type=client_credentials&client_id="
                                  + text.substr(id, text.find("!=!", id) - id)
                                  + "&client_secret=" + text.substr(secret, text.find("!=!", secret) - secret);
        auto res = client->Get(query);
        if (!res) throw std::runtime_error("no token reply");
        token_ = json::parse(res->body).value("access_token", "");
    }

    const LocalOcrProcess &process() const { return process_; }
    std::string path() const { return "/rest/2.0/ocr/v1/general_basic?access_token=" + token_; }

    // The reply to a picture, parsed.
    json recognise(const std::string &picture) const
    {
        auto res = process_.http()->Post(path(), imageForm(picture),
                                         "application/x-www-form-urlencoded");
        if (!res) return json();
        return json::parse(res->body);
    }

    // The recognised lines, or the error reply itself as the only line.
    std::vector<std::string> lines(const std::string &picture) const
    {
        const json reply = recognise(picture);
        if (!reply.contains("words_result")) return {reply.dump()};
        std::vector<std::string> out;
        for (const auto &entry : reply["words_result"]) out.push_back(entry["words"]);
        return out;
    }

private:
    TempDir dir_;
    LocalOcrProcess process_;
    std::string token_;
};

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines) text += line + "\n";
    return text;
}

// A 4096 x 4096 page tiled with the receipt sample: far more text than any
// engine reads within a second.
std::string densePage()
{
    const std::string receipt = readFile(localocrtest::kSamples / "receipt.jpg");
    PIX *tile = pixReadMem(reinterpret_cast<const l_uint8 *>(receipt.data()), receipt.size());
    PIX *page = pixCreate(4096, 4096, 32);
    const int w = pixGetWidth(tile), h = pixGetHeight(tile);
    for (int y = 0; y + h <= 4096; y += h)
        for (int x = 0; x + w <= 4096; x += w) pixRasterop(page, x, y, w, h, PIX_SRC, tile, 0, 0);
    l_uint8 *data = nullptr;
    size_t size = 0;
    pixWriteMem(&data, &size, page, IFF_JFIF_JPEG);
    pixDestroy(&page);
    pixDestroy(&tile);
    std::string out(reinterpret_cast<const char *>(data), size);
    lept_free(data);
    return out;
}

TEST(PpOcrTest, ReadsRenderedPicturesOfKnownText)
{
    const Service service({});
    ASSERT_NE(service.process().banner().find("engine: PP-OCRv4"), std::string::npos)
        << "PP-OCR did not load (./test.sh fetches it): " << service.process().banner();
    // chinese: two lines in a monospaced CJK face; mixed: Chinese with Latin
    // words; table: two columns that must come back row by row.
    for (const char *name : {"chinese", "mixed", "table"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> expected = splitLines(readFile(kData / (std::string(name) + ".txt")));
        const std::vector<std::string> got = service.lines(readFile(kData / (std::string(name) + ".png")));
        ASSERT_EQ(got.size(), expected.size()) << joined(got);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_LE(characterErrorRate(got[i], expected[i]), 0.1) << got[i];
    }
    // Traditional print reads in traditional characters, with those the
    // recogniser cannot read (說, 議, 舉, 麼) supplied.
    const std::string traditional = joined(service.lines(readFile(kData / "traditional.png")));
    EXPECT_LE(characterErrorRate(traditional, readFile(kData / "traditional.txt")), 0.1) << traditional;
    for (const char *supplied : {"說說", "議", "舉", "麼"})
        EXPECT_NE(traditional.find(supplied), std::string::npos) << supplied << " missing from " << traditional;
    // The recogniser itself drops the blanks between Latin words; they come
    // back whole.
    EXPECT_EQ(joined(service.lines(readFile(kData / "english.png"))), readFile(kData / "english.txt"));
}

TEST(PpOcrTest, ReadsPagesInTheOrderTheyAreLaidOut)
{
    const Service service({});
    ASSERT_NE(service.process().banner().find("engine: PP-OCRv4"), std::string::npos)
        << "PP-OCR did not load (./test.sh fetches it): " << service.process().banner();
    // Each picture's text in reading order, with the share of characters
    // (order counted) that may come back wrong.
    const struct {
        const char *name;
        double tolerance;
    } cases[] = {
        {"columns", 0.05},   // two columns level with each other, under a title
        {"turned180", 0.05}, // that page upside down
        {"turned90", 0.05},  // and turned a quarter clockwise
        {"tilted", 0.05},    // a soft, unevenly lit page turned by 14 degrees
        // Four lines at 60 degrees, and at 120 (upside down too): straightened,
        // their lines are found whole and read in order.
        {"steep", 0.05},
        {"steep120", 0.05},
        // A receipt's short words at 120 degrees and at 60 anticlockwise:
        // straightened by the rows they gather into, read row by row.
        {"receipt120", 0.05},
        {"receipt300", 0.05},
        // A terminal's long light-on-dark lines at 30 degrees: each one line,
        // none read twice where the detector's pieces overlap.
        {"terminal", 0.05},
        {"vertical", 0.15},  // Chinese columns right to left, with "，" and "。"
        {"headline", 0.1},   // those columns under a headline set across
        // A traditional book's columns, marks in their own cells' upper right,
        // some under a column's end, characters the recogniser cannot read
        // supplied: every character and mark in its place.
        {"columnbook", 0.0},
        {"columnbook6", 0.0},   // the same page leaning 6 degrees
        {"columnbook180", 0.0}, // and upside down
        {"columnbook90", 0.0},  // and on its side
        {"strip", 0.05},     // one line touching the picture's edges
        // A web page whose italic first line and blue link the direction
        // classifier takes for upside down: it stays the right way up.
        {"italic", 0.02},
        // A line bent along an arc, which fills only part of its box: found.
        {"curved", 0.1},
        // A notice under a red oval seal stamped across its print: the print
        // and the red heading above it, none of the seal's own words.
        {"sealed", 0.05},
        // A ticket's imprint running down its margin: after the rows, its
        // first line (the right one) first.
        {"imprint", 0.05},
        // Lines set close and bent along an arc: read whole, each once.
        {"curled", 0.05},
        // Round signs, a line along half a circle and more: whole, in
        // order, a blank between words and none between characters.
        {"round", 0.0},
        {"roundlatin", 0.0},
        // Short light values in a dark window, which the detector alone misses.
        {"dark", 0.02},
        // Lone digits of a sparse grid: rows across, none stacked in columns.
        {"grid", 0.05},
        // A 3840-pixel screenshot of three windows with 13-pixel text.
        {"desktop", 0.05},
        // Chinese lines running up, which read as well as columns: turned.
        {"upward", 0.05},
        // A calendar on its side: its lines found again upright, each once.
        {"calendar90", 0.02},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = readFile(kData / (std::string(c.name) + ".txt"));
        const std::string got = joined(service.lines(readFile(kData / (std::string(c.name) + ".png"))));
        EXPECT_LE(characterErrorRate(got, expected), c.tolerance) << got;
    }
}

TEST(PpOcrTest, FallsBackToTesseractWhenTheModelsAreMissing)
{
    TempDir empty;
    const Service service({"--models", empty.path().string()});
    const std::string &banner = service.process().banner();
    EXPECT_NE(banner.find("engine: Tesseract (chi_sim+eng); PP-OCR unavailable: no "
                          + (empty.path() / "libonnxruntime.so.1").string()),
              std::string::npos)
        << banner;
    const std::string sign = readFile(localocrtest::kSamples / "sign.txt");
    EXPECT_LE(characterErrorRate(joined(service.lines(readFile(localocrtest::kSamples / "sign.bmp"))), sign),
              0.05);

    const Service chosen({"--engine", "tesseract"});
    EXPECT_NE(chosen.process().banner().find("\nengine: Tesseract (chi_sim+eng)\n"), std::string::npos)
        << chosen.process().banner();
}

TEST(PpOcrTest, ARecognitionPastItsTimeGetsTheCloudsErrorReply)
{
    const std::string page = densePage();
    for (const char *engine : {"ppocr", "tesseract"}) {
        SCOPED_TRACE(engine);
        const Service service({"--engine", engine, "--recognition-timeout", "1"});
        const json reply = service.recognise(page);
        EXPECT_EQ(reply.value("error_code", 0), 216630) << reply.dump();
        EXPECT_EQ(reply.value("error_msg", ""), "recognize error");
    }
}

TEST(PpOcrTest, ARecognitionWhoseClientHasGoneIsCancelled)
{
    // One worker, ten minutes per recognition, and Tesseract, which needs
    // minutes for the dense page: only a cancelled recognition lets the
    // second request through within the client's two minutes.
    const Service service({"--engine", "tesseract", "--workers", "1", "--recognition-timeout", "600"});
    const std::string body = imageForm(densePage());
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(service.process().httpPort()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        const std::string request = "POST " + service.path() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n"
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        // Give the service time to read it all and start recognising.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        ::close(fd);
    }
    auto client = service.process().http();
    client->set_read_timeout(120, 0);
    auto res = client->Post(service.path(), imageForm(readFile(localocrtest::kSamples / "sign.bmp")),
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << "the worker is still held by the abandoned recognition";
    EXPECT_NE(res->body.find("words_result"), std::string::npos) << res->body;
}

} // namespace
