#include "service/structure/tables.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>
#include <optional>

namespace localocr {

namespace {

// A piece joins a row when it overlaps the row's height by this share of the thinner of the two.
constexpr double kRowOverlap = 0.5;
// Rows further apart than this many row heights (the taller of the two) belong to different tables.
constexpr double kRowGap = 3.0;
// A piece reaches into a column when it covers this share of the narrower of the two.
constexpr double kColumnReach = 0.2;
// Pieces of a row closer than this many heights are words of one phrase, never cells apart.
constexpr double kPhraseGap = 0.8;
// A rule is present between two grid cells when it covers this share of their common side.
constexpr double kRuleCover = 0.5;

int overlap(int a0, int a1, int b0, int b1)
{
    return std::min(a1, b1) - std::max(a0, b0);
}

int medianHeight(const std::vector<cv::Rect> &boxes)
{
    if (boxes.empty()) return 20;
    std::vector<int> heights;
    for (const auto &b : boxes) heights.push_back(b.height);
    std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
    return std::max(1, heights[heights.size() / 2]);
}

// Pieces of one row set close together (an engine that finds words finds a cell's words apart).
struct Phrase {
    cv::Rect box;
    std::vector<std::size_t> pieces; // left to right
};

struct Row {
    int top, bottom;
    std::vector<std::size_t> pieces; // left to right
    std::vector<Phrase> phrases;     // left to right
};

std::vector<Row> rowsOf(const std::vector<cv::Rect> &boxes, std::vector<std::size_t> which)
{
    std::sort(which.begin(), which.end(), [&boxes](std::size_t a, std::size_t b) {
        return 2 * boxes[a].y + boxes[a].height < 2 * boxes[b].y + boxes[b].height;
    });
    std::vector<Row> rows;
    for (const std::size_t i : which) {
        const cv::Rect &b = boxes[i];
        if (!rows.empty()) {
            Row &row = rows.back();
            if (overlap(row.top, row.bottom, b.y, b.y + b.height)
                >= kRowOverlap * std::min(b.height, row.bottom - row.top)) {
                row.top = std::min(row.top, b.y);
                row.bottom = std::max(row.bottom, b.y + b.height);
                row.pieces.push_back(i);
                continue;
            }
        }
        rows.push_back({b.y, b.y + b.height, {i}});
    }
    for (Row &row : rows) {
        std::sort(row.pieces.begin(), row.pieces.end(),
                  [&boxes](std::size_t a, std::size_t b) { return boxes[a].x < boxes[b].x; });
        for (const std::size_t i : row.pieces) {
            const cv::Rect &b = boxes[i];
            if (!row.phrases.empty()) {
                Phrase &last = row.phrases.back();
                if (b.x - (last.box.x + last.box.width) < kPhraseGap * std::min(b.height, last.box.height)) {
                    last.box |= b;
                    last.pieces.push_back(i);
                    continue;
                }
            }
            row.phrases.push_back({b, {i}});
        }
    }
    return rows;
}

cv::Rect boundsOf(const std::vector<cv::Rect> &boxes, const std::vector<std::size_t> &which)
{
    cv::Rect out;
    for (const std::size_t i : which) out = out.empty() ? boxes[i] : (out | boxes[i]);
    return out;
}

// One table from rows that line up: its columns are the merged extents of
// the pieces of its fullest rows; every other piece takes the columns it reaches into.
std::optional<Table> unruledTable(const std::vector<cv::Rect> &boxes, const std::vector<Row> &rows)
{
    std::size_t fullest = 0;
    for (const Row &row : rows) fullest = std::max(fullest, row.phrases.size());
    std::vector<std::pair<int, int>> spans;
    for (const Row &row : rows)
        if (row.phrases.size() == fullest)
            for (const Phrase &p : row.phrases) spans.emplace_back(p.box.x, p.box.x + p.box.width);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> columns;
    for (const auto &span : spans) {
        if (!columns.empty() && span.first < columns.back().second)
            columns.back().second = std::max(columns.back().second, span.second);
        else
            columns.push_back(span);
    }
    if (columns.size() < 2) return std::nullopt;

    Table table;
    table.rows = static_cast<int>(rows.size());
    table.columns = static_cast<int>(columns.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<TableCell> cells;
        for (const Phrase &phrase : rows[r].phrases) {
            const cv::Rect &b = phrase.box;
            int first = -1, last = -1;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const auto [left, right] = columns[c];
                if (overlap(left, right, b.x, b.x + b.width) > 0
                    && overlap(left, right, b.x, b.x + b.width) >= kColumnReach * std::min(right - left, b.width)) {
                    if (first < 0) first = static_cast<int>(c);
                    last = static_cast<int>(c);
                }
            }
            if (first < 0) {
                // In a gap between columns: the nearest one by centres.
                const auto distance = [&b](const std::pair<int, int> &c) {
                    return std::abs((c.first + c.second) - (2 * b.x + b.width));
                };
                first = last = static_cast<int>(std::min_element(columns.begin(), columns.end(),
                                                                 [&](const auto &x, const auto &y) {
                                                                     return distance(x) < distance(y);
                                                                 })
                                                - columns.begin());
            }
            if (!cells.empty() && cells.back().colEnd > first) {
                // Pieces sharing a column are one cell.
                cells.back().colEnd = std::max(cells.back().colEnd, last + 1);
                cells.back().pieces.insert(cells.back().pieces.end(), phrase.pieces.begin(), phrase.pieces.end());
            } else {
                TableCell cell;
                cell.rowStart = static_cast<int>(r);
                cell.rowEnd = cell.rowStart + 1;
                cell.colStart = first;
                cell.colEnd = last + 1;
                cell.pieces = phrase.pieces;
                cells.push_back(std::move(cell));
            }
        }
        for (TableCell &cell : cells) {
            cell.box = boundsOf(boxes, cell.pieces);
            table.box = table.box.empty() ? cell.box : (table.box | cell.box);
            table.cells.push_back(std::move(cell));
        }
    }
    return table;
}

// Runs of rows of at least two phrases each (a row of one phrase between two
// such rows stays in, as a cell spanning the row or a row with empty cells).
std::vector<Table> unruledTables(const std::vector<cv::Rect> &boxes, const std::vector<std::size_t> &free)
{
    const std::vector<Row> rows = rowsOf(boxes, free);
    const auto close = [&rows](std::size_t upper, std::size_t lower) {
        const int height = std::max(rows[upper].bottom - rows[upper].top, rows[lower].bottom - rows[lower].top);
        return rows[lower].top - rows[upper].bottom <= kRowGap * height;
    };
    std::vector<Table> tables;
    std::size_t i = 0;
    while (i < rows.size()) {
        if (rows[i].phrases.size() < 2) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < rows.size() && close(j - 1, j)
               && (rows[j].phrases.size() >= 2
                   || (j + 1 < rows.size() && rows[j + 1].phrases.size() >= 2 && close(j, j + 1))))
            ++j;
        if (j - i >= 2)
            if (auto table = unruledTable(boxes, std::vector<Row>(rows.begin() + i, rows.begin() + j)))
                tables.push_back(std::move(*table));
        i = j;
    }
    return tables;
}

