// localocr's structured results: the general route's boxes against words drawn at known places,
// the characters' scores, paragraphs and tables of rendered pages, the shapes of the replies, and
// the cloud's error object for parameters a route does not take.
#include "service/http/replies.h"
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>


using localocrtest::characterErrorRate;
using localocrtest::imageForm;
using localocrtest::LocalOcrProcess;
using localocrtest::readFile;
using localocrtest::TempDir;
using nlohmann::json;

namespace {

const std::filesystem::path kData = MOLAN_TEST_DATA;

// A service with `engine` and a token from its own state folder.
class Service {
public:
    explicit Service(const std::string &engine)
        : process_(dir_.path() / "state", {"--engine", engine}), token_(process_.accessToken())
    {
    }

    // The reply of `route` to the picture `name` of the test data, with `fields` after the image.
    json post(const std::string &route, const std::string &name, const std::string &fields = "") const
    {
        auto client = process_.http();
        client->set_read_timeout(120, 0);
        const std::string form = imageForm(readFile(kData / name)) + (fields.empty() ? "" : "&" + fields);
        auto res = client->Post("/rest/2.0/ocr/v1/" + route + "?access_token=" + token_, form,
                                "application/x-www-form-urlencoded");
        return res ? json::parse(res->body) : json();
    }

    const LocalOcrProcess &process() const { return process_; }

private:
    TempDir dir_;
    LocalOcrProcess process_;
    std::string token_;
};

const Service &service(const std::string &engine)
{
    // One per engine for the whole suite: starting the engines is the slow part.
    static std::map<std::string, std::unique_ptr<Service>> services;
    auto &held = services[engine];
    if (!held) held = std::make_unique<Service>(engine);
    return *held;
}

class StructuredRoutesTest : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Engines, StructuredRoutesTest, ::testing::Values("ppocr", "tesseract"));

TEST_P(StructuredRoutesTest, BoxesAreWhereTheWordsWereDrawnAndScoresAreProbabilities)
{
    // places.png: 900 x 620, each word at a known left edge and baseline, 28 points high.
    std::istringstream places(readFile(kData / "places.txt"));
    struct Place {
        std::string word;
        int left, baseline;
    };
    std::vector<Place> drawn;
    for (Place p; places >> p.word >> p.left >> p.baseline;) drawn.push_back(p);
    ASSERT_EQ(drawn.size(), 4u);

    const json reply = service(GetParam()).post("general", "places.png", "probability=true");
    ASSERT_TRUE(reply.contains("words_result")) << reply.dump();
    for (const Place &p : drawn) {
        SCOPED_TRACE(p.word);
        const auto found = std::find_if(reply["words_result"].begin(), reply["words_result"].end(),
                                        [&p](const json &item) { return item.value("words", "") == p.word; });
        ASSERT_NE(found, reply["words_result"].end()) << reply.dump();
        const json &box = (*found)["location"];
        const int left = box["left"], top = box["top"], width = box["width"], height = box["height"];
        EXPECT_NEAR(left, p.left, 8) << box.dump();
        // Capitals rise about 20 pixels above the baseline at 28 points.
        EXPECT_LT(top, p.baseline - 16) << box.dump();
        EXPECT_GT(top, p.baseline - 36) << box.dump();
        EXPECT_GE(top + height, p.baseline - 2) << box.dump();
        EXPECT_LT(top + height, p.baseline + 14) << box.dump();
        EXPECT_NEAR(width, 17.0 * p.word.size(), 6.0 * p.word.size()) << box.dump();
        const json &probability = (*found)["probability"];
        const double average = probability["average"], least = probability["min"],
                     variance = probability["variance"];
        EXPECT_GT(average, 0.5);
        EXPECT_LE(average, 1.0);
        EXPECT_GE(least, 0.0);
        EXPECT_LE(least, average);
        EXPECT_GE(variance, 0.0);
        EXPECT_LE(variance, 0.25);
    }
    // general_basic gives scores when asked, never boxes.
    const json basic = service(GetParam()).post("general_basic", "places.png", "probability=true");
    ASSERT_EQ(basic.value("words_result_num", 0), 4) << basic.dump();
    for (const json &item : basic["words_result"]) {
        EXPECT_FALSE(item.contains("location"));
        EXPECT_TRUE(item.contains("probability"));
    }
}

