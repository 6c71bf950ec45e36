// TCell5 itself: construction, sheets, sizes and the change signals. The
// other operations live beside it in TCell5*.cpp, one file per concern.

#include "platform/sheet/TCell5Private.h"

#include "platform/SpareList.h"
#include "platform/sheet/SheetFormula.h"

#include <algorithm>
#include <cmath>
#include <utility>

using namespace sheet;
using namespace sheet::detail;

namespace
{

// Keeps a runaway count from eating the memory; no report comes near it.
constexpr qint64 MaxCellsPerSheet = 16 * 1024 * 1024;

// The index only shapes the default label: 0 gives "Sheet1".
SheetData NewSheet(int index)
{
    SheetData s;
    // Cells lie row after row in one list, with row r, column c at r * colCount + c. This list and
    // both size lists must always match rowCount and colCount.
    s.cells.resize(s.rowCount * s.colCount);
    s.rowHeights.fill(DefaultRowHeight, s.rowCount);
    s.colWidths.fill(DefaultColWidth, s.colCount);
    s.label = QStringLiteral("Sheet%1").arg(index + 1);
    return s;
}

// Resizes the cell grid keeping cells at their coordinates.
void Regrid(SheetData &s, int rows, int cols)
{
    const qsizetype count = qsizetype(rows) * cols;
    QVector<SheetCell> cells = TakeSpareList<SheetCell>(count);
    cells.resize(count);
    // The target index uses the new column count and the source index the old one, so s.rowCount
    // and s.colCount may change only after the copy and the default sizes below.
    for (int r = 0; r < std::min(rows, s.rowCount); ++r)
        for (int c = 0; c < std::min(cols, s.colCount); ++c)
            cells[r * cols + c] = std::move(s.cells[r * s.colCount + c]);
    KeepSpareList(std::exchange(s.cells, std::move(cells)));
    // resize() alone would leave new entries at 0, which is a hidden row or column.
    s.rowHeights.resize(rows);
    for (int r = s.rowCount; r < rows; ++r)
        s.rowHeights[r] = DefaultRowHeight;
    s.colWidths.resize(cols);
    for (int c = s.colCount; c < cols; ++c)
        s.colWidths[c] = DefaultColWidth;
    s.rowCount = rows;
    s.colCount = cols;
    // Merges are cut at the new edge. Columns 2 to 5 become 2 to 3 in a sheet of four columns; in
    // one of two columns the end falls before the start and the merge goes. One reduced to a
    // single cell goes as well.
    QList<CellRange> kept;
    for (CellRange m : std::as_const(s.merges)) {
        m.col2 = std::min(m.col2, cols - 1);
        m.row2 = std::min(m.row2, rows - 1);
        if (m.col1 <= m.col2 && m.row1 <= m.row2 && !m.isSingleCell())
            kept << m;
    }
    s.merges = kept;
}

// An empty sheet has no valid index, so the upper bound is held at 0; std::clamp must not get an
// upper bound below its lower one.
void ClampCursor(SheetData &s)
{
    const int maxCol = std::max(0, s.colCount - 1), maxRow = std::max(0, s.rowCount - 1);
    s.currentCol = std::clamp(s.currentCol, 0, maxCol);
    s.currentRow = std::clamp(s.currentRow, 0, maxRow);
    CellRange &sel = s.selection;
    sel.col1 = std::clamp(sel.col1, 0, maxCol);
    sel.col2 = std::clamp(sel.col2, 0, maxCol);
    sel.row1 = std::clamp(sel.row1, 0, maxRow);
    sel.row2 = std::clamp(sel.row2, 0, maxRow);
}

// Shifts a [first, last] band of header rows/cols for an insertion or deletion.
void MoveBand(int &first, int &last, int at, int count)
{
    // A band with last before first is empty and stays so. Inserting 2 lines at 4 turns band 3 to
    // 6 into 3 to 8, while inserting at 3 or before moves it whole to 5 to 8.
    if (last < first)
        return;
    if (count > 0) {
        if (first >= at)
            first += count;
        if (last >= at)
            last += count;
        return;
    }
    const int removed = -count, end = at + removed - 1;
    auto moveOne = [&](int v, bool isLast) {
        if (v > end)
            return v - removed;
        if (v >= at)
            return isLast ? at - 1 : at;
        return v;
    };
    first = moveOne(first, false);
    last = moveOne(last, true);
}

} // namespace

