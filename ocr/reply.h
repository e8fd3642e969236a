#pragma once

#include <QByteArray>
#include <QStringList>

namespace ocr {

struct ReplyLines {
    QStringList lines; // what goes into the current-result pane, one entry per line
    bool counted;      // whether the recognition counts as one that left text
};

// Reads the recognition reply (UTF-8). A JSON object with a "words_result" array gives the
// "words" of its entries in order, counted; an empty array means zero results: one empty
// line, not counted. Any other reply, such as the service's error object, is shown whole
// as one line and counted unless it is empty.
ReplyLines readReply(const QByteArray &body);

} // namespace ocr
