/*
 * Turns a recognition's lines and table cells into the pane's paragraph text, TSV, HTML and a JSON
 * document. paragraphPaneText and tableClip parse a reply with ocr::readStructuredReply and pass
 * its lines to paragraphText, which joins each paragraph with joinParagraph, or its tables to
 * tableTsv and tableHtml. jsonDocument writes a list of FileResult as one document. No state is
 * shared between calls.
 */
#include "runs/textformats.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace runs {

namespace {

// Han, kana, CJK punctuation and full-width forms: set without blanks between words.
bool isCjk(QChar c)
{
    const char16_t u = c.unicode();
    // Any surrogate half counts, so every character beyond the BMP is joined without a blank,
    // whatever its script.
    return (u >= 0x3000 && u <= 0x30FF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF)
           || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFF00 && u <= 0xFFEF) || c.isSurrogate();
}

QString cellText(QString text)
{
    // A tab or line break left in a cell would split the TSV row or column.
    for (QChar &c : text)
        if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    return text;
}

QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString joinParagraph(const QStringList &lines)
{
    QString out;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (out.isEmpty()) {
            out = line;
            continue;
        }
        const QChar last = out.back(), first = line.front();
        // The hyphen must follow a letter: "3-" + "x" is not caught here and gets "3- x" below.
        if (last == u'-' && out.size() >= 2 && out[out.size() - 2].isLetter()) {
            if (first.isLower()) out.chop(1); // a word broken at the line's end
            out += line;
        } else if (isCjk(last) || isCjk(first)) {
            out += line;
        } else {
            out += u' ' + line;
        }
    }
    return out;
}

QString paragraphText(const QStringList &lines, const QList<QList<int>> &paragraphs, const QString &lineEnd)
{
    // Each line goes with the first paragraph that names it; a paragraph is written where its first
    // line stands.
    QList<int> owner(lines.size(), -1);
    for (int p = 0; p < paragraphs.size(); ++p)
        for (const int i : paragraphs[p])
            if (i >= 0 && i < lines.size() && owner[i] < 0) owner[i] = p;
    QStringList out;
    for (int i = 0; i < lines.size(); ++i) {
        if (owner[i] < 0) {
            out.push_back(lines[i]);
            continue;
        }
        QStringList members;
        bool first = true;
        for (const int j : paragraphs[owner[i]])
            if (j >= 0 && j < lines.size() && owner[j] == owner[i]) {
                if (members.isEmpty() && j != i) first = false;
                members.push_back(lines[j]);
            }
        if (first) out.push_back(joinParagraph(members));
    }
    return out.join(lineEnd);
}

QString tableTsv(const ocr::ReplyTable &table, const QString &lineEnd)
{
    // The ends are exclusive, so the largest end is the grid's size: a single cell with rows 0–1
    // and columns 0–2 gives one row of two slots.
    int rows = 0, columns = 0;
    for (const auto &cell : table.cells) {
        rows = std::max(rows, cell.rowEnd);
        columns = std::max(columns, cell.colEnd);
    }
    QList<QStringList> grid(rows, QStringList(columns));
    for (const auto &cell : table.cells) {
        QString &slot = grid[cell.rowStart][cell.colStart];
        // Two cells that start in the same slot share it, joined by a blank.
        slot = slot.isEmpty() ? cellText(cell.text) : slot + u' ' + cellText(cell.text);
    }
    QString out;
    for (const QStringList &row : grid) out += row.join(u'\t') + lineEnd;
    return out;
}

