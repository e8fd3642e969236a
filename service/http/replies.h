#pragma once
// The bodies the service answers with, in the layouts its clients scan.
#include "service/engine/pagetext.h"
#include "service/structure/paragraphs.h"
#include "service/structure/tables.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace localocr {

struct OcrError {
    int code;
    const char *message;
};

inline constexpr OcrError kTokenInvalid{110, "Access token invalid or no longer valid"};
inline constexpr OcrError kTokenExpired{111, "Access token expired"};
inline constexpr OcrError kInvalidParam{216100, "invalid param"};
inline constexpr OcrError kEmptyImage{216200, "empty image"};
inline constexpr OcrError kImageFormat{216201, "image format error"};
inline constexpr OcrError kImageSize{216202, "image size error"};
inline constexpr OcrError kNotSupported{216102, "service not support"};
inline constexpr OcrError kRecognizeError{216630, "recognize error"};
// The cloud's answer when too many requests come at once.
inline constexpr OcrError kQpsLimit{18, "Open api qps request limit reached"};

// {"log_id": N, "words_result_num": N, "words_result": [{"words": "..."}, ...]}
// with a blank after every colon and comma, as the cloud writes it.
std::string wordsReply(std::uint64_t logId, const std::vector<std::string> &lines);

// `reply` (a JSON object) with "pdf_file_size": "N" added as its last member: the page count of
// the PDF one of whose pages it answers.
std::string withPdfFileSize(std::string reply, int pages);

// What the general routes add to each line, and whether the paragraphs follow.
struct WordsDetail {
    bool location = false;    // "location": {"left", "top", "width", "height"}
    bool probability = false; // "probability": {"average", "min", "variance"}
    bool paragraphs = false;  // "paragraphs_result_num", "paragraphs_result"
};

// wordsReply's layout with the details asked for; the paragraphs come from the lines' boxes.
std::string wordsReply(std::uint64_t logId, const std::vector<ReadLine> &lines, const WordsDetail &detail);

// {"log_id": N, "table_num": N, "tables_result": [{"table_location": [corners], "header": [{"location",
// "words"}], "body": [{"cell_location", "row_start", "row_end", "col_start", "col_end", "words"}],
// "footer": [...]}]}, corners as four {"x", "y"} clockwise from the top left. `pieces` are what the
// tables' indexes point into.
std::string tableReply(std::uint64_t logId, const std::vector<Table> &tables,
                       const std::vector<ReadPiece> &pieces);

struct Code;

// {"log_id": N, "codes_result_num": N, "codes_result": [{"type": "QR_CODE", "text": ["..."]}, ...]}
// in the same layout: one entry a code, its payload the one text of the entry.
std::string codesReply(std::uint64_t logId, const std::vector<Code> &codes);

// {"error_code": N, "error_msg": "..."}
std::string errorReply(const OcrError &error);
// The same with a message that says more than the cloud's own.
std::string errorReply(int code, std::string_view message);

// Keyed text "!=!APIKey!=!<id>!=!SecretKey!=!<secret>", plus "!=!showts!=!<notice>"
// when a notice is set.
std::string credentialReply(std::string_view clientId, std::string_view clientSecret,
                            std::string_view notice);

inline constexpr std::int64_t kTokenLifetimeSeconds = 2592000;

std::string tokenReply(std::string_view accessToken, std::string_view refreshToken,
                       std::string_view sessionKey, std::string_view sessionSecret,
                       std::int64_t expiresIn = kTokenLifetimeSeconds);

// {"error": "<error>", "error_description": "<description>"}
std::string oauthErrorReply(std::string_view error, std::string_view description);

} // namespace localocr