// The reset supplies the first sheet, so a workbook has one from the start and currentSheet is
// valid.
TCell5::TCell5(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    ResetWorkbook();
}

// Defined here because deleting d needs the complete type Private.
TCell5::~TCell5() = default;

// ---------------------------------------------------------------- helpers

int TCell5::ResolveSheet(int sheet) const
{
    // -1 stands for the current sheet. The result -1 means there is no such sheet, and callers
    // must test for it before indexing.
    if (sheet == -1)
        sheet = currentSheet;
    return sheet >= 0 && sheet < int(sheets.size()) ? sheet : -1;
}

// Must return a reference, so a bad index falls back to the current sheet. Calculation happens
// here, on reading: edits only set a flag.
const SheetData &TCell5::Sheet(int sheet) const
{
    int i = ResolveSheet(sheet);
    if (i < 0)
        i = currentSheet;
    ensureCalculated(i);
    return *sheets[i];
}

void TCell5::changed(int sheet, int col1, int row1, int col2, int row2)
{
    modified = true;
    emit cellsChanged(ResolveSheet(sheet), col1, row1, col2, row2);
}

// For edits that add, remove or alter formulas: the plan built from the old formulas is dropped as
// well as the results being marked stale.
void TCell5::formulasChanged(int sheet)
{
    if (SheetData *s = sheetPtr(sheet))
        s->calcPlan.reset();
    valueChanged(sheet);
}

void TCell5::layout(int sheet)
{
    modified = true;
    emit layoutChanged(ResolveSheet(sheet));
}

// Only flags the sheet, so a run of edits costs one calculation at the next read. In manual mode
// the flag stays as it is.
void TCell5::valueChanged(int sheet)
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return;
    if (!calcManually)
        d->needsCalc[i] = 1;
}

// Wants a real index; -1 is not resolved here. Both undo lists go because their steps belong to
// the content that was replaced. The modified flag is not touched.
void TCell5::sheetReplaced(int sheet)
{
    sheets[sheet]->calcPlan.reset();
    d->undo.clear();
    d->redo.clear();
    d->needsCalc[sheet] = calcManually ? 0 : 1;
    emit layoutChanged(sheet);
    emit cellsChanged(sheet, 0, 0, sheets[sheet]->colCount - 1, sheets[sheet]->rowCount - 1);
}

// ---------------------------------------------------------------- workbook

void TCell5::ResetWorkbook()
{
    // d->needsCalc runs parallel to sheets, one entry each, so the two lists must grow and shrink
    // together. All state is set before the signals, because a slot may read the workbook at once.
    sheets.clear();
    sheets.push_back(std::make_unique<SheetData>(NewSheet(0)));
    d->needsCalc.assign(1, 0);
    d->undo.clear();
    d->redo.clear();
    currentSheet = 0;
    modified = false;
    emit sheetsChanged();
    emit layoutChanged(0);
}

int TCell5::GetSheetCount() const
{
    return int(sheets.size());
}

void TCell5::AppendSheet(int count)
{
    InsertSheet(int(sheets.size()), count);
}

void TCell5::InsertSheet(int sheet, int count)
{
    // An index equal to the sheet count is allowed and appends.
    if (sheet < 0 || sheet > int(sheets.size()) || count <= 0 || count > 1000)
        return;
    for (int k = 0; k < count; ++k) {
        // The label follows the growing sheet count, not the position: two sheets inserted at the
        // front of a workbook of two are called Sheet3 and Sheet4.
        sheets.insert(sheets.begin() + sheet + k, std::make_unique<SheetData>(NewSheet(int(sheets.size()))));
        d->needsCalc.insert(d->needsCalc.begin() + sheet + k, 0);
    }
    // Keeps the same sheet current: with two sheets inserted at 0, current sheet 1 becomes 3.
    if (currentSheet >= sheet && int(sheets.size()) > count)
        currentSheet += count;
    // Undo doesn't reach across a change in the list of sheets.
    d->undo.clear();
    d->redo.clear();
    modified = true;
    emit sheetsChanged();
}