TEST_P(StructuredRoutesTest, ParagraphsOfARenderedPage)
{
    // Two paragraphs: the first ends in a short line, the second starts indented.
    for (const char *route : {"general", "general_basic"}) {
        SCOPED_TRACE(route);
        const json reply = service(GetParam()).post(route, "paragraphs.png", "paragraph=true");
        ASSERT_EQ(reply.value("words_result_num", 0), 4) << reply.dump();
        EXPECT_EQ(reply["paragraphs_result_num"], 2) << reply.dump();
        EXPECT_EQ(reply["paragraphs_result"], json::parse(R"([{"words_result_idx": [0, 1]}, {"words_result_idx": [2, 3]}])"));
    }
}

// The body's cells as "row_start,row_end,col_start,col_end", and their words.
std::pair<std::vector<std::string>, std::vector<std::string>> cellsOf(const json &table)
{
    std::vector<std::string> spans, words;
    for (const json &cell : table["body"]) {
        spans.push_back(std::to_string(cell["row_start"].get<int>()) + "," + std::to_string(cell["row_end"].get<int>())
                        + "," + std::to_string(cell["col_start"].get<int>()) + ","
                        + std::to_string(cell["col_end"].get<int>()));
        words.push_back(cell["words"]);
    }
    return {spans, words};
}

TEST(StructuredRoutesTest, TablesOfRenderedPagesRuledUnruledAndWithASpanningCell)
{
    const Service &ppocr = service("ppocr");
    ASSERT_NE(ppocr.process().banner().find("engine: PP-OCRv4"), std::string::npos) << ppocr.process().banner();
    const std::vector<std::string> spanning = {"0,1,0,1", "0,1,1,2", "0,1,2,3", "1,2,0,2",
                                               "1,2,2,3", "2,3,0,1", "2,3,1,2", "2,3,2,3"};
    const std::vector<std::string> words = {"Item", "Size", "Price", "Green tea, large pot", "4.50", "Coffee", "Small", "2.80"};
    for (const char *name : {"ruled.png", "unruled.png"}) {
        SCOPED_TRACE(name);
        const json reply = ppocr.post("table", name);
        ASSERT_EQ(reply.value("table_num", 0), 1) << reply.dump();
        const json &table = reply["tables_result"][0];
        const auto [spans, texts] = cellsOf(table);
        EXPECT_EQ(spans, spanning) << table.dump();
        ASSERT_EQ(texts.size(), words.size());
        for (std::size_t i = 0; i < words.size(); ++i) EXPECT_LE(characterErrorRate(texts[i], words[i]), 0.1) << texts[i];
        ASSERT_EQ(table["table_location"].size(), 4u);
        EXPECT_EQ(table["table_location"][0].size(), 2u); // {"x", "y"}
    }
    // The ruled table's box runs along its rules; the title above is its header, the note below its footer.
    const json ruled = ppocr.post("table", "ruled.png")["tables_result"][0];
    EXPECT_NEAR(ruled["table_location"][0]["x"].get<int>(), 30, 3);
    EXPECT_NEAR(ruled["table_location"][2]["y"].get<int>(), 220, 3);
    ASSERT_EQ(ruled["header"].size(), 1u);
    EXPECT_LE(characterErrorRate(ruled["header"][0]["words"], "Price list"), 0.1);
    ASSERT_EQ(ruled["footer"].size(), 1u);
    EXPECT_LE(characterErrorRate(ruled["footer"][0]["words"], "Prices include tax"), 0.1);

    // Chinese names and prices, two columns far apart: four rows of two cells.
    const json prices = ppocr.post("table", "table.png");
    ASSERT_EQ(prices.value("table_num", 0), 1) << prices.dump();
    EXPECT_EQ(cellsOf(prices["tables_result"][0]).first,
              (std::vector<std::string>{"0,1,0,1", "0,1,1,2", "1,2,0,1", "1,2,1,2", "2,3,0,1", "2,3,1,2", "3,4,0,1",
                                        "3,4,1,2"}));
    // Running text holds no table.
    EXPECT_EQ(ppocr.post("table", "paragraphs.png").value("table_num", -1), 0);

    // Tesseract finds words, not phrases: a cell's words still make one cell. (Inside rules it
    // reads little of this page, so only the unruled table is asked of it.)
    const json byWords = service("tesseract").post("table", "unruled.png");
    ASSERT_EQ(byWords.value("table_num", 0), 1) << byWords.dump();
    const auto [spans, texts] = cellsOf(byWords["tables_result"][0]);
    EXPECT_EQ(spans, spanning);
    ASSERT_EQ(texts.size(), words.size());
    EXPECT_LE(characterErrorRate(texts[3], "Green tea, large pot"), 0.1) << texts[3];
}

