// The structure of a recognition reply (boxes, scores, paragraphs, tables) and what the program
// makes of it: paragraph text, TSV, HTML and the --json document.

#include "fuzz/scratch.h"
#include "runs/textformats.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto reply = ocr::readStructuredReply(body);
    if (!reply)
        return 0;
    QStringList lines;
    qsizetype breaks = 0; // line feeds the lines bring themselves
    for (const ocr::ReplyLine &line : reply->lines) {
        lines.push_back(line.text);
        breaks += line.text.count(u'\n');
    }
    // Every paragraph index names a line; the paragraph text has no more lines than were read.
    for (const auto &paragraph : reply->paragraphs)
        for (const int i : paragraph)
            fuzz::require(i >= 0 && i < lines.size());
    fuzz::require(runs::paragraphText(lines, reply->paragraphs, QStringLiteral("\n")).count(u'\n')
                  <= std::max<qsizetype>(0, lines.size() - 1) + breaks);
    for (const ocr::ReplyTable &table : reply->tables) {
        int rows = 0;
        for (const ocr::TableCell &cell : table.cells) {
            fuzz::require(cell.rowStart >= 0 && cell.rowEnd > cell.rowStart && cell.rowEnd <= 1000);
            fuzz::require(cell.colStart >= 0 && cell.colEnd > cell.colStart && cell.colEnd <= 1000);
            rows = std::max(rows, cell.rowEnd);
        }
        // One TSV line per row, whatever the cells hold.
        fuzz::require(runs::tableTsv(table).count(u'\n') == rows);
        runs::tableHtml(table);
    }
    runs::jsonDocument({{QStringLiteral("f"), std::nullopt, reply, std::nullopt}});
    return 0;
}