void TCell5::DeleteSheet(int sheet, int count)
{
    if (sheet < 0 || sheet >= int(sheets.size()) || count <= 0)
        return;
    count = std::min(count, int(sheets.size()) - sheet);
    // One sheet has to remain. Asked to delete all three, this removes the first two and keeps the
    // last.
    if (count >= int(sheets.size()))
        count = int(sheets.size()) - 1;
    if (count <= 0)
        return;
    sheets.erase(sheets.begin() + sheet, sheets.begin() + sheet + count);
    d->needsCalc.erase(d->needsCalc.begin() + sheet, d->needsCalc.begin() + sheet + count);
    // A current sheet behind the gap moves up with its index. One that was deleted passes on to
    // the sheet now in its place, or to the last: of four sheets with 3 current, deleting 2 and 3
    // leaves 1 current.
    if (currentSheet >= sheet + count)
        currentSheet -= count;
    else if (currentSheet >= sheet)
        currentSheet = std::min(sheet, int(sheets.size()) - 1);
    d->undo.clear();
    d->redo.clear();
    modified = true;
    emit sheetsChanged();
}

int TCell5::GetCurrentSheet() const
{
    return currentSheet;
}

void TCell5::SetCurrentSheet(int sheet)
{
    // Here -1 is refused, not resolved. Switching is no edit, so modified stays as it was.
    if (sheet < 0 || sheet >= int(sheets.size()) || sheet == currentSheet)
        return;
    currentSheet = sheet;
    emit sheetsChanged();
}

void TCell5::SetSheetLabel(int sheet, const QString &label)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->label = label;
        modified = true;
        emit sheetsChanged();
    }
}

QString TCell5::GetSheetLabel(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? QString() : sheets[i]->label;
}

// ---------------------------------------------------------------- size

void TCell5::SetColCount(int count, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    // The product is taken in 64 bits so that it can't overflow before the test. Zero rows count
    // as one, or an empty sheet would accept any number of columns.
    if (!s || count < 0 || qint64(count) * std::max(1, s->rowCount) > MaxCellsPerSheet ||
        count == s->colCount)
        return;
    Regrid(*s, s->rowCount, count);
    ClampCursor(*s);
    // The flag must be set before layout() emits its signal, or a slot that reads the sheet would
    // get old results.
    valueChanged(sheet);
    layout(sheet);
}

int TCell5::GetColCount(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? 0 : sheets[i]->colCount;
}

void TCell5::SetRowCount(int count, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || count < 0 || qint64(count) * std::max(1, s->colCount) > MaxCellsPerSheet ||
        count == s->rowCount)
        return;
    Regrid(*s, count, s->colCount);
    ClampCursor(*s);
    valueChanged(sheet);
    layout(sheet);
}

int TCell5::GetRowCount(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? 0 : sheets[i]->rowCount;
}

