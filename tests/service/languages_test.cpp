// language_type on general_basic through the real localocr: each language on
// pictures rendered here (Noto CJK JP and KR, DejaVu), Japanese and Korean also
// in columns; the cloud's invalid-param error for a value it does not know; a
// language whose pack is missing named in the banner and refused naming the
// package.
#include "service/engine/cjktext.h"
#include "tests/service/localocr_process.h"
#include "tests/service/ocrclient.h"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace {

using localocrtest::characterErrorRate;
using localocrtest::imageForm;
using localocrtest::LocalOcrProcess;
using localocrtest::readFile;
using localocrtest::TempDir;
using nlohmann::json;

// MOLAN_SOURCE_DIR is joined to the literal at compile time, so the build must define it as a
// string literal; the script runs from the source tree.
const std::filesystem::path kRender = MOLAN_SOURCE_DIR "/tests/service/scripts/render_text.sh";

// Renders `text` with tests/service/scripts/render_text.sh and returns the PNG's bytes.
std::string render(const std::filesystem::path &folder, const std::string &font, int size,
                   const std::string &flow, const std::string &text)
{
    // The file name carries font, size and flow, so each case writes its own picture in the shared
    // folder, as in Noto-Serif-CJK-KR-28-down.png.
    const auto out = folder / (font + "-" + std::to_string(size) + "-" + flow + ".png");
    // Paths, font and text are single-quoted for the shell, so the text must hold no ASCII
    // apostrophe; the French case uses a typographic one.
    const std::string command = "'" + kRender.string() + "' '" + out.string() + "' '" + font + "' "
                                + std::to_string(size) + " " + flow + " '" + text + "'";
    // A failed render is reported but does not stop the test.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readFile(out);
}

// Each instance starts one localocr process with two workers and fetches its access token once;
// process_ is declared before token_, so the token is asked of a process already started.
class Service {
public:
    explicit Service(const std::filesystem::path &state)
        : process_(state, {"--workers", "2"}), token_(process_.accessToken())
    {
    }

    // The reply to `picture` with `language` as its language_type (none when empty).
    json recognise(const std::string &picture, const std::string &language) const
    {
        std::string body = imageForm(picture);
        // An empty language sends no language_type at all, which is how the default is tested; any
        // other value is appended unencoded, exactly as given.
        if (!language.empty()) body += "&language_type=" + language;
        auto res = process_.http()->Post("/rest/2.0/ocr/v1/general_basic?access_token=" + token_,
                                         body, "application/x-www-form-urlencoded");
        // On a failed request the expectation fails and a null json comes back, so the caller's
        // checks fail instead of reading a missing reply.
        EXPECT_TRUE(res);
        return res ? json::parse(res->body) : json();
    }

    const std::string &banner() const { return process_.banner(); }

private:
    LocalOcrProcess process_;
    std::string token_;
};

// Gathers the words of each words_result entry in order; an error reply has no words_result and
// yields an empty list.
std::vector<std::string> words(const json &reply)
{
    std::vector<std::string> lines;
    for (const auto &entry : reply.value("words_result", json::array()))
        lines.push_back(entry["words"]);
    return lines;
}

// Measured with Debian's Tesseract 5.3.0 packs (bench/language_accuracy.py): 0 %
// on these pictures but for one Japanese character at times. 10 % leaves room
// for other builds, while a wrong model, columns read as rows or a lost line
// would exceed it many times over.
constexpr double kMaxCharacterErrorRate = 0.10;

