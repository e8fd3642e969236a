#pragma once
// The structure a recognition reply may carry besides its text: each line's box and scores and the
// paragraphs (the "general" route with location, probability and paragraph), or the tables (the
// "table" route).

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace ocr {

struct Probability {
    double average = 0, min = 0, variance = 0;
};

struct ReplyLine {
    QString text;
    std::optional<QRect> box;                // "location", in the uploaded picture's pixels
    std::optional<Probability> probability;  // the characters' scores
};

struct TableCell {
    int rowStart = 0, rowEnd = 1, colStart = 0, colEnd = 1;
    QString text;
    QRect box;
};

struct ReplyTable {
    QRect box;
    QStringList header, footer;
    QList<TableCell> cells;
};

struct StructuredReply {
    QList<ReplyLine> lines;
    // Indexes into `lines`; empty when the reply has no "paragraphs_result".
    QList<QList<int>> paragraphs;
    QList<ReplyTable> tables;
};

// Reads a recognition reply (UTF-8 JSON) of the "general", "general_basic" or "table" route. Fields
// the reply lacks stay empty; an index outside the lines or a cell whose spans run backwards or past
// 1000 rows or columns is dropped. Nothing when the body is not a JSON object or is the service's error object.
std::optional<StructuredReply> readStructuredReply(const QByteArray &body);

} // namespace ocr