// Positions of the rules along one axis: the runs of lines of `mask` (rows
// when `horizontal`) holding at least `length` set pixels, each run's middle.
std::vector<int> rulePositions(const cv::Mat &mask, bool horizontal, int length)
{
    cv::Mat counts;
    cv::reduce(mask / 255, counts, horizontal ? 1 : 0, cv::REDUCE_SUM, CV_32S);
    std::vector<int> positions;
    const int n = static_cast<int>(counts.total());
    for (int k = 0; k < n;) {
        if (counts.at<int>(k) < length) {
            ++k;
            continue;
        }
        int end = k;
        while (end < n && counts.at<int>(end) >= length) ++end;
        positions.push_back((k + end - 1) / 2);
        k = end;
    }
    return positions;
}

// The share of the segment of `mask` around a rule at `at` (a row when
// `horizontal`, else a column) between `from` and `to` that is covered.
double ruleCover(const cv::Mat &mask, bool horizontal, int at, int from, int to)
{
    // The crossings at either end are not counted, nor is a rule a pixel or two off.
    const int margin = 3;
    from += margin;
    to -= margin;
    if (to <= from) return 1.0;
    cv::Rect strip = horizontal ? cv::Rect(from, at - margin, to - from, 2 * margin + 1)
                                : cv::Rect(at - margin, from, 2 * margin + 1, to - from);
    strip &= cv::Rect(0, 0, mask.cols, mask.rows);
    if (strip.empty()) return 0.0;
    cv::Mat along;
    cv::reduce(mask(strip), along, horizontal ? 0 : 1, cv::REDUCE_MAX);
    return double(cv::countNonZero(along)) / (to - from);
}

// Connected grid cells (no rule between them) as one cell.
struct Joined {
    std::vector<int> parent;
    explicit Joined(int n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int a) { return parent[a] == a ? a : parent[a] = find(parent[a]); }
    void join(int a, int b) { parent[find(a)] = find(b); }
};