TEST(LanguageType, EachLanguageReadsRenderedTextInItsOwnScript)
{
    TempDir dir;
    const Service service(dir.path() / "state");
    // The whole banner line must match, newlines included, so all ten packs must be installed
    // where the test runs.
    EXPECT_NE(service.banner().find("\nlanguages: CHN_ENG ENG JAP KOR FRE SPA POR GER ITA RUS\n"),
              std::string::npos)
        << service.banner();
    const struct {
        const char *language, *font;
        int size;
        const char *flow, *text;
    } cases[] = {
        {"ENG", "DejaVu-Sans", 20, "across", "The meeting has been moved\nto Thursday afternoon"},
        {"FRE", "DejaVu-Serif", 22, "across", "La réunion est reportée à jeudi\nMerci de prévenir l’équipe"},
        {"SPA", "DejaVu-Sans-Condensed", 20, "across", "La reunión se trasladó al jueves\n¿Puede traer los formularios?"},
        {"POR", "DejaVu-Sans", 24, "across", "A reunião foi adiada para quinta\nTraga os formulários, por favor"},
        {"GER", "DejaVu-Serif", 20, "across", "Die Besprechung ist am Donnerstag\nBitte bringen Sie die Unterlagen mit"},
        {"ITA", "DejaVu-Sans", 22, "across", "La riunione è spostata a giovedì\nPer favore portate i moduli"},
        {"RUS", "DejaVu-Serif", 22, "across", "Совещание перенесено на четверг\nПринесите подписанные бланки"},
        {"JAP", "Noto-Sans-CJK-JP", 24, "across", "会議は木曜日に変更になりました\n署名した書類を持ってきてください"},
        {"JAP", "Noto-Serif-CJK-JP", 26, "down", "春の朝は静かです\n桜の花が咲きました\n駅まで歩いて行きます"},
        {"KOR", "Noto-Sans-CJK-KR", 22, "across", "회의가 목요일로 변경되었습니다\n서명한 서류를 가져와 주세요"},
        {"KOR", "Noto-Serif-CJK-KR", 28, "down", "회의는 오후에\n자료를 미리"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.font + " " + c.flow);
        const json reply = service.recognise(render(dir.path(), c.font, c.size, c.flow, c.text),
                                             c.language);
        const auto lines = words(reply);
        // Lines are joined with newlines, as the case's text is, for the character error rate.
        std::string got;
        for (const auto &line : lines) got += line + "\n";
        // The line count catches a lost or merged line that a low error rate alone could let
        // through.
        EXPECT_EQ(lines.size(), localocrtest::splitLines(c.text).size()) << reply.dump();
        EXPECT_LE(characterErrorRate(got, c.text), kMaxCharacterErrorRate) << got;
        // Japanese is written without blanks between words, so any blank in a line counts as
        // wrong.
        if (std::string(c.language) == "JAP") {
            for (const auto &line : lines)
                EXPECT_EQ(line.find(' '), std::string::npos) << "a blank in Japanese: " << line;
        }
        // Korean separates words with blanks, so the first line must come back verbatim, breaks
        // included; only the across cases are checked this way.
        if (std::string(c.language) == "KOR" && std::string(c.flow) == "across") {
            EXPECT_EQ(lines.front(), "회의가 목요일로 변경되었습니다") << "Korean keeps its word breaks";
        }
    }
}

TEST(LanguageType, UnknownValuesAreTheCloudsInvalidParamAndTheDefaultIsChineseAndEnglish)
{
    TempDir dir;
    const Service service(dir.path() / "state");
    const std::string picture = readFile(localocrtest::kSamples / "sign.bmp");
    // A wrong case, a trailing blank, a prefix of a known value and a list of two are each refused
    // whole with 216100.
    for (const char *value : {"XYZ", "jap", "CHN", "JAP ", "ENG,KOR"}) {
        EXPECT_EQ(service.recognise(picture, value),
                  json::parse(R"({"error_code": 216100, "error_msg": "invalid param"})"))
            << value;
    }
    const json byDefault = service.recognise(picture, "");
    EXPECT_FALSE(words(byDefault).empty()) << byDefault.dump();
    // Sending CHN_ENG explicitly must give the same words as sending nothing.
    EXPECT_EQ(words(service.recognise(picture, "CHN_ENG")), words(byDefault));
}

TEST(LanguageType, AMissingPackIsNamedAtStartAndItsLanguageRefusedNamingThePackage)
{
    TempDir dir;
    // A model folder holding only what CHN_ENG and ENG need.
    const auto models = dir.path() / "tessdata";
    std::filesystem::create_directory(models);
    // Only these three models are linked, from the system tessdata folder, so they must be
    // installed there.
    for (const char *model : {"eng", "chi_sim", "osd"})
        std::filesystem::create_symlink(
            std::filesystem::path("/usr/share/tesseract-ocr/5/tessdata") / (std::string(model) + ".traineddata"),
            models / (std::string(model) + ".traineddata"));
    ::setenv("TESSDATA_PREFIX", models.c_str(), 1);
    // TESSDATA_PREFIX is set only around the start, so the child sees the reduced folder and later
    // tests find the variable unset.
    const Service service(dir.path() / "state");
    ::unsetenv("TESSDATA_PREFIX");

    // Each missing language is named with every package it needs, in the same order as the full
    // list.
    EXPECT_NE(service.banner().find(
                  "\nlanguages: CHN_ENG ENG; missing: JAP (tesseract-ocr-jpn tesseract-ocr-jpn-vert), "
                  "KOR (tesseract-ocr-kor tesseract-ocr-kor-vert), FRE (tesseract-ocr-fra), "
                  "SPA (tesseract-ocr-spa), POR (tesseract-ocr-por), GER (tesseract-ocr-deu), "
                  "ITA (tesseract-ocr-ita), RUS (tesseract-ocr-rus)\n"),
              std::string::npos)
        << service.banner();
    const std::string picture = readFile(localocrtest::kSamples / "sign.bmp");
    // A missing language is refused with 216102 and a message naming its packages; Japanese needs
    // two.
    EXPECT_EQ(service.recognise(picture, "JAP"),
              json::parse(R"({"error_code": 216102, "error_msg": "service not support: )"
                          R"(language_type JAP needs tesseract-ocr-jpn tesseract-ocr-jpn-vert"})"));
    EXPECT_EQ(service.recognise(picture, "GER").value("error_msg", ""),
              "service not support: language_type GER needs tesseract-ocr-deu");
    // A language whose pack is present still reads.
    EXPECT_FALSE(words(service.recognise(picture, "ENG")).empty());
}

} // namespace
