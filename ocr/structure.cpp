/*
 * Reads a structured recognition reply into lines with their boxes and confidence, paragraphs as
 * index lists into those lines, and tables of cells. A reply that is not a JSON object, or that
 * carries "error_code", gives nothing. Inside an accepted reply, an element of the wrong shape is
 * skipped or read with empty or zero fields instead of failing the whole reply.
 */
#include "ocr/structure.h"

#include <nlohmann/json.hpp>

#include <climits>

namespace ocr {

namespace {

using Json = nlohmann::json;

// Larger spans are not a page's table but a reply that would make its grid huge.
constexpr int kMaxTableSide = 1000;

QString textOf(const Json &value)
{
    if (!value.is_string()) return {};
    const auto &s = value.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

int intOf(const Json &object, const char *key, int fallback = 0)
{
    const auto it = object.find(key);
    // Only integer JSON numbers count; 12.0 or "12" gives the fallback.
    return it != object.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

double numberOf(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::optional<QRect> locationOf(const Json &item)
{
    const auto it = item.find("location");
    if (it == item.end() || !it->is_object()) return std::nullopt;
    // A missing side reads as 0, so a location object with only left and top gives an empty rect.
    return QRect(intOf(*it, "left"), intOf(*it, "top"), intOf(*it, "width"), intOf(*it, "height"));
}

// A cloud cell or table location: four corner points [{x, y}, ...].
QRect cornersOf(const Json &points)
{
    if (!points.is_array() || points.empty()) return {};
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const Json &p : points) {
        if (!p.is_object()) continue;
        left = std::min(left, intOf(p, "x"));
        right = std::max(right, intOf(p, "x"));
        top = std::min(top, intOf(p, "y"));
        bottom = std::max(bottom, intOf(p, "y"));
    }
    // QRect(QPoint, QPoint) is inclusive, hence the -1: corners (10,20) and (110,70) give left 10,
    // top 20, width 100 and height 50. With no object point, left stays INT_MAX and the rect is
    // null.
    return left > right ? QRect() : QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QStringList wordsOf(const Json &items)
{
    QStringList out;
    if (!items.is_array()) return out;
    for (const Json &item : items)
        if (item.is_object() && item.contains("words")) out.push_back(textOf(item["words"]));
    return out;
}

} // namespace

std::optional<StructuredReply> readStructuredReply(const QByteArray &body)
{
    // With exceptions off, broken JSON yields a discarded value, which is no object.
    const Json reply = Json::parse(body.constBegin(), body.constEnd(), nullptr, false);
    if (!reply.is_object() || reply.contains("error_code")) return std::nullopt;
    StructuredReply out;
    if (const auto words = reply.find("words_result"); words != reply.end() && words->is_array())
        for (const Json &item : *words) {
            if (!item.is_object()) continue;
            ReplyLine line{textOf(item.value("words", Json())), locationOf(item), std::nullopt};
            if (const auto p = item.find("probability"); p != item.end() && p->is_object())
                line.probability = Probability{numberOf(*p, "average"), numberOf(*p, "min"), numberOf(*p, "variance")};
            out.lines.push_back(std::move(line));
        }
    if (const auto paragraphs = reply.find("paragraphs_result"); paragraphs != reply.end() && paragraphs->is_array())
        for (const Json &paragraph : *paragraphs) {
            QList<int> indexes;
            // Indexes are checked against the lines read above, so lines must be parsed first; a
            // paragraph left with no valid index is dropped.
            if (const auto idx = paragraph.find("words_result_idx"); paragraph.is_object() && idx != paragraph.end()
                                                                       && idx->is_array())
                for (const Json &i : *idx)
                    if (i.is_number_integer() && i.get<qint64>() >= 0 && i.get<qint64>() < out.lines.size())
                        indexes.push_back(i.get<int>());
            if (!indexes.isEmpty()) out.paragraphs.push_back(indexes);
        }
    if (const auto tables = reply.find("tables_result"); tables != reply.end() && tables->is_array())
        for (const Json &t : *tables) {
            if (!t.is_object()) continue;
            ReplyTable table;
            table.box = cornersOf(t.value("table_location", Json()));
            table.header = wordsOf(t.value("header", Json()));
            table.footer = wordsOf(t.value("footer", Json()));
            if (const auto body = t.find("body"); body != t.end() && body->is_array())
                for (const Json &c : *body) {
                    if (!c.is_object()) continue;
                    TableCell cell{intOf(c, "row_start"), intOf(c, "row_end", -1), intOf(c, "col_start"),
                                   intOf(c, "col_end", -1), textOf(c.value("words", Json())),
                                   cornersOf(c.value("cell_location", Json()))};
                    // Ends are exclusive and default to -1, so a cell needs rowEnd > rowStart:
                    // rows 0 to 1 is one row, and a missing end rejects the cell. Spans past 1000
                    // are dropped too.
                    if (cell.rowStart < 0 || cell.colStart < 0 || cell.rowEnd <= cell.rowStart
                        || cell.colEnd <= cell.colStart || cell.rowEnd > kMaxTableSide
                        || cell.colEnd > kMaxTableSide)
                        continue;
                    table.cells.push_back(std::move(cell));
                }
            // A table is kept even when none of its cells survived.
            out.tables.push_back(std::move(table));
        }
    return out;
}

} // namespace ocr