TEST(StructuredRoutesTest, ParametersARouteDoesNotTakeGetTheCloudsInvalidParam)
{
    const Service &ppocr = service("ppocr");
    const struct {
        const char *route, *fields;
        bool refused;
    } cases[] = {
        {"general_basic", "probability=yes", true},
        {"general_basic", "paragraph=1", true},
        {"general_basic", "recognize_granularity=big", true}, // general's own
        {"general_basic", "colour=red", true},
        {"general", "recognize_granularity=small", true},
        {"table", "paragraph=true", true},
        {"table", "return_excel=true", true},
        {"general_basic", "language_type=CHN_ENG&detect_direction=false", false},
        {"general", "vertexes_location=false&probability=false", false},
        {"table", "cell_contents=false", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.route) + "?" + c.fields);
        const json reply = ppocr.post(c.route, "english.png", c.fields);
        if (c.refused) {
            EXPECT_EQ(reply, json::parse(R"({"error_code": 216100, "error_msg": "invalid param"})"));
        } else {
            EXPECT_FALSE(reply.contains("error_code")) << reply.dump();
            EXPECT_TRUE(reply.contains(std::string(c.route) == "table" ? "tables_result" : "words_result"));
        }
    }
    // Each route is counted under its own name.
    auto metrics = ppocr.process().http()->Get("/metrics");
    ASSERT_TRUE(metrics);
    for (const char *route : {"general", "table"})
        EXPECT_NE(metrics->body.find("localocr_requests_total{route=\"/rest/2.0/ocr/v1/" + std::string(route)
                                     + "\",status=\"200\"}"),
                  std::string::npos)
            << metrics->body;
}

TEST(StructuredReplyShapeTest, KeysInTheCloudsOrderAndSpacing)
{
    using namespace localocr;
    const std::vector<ReadLine> lines = {
        {"标题 a", cv::Rect(10, 20, 300, 40), {1.0f, 0.5f}, {}},
        {"b", cv::Rect(10, 130, 30, 40), {}, {}}, // a paragraph of its own, after a wide gap
    };
    EXPECT_EQ(wordsReply(9, lines, {true, true, true}),
              R"({"log_id": 9, "words_result_num": 2, "words_result": [)"
              R"({"location": {"left": 10, "top": 20, "width": 300, "height": 40}, "words": "标题 a", )"
              R"("probability": {"average": 0.75, "min": 0.5, "variance": 0.0625}}, )"
              R"({"location": {"left": 10, "top": 130, "width": 30, "height": 40}, "words": "b", )"
              R"("probability": {"average": 0.0, "min": 0.0, "variance": 0.0}}], )"
              R"("paragraphs_result_num": 2, "paragraphs_result": [{"words_result_idx": [0]}, {"words_result_idx": [1]}]})");
    EXPECT_EQ(wordsReply(9, lines, {false, false, false}), wordsReply(9, std::vector<std::string>{"标题 a", "b"}));

    Table table;
    table.box = cv::Rect(0, 0, 100, 50);
    table.cells = {{0, 1, 0, 2, cv::Rect(0, 0, 100, 50), {0, 1}}};
    table.footer = {{2, 3}};
    const std::vector<ReadPiece> pieces = {{"合计", {}}, {"总额", {}}, {"a", cv::Rect(0, 60, 10, 10)}, {"note", cv::Rect(14, 60, 26, 10)}};
    EXPECT_EQ(tableReply(3, {table}, pieces),
              R"({"log_id": 3, "table_num": 1, "tables_result": [{"table_location": )"
              R"([{"x": 0, "y": 0}, {"x": 100, "y": 0}, {"x": 100, "y": 50}, {"x": 0, "y": 50}], "header": [], )"
              R"("body": [{"cell_location": [{"x": 0, "y": 0}, {"x": 100, "y": 0}, {"x": 100, "y": 50}, {"x": 0, "y": 50}], )"
              R"("row_start": 0, "row_end": 1, "col_start": 0, "col_end": 2, "words": "合计总额"}], )"
              R"("footer": [{"location": [{"x": 0, "y": 60}, {"x": 40, "y": 60}, {"x": 40, "y": 70}, {"x": 0, "y": 70}], )"
              R"("words": "a note"}]}]})");
}

} // namespace
