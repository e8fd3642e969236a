/*
 * Builds the replies the service sends: word lines, tables, codes, errors, credentials and tokens.
 * Structured replies are assembled as ordered_json, so keys keep their insertion order, and
 * spaced() prints them with a blank after each colon and comma. The simpler replies are
 * concatenated by hand in the same spacing, with every string passed through jsonString.
 * withPdfFileSize edits an already rendered reply, so it runs on the final text.
 */
#include "service/http/replies.h"

#include "service/engine/cjktext.h"
#include "service/engine/codes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace localocr {

namespace {

// A JSON string literal; raw UTF-8 stays raw because clients scan the bytes
// without unescaping, and broken UTF-8 from the engine becomes U+FFFD.
std::string jsonString(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
}

using Json = nlohmann::ordered_json;

// A JSON value in the cloud's spacing: a blank after every colon and comma.
std::string spaced(const Json &value)
{
    // Recurses into objects and arrays; any other value is printed compactly by the library, so
    // {"a":[1,2]} comes out as {"a": [1, 2]}.
    if (value.is_object()) {
        std::string out = "{";
        for (auto it = value.begin(); it != value.end(); ++it)
            out += (it == value.begin() ? "" : ", ") + jsonString(it.key()) + ": " + spaced(it.value());
        return out + "}";
    }
    if (value.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + spaced(value[i]);
        return out + "]";
    }
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json rectangle(const cv::Rect &box)
{
    return Json{{"left", box.x}, {"top", box.y}, {"width", box.width}, {"height", box.height}};
}

Json corners(const cv::Rect &box)
{
    // Corners run clockwise from the top left, with right and bottom at x + width and y + height:
    // a box at (10, 20) sized 30 by 5 gives (10,20), (40,20), (40,25), (10,25).
    const int right = box.x + box.width, bottom = box.y + box.height;
    return Json::array({Json{{"x", box.x}, {"y", box.y}}, Json{{"x", right}, {"y", box.y}},
                        Json{{"x", right}, {"y", bottom}}, Json{{"x", box.x}, {"y", bottom}}});
}

// Six decimals, so a float's binary tail does not show.
double rounded(double x)
{
    // Rounds half away from zero at the sixth decimal: 0.12345678 becomes 0.123457.
    return std::round(x * 1e6) / 1e6;
}

Json probability(const std::vector<float> &scores)
{
    // least starts at 1, so the reported minimum never exceeds 1; an empty score list gives 0 for
    // all three figures.
    double sum = 0, least = scores.empty() ? 0 : 1, squares = 0;
    for (const float s : scores) {
        sum += s;
        least = std::min<double>(least, s);
    }
    const double average = scores.empty() ? 0 : sum / scores.size();
    for (const float s : scores) squares += (s - average) * (s - average);
    // Population variance: scores 0.9 and 0.7 give an average of 0.8 and a variance of (0.01 +
    // 0.01) / 2 = 0.01.
    const double variance = scores.empty() ? 0 : squares / scores.size();
    return Json{{"average", rounded(average)}, {"min", rounded(least)}, {"variance", rounded(variance)}};
}

// Pieces of one cell or one header line joined as one text: a blank between
// them, none where CJK meets CJK.
std::string joined(const std::vector<ReadPiece> &pieces, const std::vector<std::size_t> &which)
{
    std::string out;
    for (const std::size_t i : which) {
        const std::string &text = pieces[i].text;
        if (text.empty()) continue;
        if (!out.empty()) {
            std::size_t length = 0, at = out.size();
            while (at > 0 && (static_cast<unsigned char>(out[at - 1]) & 0xC0) == 0x80) --at;
            const bool cjkEnd = at > 0 && isCjk(decodeAt(out, at - 1, length));
            const bool cjkStart = isCjk(decodeAt(text, 0, length));
            // One blank separates two pieces unless the touching characters both pass isCjk; empty
            // pieces are skipped, so they add no blank.
            if (!(cjkEnd && cjkStart)) out += ' ';
        }
        out += text;
    }
    return out;
}

} // namespace

std::string wordsReply(std::uint64_t logId, const std::vector<ReadLine> &lines, const WordsDetail &detail)
{
    // Set first so that, with insertion order kept, log_id and words_result_num lead the object.
    Json reply{{"log_id", logId}, {"words_result_num", lines.size()}};
    Json words = Json::array();
    std::vector<cv::Rect> boxes;
    for (const ReadLine &line : lines) {
        Json item;
        if (detail.location) item["location"] = rectangle(line.box);
        item["words"] = line.text;
        if (detail.probability) item["probability"] = probability(line.scores);
        words.push_back(std::move(item));
        // Pushed in the same order as words, so position i in boxes and in words_result refers to
        // the same line.
        boxes.push_back(line.box);
    }
    reply["words_result"] = std::move(words);
    if (detail.paragraphs) {
        const Paragraphs paragraphs = paragraphsOf(boxes);
        reply["paragraphs_result_num"] = paragraphs.size();
        Json list = Json::array();
        for (const auto &paragraph : paragraphs) list.push_back(Json{{"words_result_idx", paragraph}});
        reply["paragraphs_result"] = std::move(list);
    }
    return spaced(reply);
}

std::string tableReply(std::uint64_t logId, const std::vector<Table> &tables,
                       const std::vector<ReadPiece> &pieces)
{
    Json list = Json::array();
    const auto outside = [&pieces](const std::vector<std::vector<std::size_t>> &phrases) {
        Json out = Json::array();
        for (const auto &phrase : phrases) {
            cv::Rect box;
            // A default cv::Rect is empty, so the first piece's box seeds the union and later
            // boxes widen it; a phrase with no pieces keeps the zero box.
            for (const std::size_t i : phrase) box = box.empty() ? pieces[i].box : (box | pieces[i].box);
            out.push_back(Json{{"location", corners(box)}, {"words", joined(pieces, phrase)}});
        }
        return out;
    };
    for (const Table &table : tables) {
        Json body = Json::array();
        for (const TableCell &cell : table.cells)
            body.push_back(Json{{"cell_location", corners(cell.box)},
                                {"row_start", cell.rowStart},
                                {"row_end", cell.rowEnd},
                                {"col_start", cell.colStart},
                                {"col_end", cell.colEnd},
                                {"words", joined(pieces, cell.pieces)}});
        list.push_back(Json{{"table_location", corners(table.box)},
                            {"header", outside(table.header)},
                            {"body", std::move(body)},
                            {"footer", outside(table.footer)}});
    }
    return spaced(Json{{"log_id", logId}, {"table_num", tables.size()}, {"tables_result", std::move(list)}});
}

std::string wordsReply(std::uint64_t logId, const std::vector<std::string> &lines)
{
    // Plain-string lines carry only their text, so each item holds words alone, written in the
    // same spacing spaced() uses.
    std::string out = "{\"log_id\": " + std::to_string(logId)
                      + ", \"words_result_num\": " + std::to_string(lines.size())
                      + ", \"words_result\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ", ";
        out += "{\"words\": " + jsonString(lines[i]) + "}";
    }
    out += "]}";
    return out;
}

