#pragma once
// The text of a recognition in the shapes its users take it in: paragraphs as single lines, tables
// as TSV or an HTML <table>, and for scripts one JSON document with each line's box and confidence.

#include "ocr/structure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace runs {

// The lines of one paragraph as one line: Latin lines joined with a blank, a hyphen at a line's end
// undone when the word goes on in lower case on the next ("ex-" + "plains" is "explains") and kept
// without a blank otherwise ("Jean-" + "Paul"), Chinese and Japanese lines joined with no blank.
QString joinParagraph(const QStringList &lines);

// One line per paragraph, joined by `lineEnd`. Lines that no paragraph names stay lines of their own,
// in their place; without paragraphs every line is one.
QString paragraphText(const QStringList &lines, const QList<QList<int>> &paragraphs, const QString &lineEnd);

// A table as TSV: one row a line (ending in `lineEnd`), cells split by tabs; a cell spanning several
// columns or rows is written at its first and the others it covers stay empty. Tabs and line breaks
// inside a cell become blanks.
QString tableTsv(const ocr::ReplyTable &table, const QString &lineEnd = QStringLiteral("\n"));

// A table as an HTML <table>, spans as colspan and rowspan, the text escaped.
QString tableHtml(const ocr::ReplyTable &table);

// A reply's lines as the window's pane takes them when it shows paragraphs: one line per paragraph,
// CR LF between them, then whatever `paneText` (the reply's lines joined by CR LF and what came
// after them, such as the codes) holds beyond the reply's own lines. Nothing when the reply is no
// JSON object with lines (an error object, say).
std::optional<QString> paragraphPaneText(const QByteArray &reply, const QString &paneText = {});

// A reply's tables for the clipboard: TSV (a blank line between tables, CR LF line ends) and HTML.
// Nothing when the reply holds no table.
struct TableClip {
    QString tsv, html;
};
std::optional<TableClip> tableClip(const QByteArray &reply);

// One file's entry of the --json document: its lines and paragraphs, or why it has none.
struct FileResult {
    QString file;
    std::optional<int> page; // a PDF's page, from 1
    std::optional<ocr::StructuredReply> reply;
    std::optional<QString> error;
};

// {"files": [{"file": ..., ("page": N, for a PDF's page,) "lines": [{"text": ..., "box": {"left", "top", "width", "height"},
// "confidence": ...}], "paragraphs": [[0, 1], ...]} or {"file": ..., "error": ...}]}: UTF-8, keys in
// this order, a box or confidence the reply lacked is null; ends in a line feed.
QByteArray jsonDocument(const QList<FileResult> &files);

} // namespace runs
