#include "service/http/replies.h"

#include "service/engine/codes.h"

#include <nlohmann/json.hpp>

namespace localocr {

namespace {

// A JSON string literal; raw UTF-8 stays raw because clients scan the bytes
// without unescaping, and broken UTF-8 from the engine becomes U+FFFD.
std::string jsonString(std::string_view text)
{
    return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string wordsReply(std::uint64_t logId, const std::vector<std::string> &lines)
{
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
