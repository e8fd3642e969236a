#include "ocr/reply.h"

#include <QStringDecoder>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace ocr {

namespace {

using Json = nlohmann::json;

// Follows the reply's structure event by event and appends every "words" value of the
// "words_result" entries to the pane text as it comes: no tree and no list of lines is built.
class ReplyScan final : public nlohmann::json_sax<Json> {
public:
    enum class Results { Absent, Array, Other };

    QString text;
    qsizetype lines = 0;
    qsizetype entries = 0;
    Results results = Results::Absent;
    bool zeroCount = false;
    std::optional<qint64> errorCode;
    std::optional<QString> errorCodeText; // a top-level "error_code" that is a whole number or a string
    QString errorMessage;                 // a top-level "error_msg"

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t n) override { return number(n == 0, double(n)); }
    bool number_unsigned(number_unsigned_t n) override { return number(n == 0, double(n)); }
    bool number_float(number_float_t n, const string_t &) override { return number(n == 0, n); }
    bool binary(binary_t &) override { return value(); }

    bool string(string_t &s) override
    {
        if (depth == 3 && insideResults && pending == Key::Words)
            appendLine(s);
        const bool isErrorCode = depth == 1 && pending == Key::ErrorCode;
        if (depth == 1 && pending == Key::ErrorMessage)
            errorMessage = QString::fromUtf8(s.data(), qsizetype(s.size()));
        if (!value())
            return false;
        if (isErrorCode)
            errorCodeText = QString::fromUtf8(s.data(), qsizetype(s.size()));
        return true;
    }

    bool start_object(std::size_t) override
    {
        if (depth > 0 && !value())
            return false;
        ++depth;
        return true;
    }

    bool start_array(std::size_t) override
    {
        if (depth == 1 && pending == Key::WordsResult) {
            // A later "words_result" replaces an earlier one, as with any JSON reader.
            results = Results::Array;
            text.clear();
            lines = entries = 0;
            insideResults = true;
            ++depth;
            return true;
        }
        if (!value())
            return false;
        ++depth;
        return true;
    }

    bool end_object() override { return end(); }
    bool end_array() override { return end(); }

    bool key(string_t &name) override
    {
        pending = Key::Other;
        if (depth == 1 && name == "words_result")
            pending = Key::WordsResult;
        else if (depth == 1 && name == "words_result_num")
            pending = Key::Count;
        else if (depth == 1 && name == "error_code")
            pending = Key::ErrorCode;
        else if (depth == 1 && name == "error_msg")
            pending = Key::ErrorMessage;
        else if (depth == 3 && insideResults && name == "words")
            pending = Key::Words;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override
    {
        return false;
    }

private:
    enum class Key { Other, WordsResult, Count, Words, ErrorCode, ErrorMessage };

    // Any value but the "words_result" array: at the top it means the reply is no object.
    bool value()
    {
        if (depth == 0)
            return false;
        if (depth == 1 && pending == Key::WordsResult)
            results = Results::Other;
        if (depth == 1 && pending == Key::Count)
            zeroCount = false;
        if (depth == 1 && pending == Key::ErrorCode) {
            errorCode.reset();
            errorCodeText.reset();
        }
        if (depth == 2 && insideResults)
            ++entries;
        return true;
    }

    bool number(bool zero, double n)
    {
        const bool isCount = depth == 1 && pending == Key::Count;
        const bool isErrorCode = depth == 1 && pending == Key::ErrorCode;
        if (!value())
            return false;
        if (isCount)
            zeroCount = zero;
        // A later "error_code" replaces an earlier one; 110.0 is 110, as with any JSON reader.
        if (isErrorCode && std::abs(n) < 9007199254740992.0 && n == std::trunc(n)) {
            errorCode = qint64(n);
            errorCodeText = QString::number(*errorCode);
        }
        return true;
    }

    bool end()
    {
        --depth;
        if (depth == 1)
            insideResults = false;
        return true;
    }

    void appendLine(const std::string &words)
    {
        if (lines++ > 0)
            text += QStringLiteral("\r\n");
        const qsizetype start = text.size();
        text.resize(start + utf8.requiredSpace(qsizetype(words.size())));
        const QChar *end = utf8.appendToBuffer(text.data() + start, QByteArrayView(words.data(), qsizetype(words.size())));
        text.resize(end - text.constData());
    }

    QStringDecoder utf8{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    int depth = 0;
    bool insideResults = false;
    Key pending = Key::Other;
};

// What any JSON object says of an error, with or without lines.
struct ErrorFields {
    std::optional<qint64> code;
    std::optional<QString> error; // code and message of an error object without "words_result"
};

// The lines of a JSON reply, or nothing when it is no JSON object with lines; `found` is set from
// any JSON object.
std::optional<ReplyLines> readJson(const QByteArray &json, ErrorFields &found)
{
    ReplyScan reply;
    if (!Json::sax_parse(json.constBegin(), json.constEnd(), &reply))
        return std::nullopt;
    found.code = reply.errorCode;
    if (reply.errorCodeText && reply.results != ReplyScan::Results::Array)
        found.error = (*reply.errorCodeText + u' ' + reply.errorMessage).trimmed();
    if (reply.zeroCount || (reply.results == ReplyScan::Results::Array && reply.entries == 0))
        return ReplyLines{QString(), false, found.code, found.error};
    if (reply.results == ReplyScan::Results::Array && reply.lines > 0)
        return ReplyLines{std::move(reply.text), true, found.code, found.error};
    return std::nullopt;
}

} // namespace

ReplyLines readReply(const QByteArray &body)
{
    ErrorFields found;
    if (auto lines = readJson(body, found))
        return std::move(*lines);
    // The JSON reader takes UTF-8 only: bytes that are not become U+FFFD, and it reads again.
    if (!QByteArrayView(body).isValidUtf8()) {
        if (auto lines = readJson(QString::fromUtf8(body).toUtf8(), found))
            return std::move(*lines);
    }
    // Not a reply with lines (an error object, plain text, broken JSON): shown whole.
    QString whole = QString::fromUtf8(body);
    const bool counted = !whole.isEmpty();
    return {std::move(whole), counted, found.code, std::move(found.error)};
}

CodesReply readCodesReply(const QByteArray &body)
{
    // A few codes at most: read as a tree.
    const Json reply = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const auto utf8 = [](const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    CodesReply read;
    if (!reply.is_object() || !reply.contains("codes_result") || !reply["codes_result"].is_array()) {
        if (reply.is_object() && reply.contains("error_code")) {
            const auto message = reply.find("error_msg");
            read.error = utf8(reply["error_code"].dump()) + u' '
                         + (message != reply.end() && message->is_string() ? utf8(message->get<std::string>()) : QString());
        } else {
            read.error = QString::fromUtf8(body);
        }
        return read;
    }
    QStringList lines;
    for (const Json &code : reply["codes_result"]) {
        if (!code.is_object())
            continue;
        const auto type = code.find("type");
        const QString kind = type != code.end() && type->is_string() ? utf8(type->get<std::string>()) : QString();
        if (!code.contains("text") || !code["text"].is_array())
            continue;
        for (const Json &payload : code["text"])
            if (payload.is_string())
                lines << u'[' + kind + QStringLiteral("] ") + utf8(payload.get<std::string>());
        ++read.codes;
    }
    read.text = lines.join(QStringLiteral("\r\n"));
    return read;
}

} // namespace ocr
