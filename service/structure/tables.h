#pragma once
// Tables of a page from its text pieces' boxes and, for ruled tables, the
// picture's lines. A ruled table's cells are the boxes its rules enclose (a
// rule missing between two of them makes one cell spanning both); an unruled
// table's columns are where the pieces of its fullest rows line up, and a
// piece that reaches across several of them spans them.
#include <opencv2/core.hpp>

#include <cstddef>
#include <vector>

namespace localocr {

struct TableCell {
    // Rows [rowStart, rowEnd) and columns [colStart, colEnd), counted from 0.
    int rowStart = 0, rowEnd = 1, colStart = 0, colEnd = 1;
    cv::Rect box;                     // the cell's box: its rules, else its pieces' bounds
    std::vector<std::size_t> pieces;  // indexes of the pieces it holds, in reading order
};

struct Table {
    cv::Rect box;
    int rows = 0, columns = 0;
    std::vector<TableCell> cells;     // row by row, each row left to right
    // Text outside every table, each entry the pieces of one phrase (pieces of
    // a row set close together): what lies above this table (and below the
    // one before it) is its header, what lies below the last table its footer.
    std::vector<std::vector<std::size_t>> header, footer;
};

// The tables among `pieces` (upright boxes in picture coordinates, in reading
// order). `page` (8-bit gray or BGR), when given, is searched for ruled tables
// first; the pieces left outside them may still form unruled tables.
std::vector<Table> tablesOf(const std::vector<cv::Rect> &pieces, const cv::Mat &page = {});

// The ruled grids on `page`: each table's box and its cells, pieces not yet
// assigned. `textHeight` (the usual height of a piece) keeps strokes of letters
// from being taken for rules.
std::vector<Table> ruledGrids(const cv::Mat &page, int textHeight);

} // namespace localocr