namespace
{

// Inserts (count > 0) or deletes (count < 0) rows or columns at `at`,
// moving formulas, merges, cursor and header bands with the cells.
void ShiftLines(SheetData &s, int at, int count, bool rows)
{
    // Works in a fixed order: cells, line sizes, formats of new lines, formulas, merges, then
    // cursor and bands. Callers have checked at, count and the size limit.
    const int oldRows = s.rowCount, oldCols = s.colCount;
    const int newRows = rows ? oldRows + count : oldRows;
    const int newCols = rows ? oldCols : oldCols + count;
    auto mapIndex = [&](int i) {
        // old line index -> new line index, or -1 when deleted
        if (count > 0)
            return i >= at ? i + count : i;
        if (i >= at && i < at - count)
            return -1;
        return i >= at ? i + count : i;
    };
    QVector<SheetCell> cells;
    if (rows && count > 0) {
        // Rows are contiguous runs of cells: insert them in place, so a long
        // sheet is never held twice. Growth leaves room for the rows that
        // usually follow (a totals row), and room never written costs no
        // memory.
        cells = std::move(s.cells);
        const qsizetype needed = qsizetype(newRows) * newCols;
        if (cells.capacity() < needed)
            cells.reserve(needed + needed / 2);
        cells.insert(qsizetype(at) * oldCols, qsizetype(count) * oldCols, SheetCell{});
    } else {
        cells.resize(qsizetype(newRows) * newCols);
    }
    // The extra condition skips the copy when rows were inserted, because s.cells has then already
    // been moved into cells.
    for (int r = 0; r < oldRows && !(rows && count > 0); ++r) {
        const int nr = rows ? mapIndex(r) : r;
        if (nr < 0)
            continue;
        for (int c = 0; c < oldCols; ++c) {
            const int nc = rows ? c : mapIndex(c);
            if (nc < 0)
                continue;
            cells[nr * newCols + nc] = std::move(s.cells[r * oldCols + c]);
        }
    }
    QVector<int> &sizes = rows ? s.rowHeights : s.colWidths;
    // Starts with default sizes, then puts each surviving line's size at its new index.
    QVector<int> newSizes(rows ? newRows : newCols, rows ? DefaultRowHeight : DefaultColWidth);
    for (int i = 0; i < sizes.size(); ++i)
        if (const int ni = mapIndex(i); ni >= 0)
            newSizes[ni] = sizes[i];

    if (count > 0) {
        // New lines take the neighbour's format: the line before, or the one
        // after when inserting at the top.
        const int source = at - 1 >= 1 ? at - 1 : (at + count < (rows ? newRows : newCols) ? at + count : -1);
        if (source >= 0) {
            newSizes.detach();
            for (int k = 0; k < count; ++k)
                newSizes[at + k] = newSizes[source];
            const int lineLen = rows ? newCols : newRows;
            for (int j = 0; j < lineLen; ++j) {
                const int sc = rows ? j : source, sr = rows ? source : j;
                // Only the format is copied; the new cells stay empty.
                const CellFormatRef f = cells[sr * newCols + sc].format;
                for (int k = 0; k < count; ++k) {
                    const int c = rows ? j : at + k, r = rows ? at + k : j;
                    cells[r * newCols + c].format = f;
                }
            }
        }
    }
    s.cells = std::move(cells);
    sizes = std::move(newSizes);
    s.rowCount = newRows;
    s.colCount = newCols;

    // Runs over all formulas of the sheet, since one far from the change may still refer to moved
    // lines. No result means the formula object can stay.
    for (SheetCell &cell : s.cells) {
        if (!cell.formula)
            continue;
        auto moved = rows ? cell.formula->movedRows(at, count) : cell.formula->movedCols(at, count);
        if (moved)
            cell.formula = FormulaRef(std::move(*moved));
    }

    // A merge stretches when lines are inserted inside it. It is dropped when all its lines are
    // deleted or only one cell is left.
    QList<CellRange> merges;
    for (CellRange m : std::as_const(s.merges)) {
        int &a = rows ? m.row1 : m.col1;
        int &b = rows ? m.row2 : m.col2;
        int na = a, nb = b;
        MoveBand(na, nb, at, count);
        if (nb < na)
            continue;
        a = na;
        b = nb;
        if (!m.isSingleCell())
            merges << m;
    }
    s.merges = merges;

    auto moveCursor = [&](int &v) {
        if (count > 0 ? v >= at : v >= at - count)
            v += count;
        else if (count < 0 && v >= at)
            v = at;
    };
    if (rows) {
        moveCursor(s.currentRow);
        moveCursor(s.selection.row1);
        moveCursor(s.selection.row2);
        MoveBand(s.freezeRowFirst, s.freezeRowLast, at, count);
        MoveBand(s.printHeaderFirst, s.printHeaderLast, at, count);
    } else {
        moveCursor(s.currentCol);
        moveCursor(s.selection.col1);
        moveCursor(s.selection.col2);
        MoveBand(s.freezeColFirst, s.freezeColLast, at, count);
    }
    ClampCursor(s);
}

} // namespace

void TCell5::insertLines(bool rows, int at, int count, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    const int lines = rows ? s->rowCount : s->colCount;
    const int across = rows ? s->colCount : s->rowCount;
    if (at < 1 || at > lines || count <= 0 || qint64(lines + qint64(count)) * across > MaxCellsPerSheet)
        return;
    ShiftLines(*s, at, count, rows);
    valueChanged(sheet);
    layout(sheet);
}

void TCell5::deleteLines(bool rows, int at, int count, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    const int lines = rows ? s->rowCount : s->colCount;
    if (at < 1 || at >= lines || count <= 0)
        return;
    count = std::min(count, lines - at);
    ShiftLines(*s, at, -count, rows);
    valueChanged(sheet);
    layout(sheet);
}