QString tableHtml(const ocr::ReplyTable &table)
{
    int rows = 0;
    for (const auto &cell : table.cells) rows = std::max(rows, cell.rowEnd);
    QList<QList<const ocr::TableCell *>> byRow(rows);
    // Rows are keyed by rowStart, so a row that only spanning cells cover is written as an empty
    // <tr></tr>.
    for (const auto &cell : table.cells) byRow[cell.rowStart].push_back(&cell);
    QString out = QStringLiteral("<table>\n");
    for (auto &row : byRow) {
        // The stable sort keeps the reply's order for cells that start in the same column.
        std::stable_sort(row.begin(), row.end(), [](auto *a, auto *b) { return a->colStart < b->colStart; });
        out += QStringLiteral("<tr>");
        for (const ocr::TableCell *cell : row) {
            out += QStringLiteral("<td");
            // A cell with colStart 1 and colEnd 3 gets colspan="2".
            if (cell->colEnd - cell->colStart > 1)
                out += QStringLiteral(" colspan=\"%1\"").arg(cell->colEnd - cell->colStart);
            if (cell->rowEnd - cell->rowStart > 1)
                out += QStringLiteral(" rowspan=\"%1\"").arg(cell->rowEnd - cell->rowStart);
            out += u'>' + escaped(cell->text) + QStringLiteral("</td>");
        }
        out += QStringLiteral("</tr>\n");
    }
    return out + QStringLiteral("</table>\n");
}

std::optional<QString> paragraphPaneText(const QByteArray &reply, const QString &paneText)
{
    const auto read = ocr::readStructuredReply(reply);
    if (!read || read->lines.isEmpty()) return std::nullopt;
    QStringList lines;
    for (const ocr::ReplyLine &line : read->lines) lines.push_back(line.text);
    // The first lines.size() lines of the pane are the reply's own lines; what follows them, such
    // as the codes, is kept. An empty pane leaves nothing after.
    const QStringList after = paneText.split(QStringLiteral("\r\n")).mid(lines.size());
    return (QStringList{paragraphText(lines, read->paragraphs, QStringLiteral("\r\n"))} + after).join(QStringLiteral("\r\n"));
}

std::optional<TableClip> tableClip(const QByteArray &reply)
{
    const auto read = ocr::readStructuredReply(reply);
    if (!read || read->tables.isEmpty()) return std::nullopt;
    TableClip clip;
    for (const ocr::ReplyTable &table : read->tables) {
        // Each TSV already ends in CR LF, so the added CR LF leaves a blank line between tables.
        clip.tsv += (clip.tsv.isEmpty() ? QString() : QStringLiteral("\r\n")) + tableTsv(table, QStringLiteral("\r\n"));
        clip.html += tableHtml(table);
    }
    return clip;
}

QByteArray jsonDocument(const QList<FileResult> &files)
{
    using Json = nlohmann::ordered_json;
    Json entries = Json::array();
    for (const FileResult &result : files) {
        Json entry;
        entry["file"] = result.file.toStdString();
        if (result.page) entry["page"] = *result.page;
        // A result with neither a reply nor an error still gets an "error" key, with an empty
        // string.
        if (result.error || !result.reply) {
            entry["error"] = result.error.value_or(QString()).toStdString();
            entries.push_back(std::move(entry));
            continue;
        }
        Json lines = Json::array();
        for (const ocr::ReplyLine &line : result.reply->lines) {
            Json item;
            item["text"] = line.text.toStdString();
            item["box"] = line.box ? Json{{"left", line.box->x()},
                                          {"top", line.box->y()},
                                          {"width", line.box->width()},
                                          {"height", line.box->height()}}
                                   : Json();
            item["confidence"] = line.probability ? Json(line.probability->average) : Json();
            lines.push_back(std::move(item));
        }
        entry["lines"] = std::move(lines);
        Json paragraphs = Json::array();
        for (const QList<int> &paragraph : result.reply->paragraphs)
            paragraphs.push_back(std::vector<int>(paragraph.begin(), paragraph.end()));
        entry["paragraphs"] = std::move(paragraphs);
        entries.push_back(std::move(entry));
    }
    const Json document{{"files", std::move(entries)}};
    // The dump uses an indent of 2, non-ASCII text stays as UTF-8, and invalid UTF-8 is replaced
    // rather than throwing.
    return QByteArray::fromStdString(document.dump(2, ' ', false, Json::error_handler_t::replace)) + '\n';
}

} // namespace runs
