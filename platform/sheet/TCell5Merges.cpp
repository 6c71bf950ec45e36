// Merged cells of TCell5.

#include "platform/sheet/TCell5Private.h"

using namespace sheet;
using namespace sheet::detail;

// ---------------------------------------------------------------- merges

void TCell5::MergeCells(int col1, int row1, int col2, int row2, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    const CellRange range{std::max(col1, 0), std::max(row1, 0), std::min(col2, s->colCount - 1),
                          std::min(row2, s->rowCount - 1)};
    // A single cell needs no merge, and a range wholly off the sheet is ignored.
    if (range.col1 > range.col2 || range.row1 > range.row2 || range.isSingleCell())
        return;
    // Keeps every cell in at most one merge, which lets GetMergeRange return the first match. An
    // older merge that is touched goes entirely: merging columns 2 to 4 removes one over columns 1
    // to 2 in the same rows.
    s->merges.removeIf([&](const CellRange &m) { return m.intersects(range); });
    s->merges << range;
    layout(sheet);
}

void TCell5::UnmergeCells(int col1, int row1, int col2, int row2, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    const CellRange range{col1, row1, col2, row2};
    // Touching one cell of a merge is enough to dissolve it. The layout is redone only if
    // something was removed.
    if (s->merges.removeIf([&](const CellRange &m) { return m.intersects(range); }) > 0)
        layout(sheet);
}

CellRange TCell5::GetMergeRange(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i >= 0)
        for (const CellRange &m : sheets[i]->merges)
            if (m.contains(col, row))
                return m;
    // A cell outside any merge counts as a range of its own, so callers need no special case.
    return CellRange{col, row, col, row};
}

void TCell5::GetMergeRange(int col, int row, int &col1, int &row1, int &col2, int &row2, int sheet) const
{
    const CellRange m = GetMergeRange(col, row, sheet);
    col1 = m.col1;
    row1 = m.row1;
    col2 = m.col2;
    row2 = m.row2;
}