void TCell5::InsertRow(int row, int count, int sheet)
{
    insertLines(true, row, count, sheet);
}

void TCell5::DeleteRow(int row, int count, int sheet)
{
    deleteLines(true, row, count, sheet);
}

void TCell5::InsertCol(int col, int count, int sheet)
{
    insertLines(false, col, count, sheet);
}

void TCell5::DeleteCol(int col, int count, int sheet)
{
    deleteLines(false, col, count, sheet);
}

// ---------------------------------------------------------------- sizes

namespace
{
// Mode 0 gives tenths of a millimetre, turned into pixels at 96 to the inch: 100, or 10 mm,
// becomes 38. Any other mode is already in pixels.
int ToPixels(int mode, int size)
{
    return mode == 0 ? int(std::lround(size * 96.0 / 254.0)) : size;
}
} // namespace

void TCell5::SetRowHeight(int mode, int height, int row, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    // The upper limit applies to the number as given, before conversion. What is stored, and what
    // GetRowHeight returns, is pixels in either mode.
    if (!s || row < 0 || row >= s->rowCount || height < 0 || height > 10000)
        return;
    s->rowHeights[row] = ToPixels(mode, height);
    layout(sheet);
}

int TCell5::GetRowHeight(int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || row < 0 || row >= sheets[i]->rowCount)
        return DefaultRowHeight;
    return sheets[i]->rowHeights[row];
}

void TCell5::SetColWidth(int mode, int width, int col, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || col < 0 || col >= s->colCount || width < 0 || width > 10000)
        return;
    s->colWidths[col] = ToPixels(mode, width);
    layout(sheet);
}

int TCell5::GetColWidth(int col, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || col < 0 || col >= sheets[i]->colCount)
        return DefaultColWidth;
    return sheets[i]->colWidths[col];
}

// Only works out the width and doesn't set it. It is the widest text of the column plus 8 pixels,
// or the present width when there is no text to measure.
int TCell5::GetBestColWidth(int col, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || col < 0 || col >= sheets[i]->colCount)
        return DefaultColWidth;
    const SheetData &s = Sheet(i);
    TextMeasure measure;
    {
        // The hook is copied under the lock and called after it is released, so measuring doesn't
        // block other users of the shared state.
        QMutexLocker lock(&shared().mutex);
        measure = shared().measure;
    }
    int best = 0;
    for (int r = 0; r < s.rowCount; ++r) {
        // Text merged across columns has more room than this column, so it must not widen it.
        // Merges down rows alone are still measured.
        const CellRange m = GetMergeRange(col, r, i);
        if (m.col1 != m.col2)
            continue;
        const QString text = GetCellString(col, r, i);
        if (text.isEmpty())
            continue;
        const CellFormat &f = *s.at(col, r).format;
        int width = 0;
        if (measure) {
            width = measure(GetFontName(f.font), f.fontSize, f.fontStyle, text);
        } else {
            // Without a font engine: full-width characters take the font's
            // pixel size, others a little over half of it.
            const double px = f.fontSize * 96.0 / 72.0;
            double w = 0;
            for (QChar ch : text)
                w += ch.unicode() >= 0x2E80 ? px : px * 0.6;
            width = int(std::ceil(w));
        }
        best = std::max(best, width + 8);
    }
    return best > 0 ? best : s.colWidths[col];
}

void TCell5::ShowGridLines(int show, int sheet)
{
    // A display setting: it emits propertiesChanged and leaves modified alone.
    if (SheetData *s = sheetPtr(sheet)) {
        s->gridLines = show != 0;
        emit propertiesChanged();
    }
}

bool TCell5::GetGridLines(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i >= 0 && sheets[i]->gridLines;
}

void TCell5::SetScreenScale(int sheet, double scale)
{
    SheetData *s = sheetPtr(sheet);
    // Written as a negated comparison so that NaN is refused too.
    if (!s || !(scale > 0.0) || scale > 20.0)
        return;
    s->screenScale = scale;
    emit propertiesChanged();
}

double TCell5::GetScreenScale(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? 1.0 : sheets[i]->screenScale;
}

void TCell5::RedrawAll()
{
    emit redrawRequested();
}