std::string withPdfFileSize(std::string reply, int pages)
{
    // Inserts before the last closing brace: {"log_id": 1} with 3 pages becomes {"log_id": 1,
    // "pdf_file_size": "3"}, the count written as a JSON string.
    const auto end = reply.rfind('}');
    if (end == std::string::npos) return reply;
    reply.insert(end, ", \"pdf_file_size\": " + jsonString(std::to_string(pages)));
    return reply;
}

std::string codesReply(std::uint64_t logId, const std::vector<Code> &codes)
{
    std::string out = "{\"log_id\": " + std::to_string(logId)
                      + ", \"codes_result_num\": " + std::to_string(codes.size())
                      + ", \"codes_result\": [";
    for (size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) out += ", ";
        out += "{\"type\": " + jsonString(codes[i].type) + ", \"text\": [" + jsonString(codes[i].text)
               + "]}";
    }
    out += "]}";
    return out;
}

std::string errorReply(const OcrError &error)
{
    return errorReply(error.code, error.message);
}

std::string errorReply(int code, std::string_view message)
{
    return "{\"error_code\": " + std::to_string(code) + ", \"error_msg\": " + jsonString(message)
           + "}";
}

std::string credentialReply(std::string_view clientId, std::string_view clientSecret,
                            std::string_view notice)
{
    // Not JSON: each value follows its own !=!name!=! marker, key before secret, and the notice
    // marker appears only when a notice is given.
    std::string out = "!=!APIKey!=!";
    out.append(clientId);
    out += "!=!SecretKey!=!";
    out.append(clientSecret);
    if (!notice.empty()) {
        out += "!=!showts!=!";
        out.append(notice);
    }
    return out;
}

std::string tokenReply(std::string_view accessToken, std::string_view refreshToken,
                       std::string_view sessionKey, std::string_view sessionSecret,
                       std::int64_t expiresIn)
{
    // expires_in is the only bare number here; the scope is a fixed string, and the key order is
    // part of the layout.
    return "{\"refresh_token\": " + jsonString(refreshToken)
           + ", \"expires_in\": " + std::to_string(expiresIn)
           + ", \"session_key\": " + jsonString(sessionKey)
           + ", \"access_token\": " + jsonString(accessToken)
           + ", \"scope\": " + jsonString("public brain_all_scope brain_ocr_general_basic")
           + ", \"session_secret\": " + jsonString(sessionSecret) + "}";
}

std::string oauthErrorReply(std::string_view error, std::string_view description)
{
    return "{\"error\": " + jsonString(error) + ", \"error_description\": " + jsonString(description)
           + "}";
}

} // namespace localocr