std::optional<Table> gridTable(const cv::Mat &horizontal, const cv::Mat &vertical, const cv::Rect &region,
                               int horizontalLength, int verticalLength)
{
    std::vector<int> ys = rulePositions(horizontal(region), true, horizontalLength);
    std::vector<int> xs = rulePositions(vertical(region), false, verticalLength);
    if (ys.size() < 2 || xs.size() < 2) return std::nullopt;
    for (int &y : ys) y += region.y;
    for (int &x : xs) x += region.x;
    const int rows = static_cast<int>(ys.size()) - 1, columns = static_cast<int>(xs.size()) - 1;
    Joined joined(rows * columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            if (c + 1 < columns && ruleCover(vertical, false, xs[c + 1], ys[r], ys[r + 1]) < kRuleCover)
                joined.join(r * columns + c, r * columns + c + 1);
            if (r + 1 < rows && ruleCover(horizontal, true, ys[r + 1], xs[c], xs[c + 1]) < kRuleCover)
                joined.join(r * columns + c, (r + 1) * columns + c);
        }
    Table table;
    table.rows = rows;
    table.columns = columns;
    table.box = cv::Rect(cv::Point(xs.front(), ys.front()), cv::Point(xs.back(), ys.back()));
    std::vector<int> cellOf(rows * columns, -1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            const int root = joined.find(r * columns + c);
            if (cellOf[root] < 0) {
                cellOf[root] = static_cast<int>(table.cells.size());
                table.cells.push_back({r, r + 1, c, c + 1, {}, {}});
            }
            TableCell &cell = table.cells[cellOf[root]];
            cell.rowEnd = std::max(cell.rowEnd, r + 1);
            cell.colStart = std::min(cell.colStart, c);
            cell.colEnd = std::max(cell.colEnd, c + 1);
        }
    for (TableCell &cell : table.cells)
        cell.box = cv::Rect(cv::Point(xs[cell.colStart], ys[cell.rowStart]), cv::Point(xs[cell.colEnd], ys[cell.rowEnd]));
    return table;
}

} // namespace

std::vector<Table> ruledGrids(const cv::Mat &page, int textHeight)
{
    if (page.empty()) return {};
    cv::Mat gray = page;
    if (page.channels() == 3) cv::cvtColor(page, gray, cv::COLOR_BGR2GRAY);
    cv::Mat ink;
    cv::adaptiveThreshold(gray, ink, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, 15, 10);
    // Rules are longer than any stroke of a letter: across, several letters wide; down, half as
    // tall again as a line of text (whose box may hug its letters).
    const int horizontalLength = std::max({20, 3 * textHeight, page.cols / 30});
    const int verticalLength = std::max(10, textHeight * 3 / 2);
    cv::Mat horizontal, vertical;
    cv::morphologyEx(ink, horizontal, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(horizontalLength, 1)));
    cv::morphologyEx(ink, vertical, cv::MORPH_OPEN,
                     cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, verticalLength)));
    cv::Mat grid;
    cv::dilate(horizontal | vertical, grid, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
    std::vector<std::vector<cv::Point>> outlines;
    cv::findContours(grid, outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Table> tables;
    for (const auto &outline : outlines) {
        const cv::Rect region = cv::boundingRect(outline);
        if (region.width < 2 * horizontalLength || region.height < 2 * verticalLength) continue;
        if (auto table = gridTable(horizontal, vertical, region, horizontalLength, verticalLength))
            tables.push_back(std::move(*table));
    }
    std::sort(tables.begin(), tables.end(), [](const Table &a, const Table &b) { return a.box.y < b.box.y; });
    return tables;
}

std::vector<Table> tablesOf(const std::vector<cv::Rect> &pieces, const cv::Mat &page)
{
    std::vector<Table> ruled = ruledGrids(page, medianHeight(pieces));
    std::vector<bool> placed(pieces.size(), false);
    std::vector<Table> tables;
    for (Table &table : ruled) {
        bool holdsText = false;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const cv::Point centre = (pieces[i].tl() + pieces[i].br()) / 2;
            for (TableCell &cell : table.cells)
                if (!placed[i] && cell.box.contains(centre)) {
                    cell.pieces.push_back(i);
                    placed[i] = holdsText = true;
                }
        }
        if (holdsText) tables.push_back(std::move(table));
    }
    std::vector<std::size_t> free;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!placed[i]) free.push_back(i);
    for (Table &table : unruledTables(pieces, free)) {
        for (const TableCell &cell : table.cells)
            for (const std::size_t i : cell.pieces) placed[i] = true;
        tables.push_back(std::move(table));
    }
    std::sort(tables.begin(), tables.end(), [](const Table &a, const Table &b) { return a.box.y < b.box.y; });

    // What lies outside them, phrase by phrase: above a table it is that table's header, below the
    // last one its footer.
    if (tables.empty()) return tables;
    std::vector<std::size_t> outside;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (!placed[i]) outside.push_back(i);
    for (const Row &row : rowsOf(pieces, outside))
        for (const Phrase &phrase : row.phrases) {
            const int centre = phrase.box.y + phrase.box.height / 2;
            std::size_t above = 0; // tables that start above this phrase
            while (above < tables.size() && tables[above].box.y <= centre) ++above;
            if (above == tables.size())
                tables.back().footer.push_back(phrase.pieces);
            else
                tables[above].header.push_back(phrase.pieces);
        }
    return tables;
}

} // namespace localocr
