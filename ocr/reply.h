#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace ocr {

struct ReplyLines {
    // What goes into the current-result pane: the lines joined by CR LF. Adding it to the pane as
    // one line adds every line, each ending in CR LF.
    QString text;
    bool counted; // whether the recognition counts as one that left text
    // The number of a top-level "error_code" of a JSON object reply, when it is a whole number.
    std::optional<qint64> errorCode;
    // The reply is the service's error object (a top-level "error_code" and no "words_result"):
    // its code and "error_msg", such as "216630 recognize error". The recognition failed, though
    // the object is still shown as any other reply.
    std::optional<QString> error = std::nullopt;
};

// Reads the recognition reply (UTF-8) in one pass. A JSON object with a "words_result" array
// gives the "words" of its entries in order, counted. A "words_result_num" of 0 or an empty
// array means zero results: one empty line, not counted. Any other reply, such as the service's
// error object, is shown whole as one line and counted unless it is empty. Bytes that are not
// UTF-8 become U+FFFD, inside a "words" value too. The same pass takes the error code.
ReplyLines readReply(const QByteArray &body);

// Reads a qrcode reply: each payload of its "codes_result" entries as a line marked with its kind,
// "[QR_CODE] https://...", joined by CR LF (a payload keeps its own line breaks); empty when the
// picture has no code. Anything else, such as the service's error object, fills `error` with the
// object's code and message, or with the reply itself.
struct CodesReply {
    QString text;
    qsizetype codes = 0;
    std::optional<QString> error;
};
CodesReply readCodesReply(const QByteArray &body);

} // namespace ocr
