#include "platform/sheet/TCell5.h"

#include "platform/sheet/SheetFormula.h"

#include <QDate>
#include <QMutex>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <deque>

using namespace sheet;

namespace
{

// Keeps a runaway count from eating the memory; no report comes near it.
constexpr qint64 MaxCellsPerSheet = 16 * 1024 * 1024;
constexpr int MaxUndoSteps = 50;

struct Clip {
    int cols = 0, rows = 0;
    QVector<SheetCell> cells;
    QList<CellRange> merges; // relative to the block
    QString text;
    int srcCol = 0, srcRow = 0;
    bool valid = false;
};

struct Shared {
    QMutex mutex;
    QStringList fonts{u"宋体"_qs,    u"黑体"_qs,   u"楷体_GB2312"_qs,     u"仿宋_GB2312"_qs, u"隶书"_qs,
                      u"幼圆"_qs,    u"Arial"_qs,  u"Times New Roman"_qs, u"Courier New"_qs, u"Tahoma"_qs,
                      u"Verdana"_qs, u"新宋体"_qs, u"微软雅黑"_qs,        u"楷体"_qs,        u"仿宋"_qs};
    QVector<int> palette{-1};
    TCell5::PrintHandler print;
    TCell5::ExportHandler exporter;
    TCell5::ClipboardPut clipPut;
    TCell5::ClipboardGet clipGet;
    TCell5::TextMeasure measure;
    Clip clip;
    QString localClipboard;
};

Shared &shared()
{
    static Shared s;
    return s;
}

double TextAsNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

double CellValue(const SheetCell &cell)
{
    if (cell.kind == ValueKind::Number)
        return cell.number;
    if (cell.kind == ValueKind::Text)
        return TextAsNumber(cell.text);
    return 0.0;
}

bool IsNumericFormat(const CellFormat &f)
{
    return f.dataType == DataNumber || f.inputMode == InputDecimal || f.inputMode == InputInteger;
}

QString NumberText(double v, int decimals)
{
    if (decimals >= 0) {
        QString text = QString::number(v, 'f', std::min(decimals, 15));
        // A negative value too small for the places shown (or -0) is zero
        // to the reader: "-0.00" would look like a debt of nothing.
        if (text.startsWith(u'-') &&
            std::all_of(text.cbegin() + 1, text.cend(), [](QChar ch) { return ch == u'0' || ch == u'.'; }))
            text.remove(0, 1);
        return text;
    }
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

SheetData NewSheet(int index)
{
    SheetData s;
    s.cells.resize(s.rowCount * s.colCount);
    s.rowHeights.fill(DefaultRowHeight, s.rowCount);
    s.colWidths.fill(DefaultColWidth, s.colCount);
    s.label = QStringLiteral("Sheet%1").arg(index + 1);
    return s;
}

// Resizes the cell grid keeping cells at their coordinates.
void Regrid(SheetData &s, int rows, int cols)
{
    QVector<SheetCell> cells(qsizetype(rows) * cols);
    for (int r = 0; r < std::min(rows, s.rowCount); ++r)
        for (int c = 0; c < std::min(cols, s.colCount); ++c)
            cells[r * cols + c] = std::move(s.cells[r * s.colCount + c]);
    s.cells = std::move(cells);
    s.rowHeights.resize(rows);
    for (int r = s.rowCount; r < rows; ++r)
        s.rowHeights[r] = DefaultRowHeight;
    s.colWidths.resize(cols);
    for (int c = s.colCount; c < cols; ++c)
        s.colWidths[c] = DefaultColWidth;
    s.rowCount = rows;
    s.colCount = cols;
    QList<CellRange> kept;
    for (CellRange m : std::as_const(s.merges)) {
        m.col2 = std::min(m.col2, cols - 1);
        m.row2 = std::min(m.row2, rows - 1);
        if (m.col1 <= m.col2 && m.row1 <= m.row2 && !m.isSingleCell())
            kept << m;
    }
    s.merges = kept;
}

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

struct TCell5::Private {
    struct Step {
        int sheet;
        SheetData data;
    };
    std::deque<Step> undo, redo;
    std::vector<char> needsCalc;
};

TCell5::TCell5(QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    ResetWorkbook();
}

TCell5::~TCell5() = default;

// ---------------------------------------------------------------- helpers

int TCell5::ResolveSheet(int sheet) const
{
    if (sheet == -1)
        sheet = currentSheet;
    return sheet >= 0 && sheet < int(sheets.size()) ? sheet : -1;
}

SheetData *TCell5::sheetPtr(int sheet)
{
    const int s = ResolveSheet(sheet);
    return s < 0 ? nullptr : sheets[s].get();
}

SheetCell *TCell5::cellPtr(int col, int row, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row))
        return nullptr;
    return &s->at(col, row);
}

const SheetCell *TCell5::cellPtr(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return nullptr;
    const SheetData &s = *sheets[i];
    if (!s.validCell(col, row))
        return nullptr;
    ensureCalculated(i);
    return &s.at(col, row);
}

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

void TCell5::valueChanged(int sheet)
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return;
    if (!calcManually)
        d->needsCalc[i] = 1;
}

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
    if (sheet < 0 || sheet > int(sheets.size()) || count <= 0 || count > 1000)
        return;
    for (int k = 0; k < count; ++k) {
        sheets.insert(sheets.begin() + sheet + k, std::make_unique<SheetData>(NewSheet(int(sheets.size()))));
        d->needsCalc.insert(d->needsCalc.begin() + sheet + k, 0);
    }
    if (currentSheet >= sheet && int(sheets.size()) > count)
        currentSheet += count;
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
    if (count >= int(sheets.size()))
        count = int(sheets.size()) - 1;
    if (count <= 0)
        return;
    sheets.erase(sheets.begin() + sheet, sheets.begin() + sheet + count);
    d->needsCalc.erase(d->needsCalc.begin() + sheet, d->needsCalc.begin() + sheet + count);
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
    if (!s || count < 0 || qint64(count) * std::max(1, s->rowCount) > MaxCellsPerSheet ||
        count == s->colCount)
        return;
    Regrid(*s, s->rowCount, count);
    ClampCursor(*s);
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

    for (SheetCell &cell : s.cells) {
        if (!cell.formula)
            continue;
        auto moved = rows ? cell.formula->movedRows(at, count) : cell.formula->movedCols(at, count);
        if (moved)
            cell.formula = FormulaRef(std::move(*moved));
    }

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

// ---------------------------------------------------------------- values

void TCell5::SetCellString(int col, int row, int sheet, const QString &text)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    cell->kind = text.isEmpty() ? ValueKind::Empty : ValueKind::Text;
    cell->text = text;
    cell->number = 0;
    cell->error = FormulaError::None;
    valueChanged(sheet);
    changed(sheet, col, row, col, row);
}

void TCell5::SetCellDouble(int col, int row, int sheet, double value)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    cell->kind = ValueKind::Number;
    cell->number = std::isfinite(value) ? value : 0.0;
    cell->text.clear();
    cell->error = FormulaError::None;
    valueChanged(sheet);
    changed(sheet, col, row, col, row);
}

void TCell5::SetCellInput(int col, int row, int sheet, const QString &text)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return;
    // What the user types replaces a formula, as in any spreadsheet.
    if (cell->formula) {
        cell->formula.reset();
        formulasChanged(sheet);
    }
    if (IsNumericFormat(*cell->format)) {
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        if (ok) {
            SetCellDouble(col, row, sheet, v);
            return;
        }
    }
    SetCellString(col, row, sheet, text);
}

void TCell5::ClearCell(int col, int row, int sheet)
{
    SetCellString(col, row, sheet, QString());
}

QString TCell5::GetCellString(int col, int row, int sheet) const
{
    const SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return QString();
    if (cell->error != FormulaError::None) {
        if (hideFormulaErrorInfo)
            return QString();
        return cell->error == FormulaError::Circular ? QStringLiteral("#CIRC!") : QStringLiteral("#REF!");
    }
    switch (cell->kind) {
    case ValueKind::Empty:
        return QString();
    case ValueKind::Text:
        return cell->text;
    case ValueKind::Number:
        return NumberText(cell->number, cell->format->decimals);
    }
    return QString();
}

double TCell5::GetCellDouble(int col, int row, int sheet) const
{
    const SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell || cell->error != FormulaError::None)
        return 0.0;
    return CellValue(*cell);
}

bool TCell5::IsCellNumber(int col, int row, int sheet) const
{
    const SheetCell *cell = cellPtr(col, row, sheet);
    return cell && cell->kind == ValueKind::Number;
}

#define PM_FORMAT_ACCESSORS(Setter, Getter, field)                                                           \
    void TCell5::Setter(int col, int row, int sheet, int value)                                              \
    {                                                                                                        \
        SheetData *s = sheetPtr(sheet);                                                                      \
        if (s && s->validCell(col, row)) {                                                                   \
            if (s->at(col, row).format->field != value) /* a shared format stays shared */                  \
                s->editFormat(col, row, [value](CellFormat &f) { f.field = value; });                        \
            changed(sheet, col, row, col, row);                                                              \
        }                                                                                                    \
    }                                                                                                        \
    int TCell5::Getter(int col, int row, int sheet) const                                                    \
    {                                                                                                        \
        const int i = ResolveSheet(sheet);                                                                   \
        if (i < 0 || !sheets[i]->validCell(col, row))                                                        \
            return CellFormat{}.field;                                                                       \
        return sheets[i]->at(col, row).format->field;                                                        \
    }

PM_FORMAT_ACCESSORS(SetCellDataType, GetCellDataType, dataType)
PM_FORMAT_ACCESSORS(SetCellDecimals, GetCellDecimals, decimals)
PM_FORMAT_ACCESSORS(SetCellDateFormat, GetCellDateFormat, dateFormat)
PM_FORMAT_ACCESSORS(SetCellInputMode, GetCellInputMode, inputMode)
PM_FORMAT_ACCESSORS(SetCellFont, GetCellFont, font)
PM_FORMAT_ACCESSORS(SetCellFontSize, GetCellFontSize, fontSize)
PM_FORMAT_ACCESSORS(SetCellFontStyle, GetCellFontStyle, fontStyle)
PM_FORMAT_ACCESSORS(SetCellAlign, GetCellAlign, align)
PM_FORMAT_ACCESSORS(SetCellTextStyle, GetCellTextStyle, textStyle)
PM_FORMAT_ACCESSORS(SetCellBackColor, GetCellBackColor, backColor)

#undef PM_FORMAT_ACCESSORS

// ---------------------------------------------------------------- tags

void TCell5::SetCellTag(int col, int row, int sheet, const QString &tag)
{
    if (SheetCell *cell = cellPtr(col, row, sheet)) {
        cell->tag = tag;
        modified = true;
    }
}

QString TCell5::GetCellTag(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row))
        return QString();
    return sheets[i]->at(col, row).tag;
}

// ---------------------------------------------------------------- formulas

bool TCell5::SetCellFormula(int col, int row, int sheet, const QString &formula)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return false;
    if (formula.trimmed().isEmpty()) {
        if (cell->formula) {
            cell->formula.reset();
            cell->error = FormulaError::None;
            formulasChanged(sheet);
            changed(sheet, col, row, col, row);
        }
        return true;
    }
    auto compiled = SheetFormula::Compile(formula);
    if (!compiled)
        return false;
    cell->formula = FormulaRef(std::move(*compiled));
    formulasChanged(sheet);
    changed(sheet, col, row, col, row);
    return true;
}

QString TCell5::GetCellFormula(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row))
        return QString();
    const auto &f = sheets[i]->at(col, row).formula;
    return f ? f->text() : QString();
}

bool TCell5::HasCellFormula(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i >= 0 && sheets[i]->validCell(col, row) && sheets[i]->at(col, row).formula;
}

namespace sheet
{
// Formulas in an order where every formula comes after the formulas it reads,
// with their ranges clipped to the sheet: recalculation is one pass.
struct CalcPlan {
    struct Entry {
        qsizetype cell;
        double constant;
        quint32 firstTerm, termCount;
        FormulaError error; // cycles and deleted references, known when planned
    };
    struct Term {
        double sign;
        int c1, r1, c2, r2;
    };
    int rows = 0, cols = 0;
    std::vector<Entry> order;
    std::vector<Term> terms;
};
} // namespace sheet

namespace
{

// Depth-first over the references without recursion; a cell met again while
// it is still open closes a cycle.
std::shared_ptr<CalcPlan> BuildPlan(const SheetData &s)
{
    auto plan = std::make_shared<CalcPlan>();
    plan->rows = s.rowCount;
    plan->cols = s.colCount;
    const qsizetype n = s.cells.size();
    std::vector<quint8> state(n, 0); // 0 pending, 1 open, 2 planned
    struct Frame {
        qsizetype idx;
        qsizetype term = 0;
        int c = 0, r = 0;
        bool started = false;
        bool circular = false;
    };
    std::vector<Frame> stack;
    for (qsizetype start = 0; start < n; ++start) {
        if (!s.cells[start].formula || state[start] != 0)
            continue;
        state[start] = 1;
        stack.push_back({start});
        while (!stack.empty()) {
            Frame &f = stack.back();
            const SheetFormula &formula = *s.cells[f.idx].formula;
            const auto &terms = formula.terms();
            qsizetype pending = -1;
            for (; f.term < terms.size(); ++f.term, f.started = false) {
                const CellRange &range = terms[f.term].range;
                const int c1 = std::max(range.col1, 0), c2 = std::min(range.col2, s.colCount - 1);
                const int r1 = std::max(range.row1, 0), r2 = std::min(range.row2, s.rowCount - 1);
                if (!f.started) {
                    f.c = c1;
                    f.r = r1;
                    f.started = true;
                }
                for (; f.r <= r2; ++f.r, f.c = c1) {
                    for (; f.c <= c2; ++f.c) {
                        const qsizetype idx = qsizetype(f.r) * s.colCount + f.c;
                        if (!s.cells[idx].formula)
                            continue;
                        if (state[idx] == 0) {
                            pending = idx;
                            break;
                        }
                        if (state[idx] == 1)
                            f.circular = true;
                    }
                    if (pending >= 0)
                        break;
                }
                if (pending >= 0)
                    break;
            }
            if (pending >= 0) {
                state[pending] = 1;
                stack.push_back({pending});
                continue;
            }
            CalcPlan::Entry entry{f.idx, formula.constant(), quint32(plan->terms.size()), 0,
                                  FormulaError::None};
            if (formula.hasBrokenRef())
                entry.error = FormulaError::BadReference;
            else if (f.circular)
                entry.error = FormulaError::Circular;
            for (const SheetFormula::Term &t : terms) {
                const int c1 = std::max(t.range.col1, 0), c2 = std::min(t.range.col2, s.colCount - 1);
                const int r1 = std::max(t.range.row1, 0), r2 = std::min(t.range.row2, s.rowCount - 1);
                if (c1 <= c2 && r1 <= r2) {
                    plan->terms.push_back({t.sign, c1, r1, c2, r2});
                    ++entry.termCount;
                }
            }
            plan->order.push_back(entry);
            state[f.idx] = 2;
            stack.pop_back();
        }
    }
    return plan;
}

void Recalculate(SheetData &s)
{
    if (!s.calcPlan || s.calcPlan->rows != s.rowCount || s.calcPlan->cols != s.colCount)
        s.calcPlan = BuildPlan(s);
    const CalcPlan &plan = *s.calcPlan;
    SheetCell *cells = s.cells.data();
    const int cols = s.colCount;
    for (const CalcPlan::Entry &e : plan.order) {
        FormulaError error = e.error;
        double acc = e.constant;
        const CalcPlan::Term *t = plan.terms.data() + e.firstTerm;
        for (quint32 k = 0; k < e.termCount && error == FormulaError::None; ++k, ++t) {
            for (int r = t->r1; r <= t->r2; ++r) {
                const SheetCell *row = cells + qsizetype(r) * cols;
                for (int c = t->c1; c <= t->c2; ++c) {
                    const SheetCell &cell = row[c];
                    if (cell.error != FormulaError::None)
                        error = cell.error;
                    else if (cell.kind == ValueKind::Number)
                        acc += t->sign * cell.number;
                    else if (cell.kind == ValueKind::Text)
                        acc += t->sign * TextAsNumber(cell.text);
                }
            }
        }
        SheetCell &target = cells[e.cell];
        target.error = error;
        target.kind = ValueKind::Number;
        if (!target.text.isNull())
            target.text = QString();
        target.number = error == FormulaError::None ? acc : 0.0;
    }
}

} // namespace

void TCell5::ensureCalculated(int sheet) const
{
    if (sheet < 0 || calcManually || !d->needsCalc[sheet])
        return;
    d->needsCalc[sheet] = 0;
    Recalculate(*sheets[sheet]);
}

double TCell5::CalcFormula(const QString &text, int col, int row, int sheet)
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return 0.0;
    auto formula = SheetFormula::Compile(text);
    if (!formula || formula->hasBrokenRef())
        return 0.0;
    ensureCalculated(i);
    const SheetData &s = *sheets[i];
    double total = formula->constant();
    for (const SheetFormula::Term &t : formula->terms()) {
        if (t.range.contains(col, row))
            return 0.0; // the cell would depend on itself
        for (int r = std::max(t.range.row1, 0); r <= std::min(t.range.row2, s.rowCount - 1); ++r)
            for (int c = std::max(t.range.col1, 0); c <= std::min(t.range.col2, s.colCount - 1); ++c) {
                const SheetCell &cell = s.at(c, r);
                if (cell.error == FormulaError::None)
                    total += t.sign * CellValue(cell);
            }
    }
    return total;
}

void TCell5::CalculateAll(int sheet)
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return;
    Recalculate(*sheets[i]);
    d->needsCalc[i] = 0;
    emit cellsChanged(i, 0, 0, sheets[i]->colCount - 1, sheets[i]->rowCount - 1);
}

QString TCell5::GetCellName(int col, int row) const
{
    return CellName(col, row);
}

bool TCell5::ParseCellName(const QString &name, int &col, int &row)
{
    static const QRegularExpression re(QStringLiteral("^([A-Za-z]{1,4})([0-9]{1,7})$"));
    const auto m = re.match(name.trimmed());
    if (!m.hasMatch())
        return false;
    const int c = ColumnNumber(m.captured(1));
    const int r = m.captured(2).toInt();
    if (c < 1 || r < 1)
        return false;
    col = c;
    row = r;
    return true;
}

// ---------------------------------------------------------------- format

void TCell5::SetRangeAlign(int col1, int row1, int col2, int row2, int sheet, int align)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    for (int r = std::max(row1, 0); r <= std::min(row2, s->rowCount - 1); ++r)
        for (int c = std::max(col1, 0); c <= std::min(col2, s->colCount - 1); ++c)
            if (s->at(c, r).format->align != align)
                s->editFormat(c, r, [align](CellFormat &f) { f.align = align; });
    changed(sheet, col1, row1, col2, row2);
}

void TCell5::SetCellFontFormat(int col, int row, int sheet, int fontIndex, int style, int size, int align)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row))
        return;
    const CellFormat &now = *s->at(col, row).format;
    if (now.font != fontIndex || now.fontStyle != style || now.fontSize != size || now.align != align)
        s->editFormat(col, row, [&](CellFormat &f) {
            f.font = fontIndex;
            f.fontStyle = style;
            f.fontSize = size;
            f.align = align;
        });
    changed(sheet, col, row, col, row);
}

void TCell5::SetRangeInputMode(int col1, int row1, int col2, int row2, int sheet, int mode)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    for (int r = std::max(row1, 0); r <= std::min(row2, s->rowCount - 1); ++r)
        for (int c = std::max(col1, 0); c <= std::min(col2, s->colCount - 1); ++c)
            if (s->at(c, r).format->inputMode != mode)
                s->editFormat(c, r, [mode](CellFormat &f) { f.inputMode = mode; });
    changed(sheet, col1, row1, col2, row2);
}

void TCell5::setBorderSide(SheetData &s, int col, int row, int side, int style)
{
    // A side set already (the neighbour's shared edge) leaves a shared format shared.
    if (s.at(col, row).format->borders[side] != quint8(style))
        s.editFormat(col, row, [&](CellFormat &f) { f.borders[side] = quint8(style); });
    int nc = col, nr = row, opposite = -1;
    switch (side) {
    case SideLeft:
        nc = col - 1, opposite = SideRight;
        break;
    case SideTop:
        nr = row - 1, opposite = SideBottom;
        break;
    case SideRight:
        nc = col + 1, opposite = SideLeft;
        break;
    case SideBottom:
        nr = row + 1, opposite = SideTop;
        break;
    default:
        return;
    }
    if (s.validCell(nc, nr) && s.at(nc, nr).format->borders[opposite] != quint8(style))
        s.editFormat(nc, nr, [&](CellFormat &f) { f.borders[opposite] = quint8(style); });
}

void TCell5::SetCellBorder(int col, int row, int sheet, int side, int style)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row) || side < 0 || side >= BorderSideCount || style < 0 || style > 8)
        return;
    setBorderSide(*s, col, row, side, style);
    changed(sheet, col - 1, row - 1, col + 1, row + 1);
}

int TCell5::GetCellBorder(int col, int row, int sheet, int side) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row) || side < 0 || side >= BorderSideCount)
        return 0;
    return sheets[i]->at(col, row).format->borders[side];
}

void TCell5::DrawRangeBorder(int col1, int row1, int col2, int row2, int kind, int width, int /*color*/,
                             int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || width < 0 || width > 8 || kind < RangeGrid || kind > RangeBackDiagonal)
        return;
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    const int c1 = std::max(col1, 0), c2 = std::min(col2, s->colCount - 1);
    const int r1 = std::max(row1, 0), r2 = std::min(row2, s->rowCount - 1);
    if (kind == RangeGrid) {
        // Every line of the range, each cell's four sides and, round the
        // range, the sides its neighbours share with it.
        const quint8 style = quint8(width);
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c) {
                const auto &b = s->at(c, r).format->borders;
                if (b[SideLeft] != style || b[SideTop] != style || b[SideRight] != style || b[SideBottom] != style)
                    s->editFormat(c, r, [style](CellFormat &f) {
                        f.borders[SideLeft] = f.borders[SideTop] = f.borders[SideRight] = f.borders[SideBottom] =
                            style;
                    });
            }
        const auto side = [&](int c, int r, int which) {
            if (s->at(c, r).format->borders[which] != style)
                s->editFormat(c, r, [&](CellFormat &f) { f.borders[which] = style; });
        };
        for (int r = r1; r <= r2 && c1 <= c2; ++r) {
            if (c1 > 0)
                side(c1 - 1, r, SideRight);
            if (c2 + 1 < s->colCount)
                side(c2 + 1, r, SideLeft);
        }
        for (int c = c1; c <= c2 && r1 <= r2; ++c) {
            if (r1 > 0)
                side(c, r1 - 1, SideBottom);
            if (r2 + 1 < s->rowCount)
                side(c, r2 + 1, SideTop);
        }
        changed(sheet, c1 - 1, r1 - 1, c2 + 1, r2 + 1);
        return;
    }
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) {
            switch (kind) {
            case RangeGrid:
                for (int side = SideLeft; side <= SideBottom; ++side)
                    setBorderSide(*s, c, r, side, width);
                break;
            case RangeOutline:
                if (c == col1)
                    setBorderSide(*s, c, r, SideLeft, width);
                if (c == col2)
                    setBorderSide(*s, c, r, SideRight, width);
                if (r == row1)
                    setBorderSide(*s, c, r, SideTop, width);
                if (r == row2)
                    setBorderSide(*s, c, r, SideBottom, width);
                break;
            case RangeLeft:
                setBorderSide(*s, c, r, SideLeft, width);
                break;
            case RangeRight:
                setBorderSide(*s, c, r, SideRight, width);
                break;
            case RangeTop:
                setBorderSide(*s, c, r, SideTop, width);
                break;
            case RangeBottom:
                setBorderSide(*s, c, r, SideBottom, width);
                break;
            case RangeDiagonal:
                setBorderSide(*s, c, r, SideDiagonal, width);
                break;
            case RangeBackDiagonal:
                setBorderSide(*s, c, r, SideBackDiagonal, width);
                break;
            }
        }
    changed(sheet, c1 - 1, r1 - 1, c2 + 1, r2 + 1);
}

void TCell5::ClearRangeBorder(int col1, int row1, int col2, int row2, int kind, int sheet)
{
    DrawRangeBorder(col1, row1, col2, row2, kind, 0, -1, sheet);
}

CellFormat TCell5::GetCellFormat(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row))
        return CellFormat{};
    return *sheets[i]->at(col, row).format;
}

void TCell5::SetCellFormat(int col, int row, int sheet, const CellFormat &format)
{
    SheetData *s = sheetPtr(sheet);
    if (s && s->validCell(col, row)) {
        s->setFormat(col, row, CellFormat(format));
        changed(sheet, col, row, col, row);
    }
}

int TCell5::FindFontIndex(const QString &faceName, int add)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    const QString name = faceName.trimmed();
    for (int i = 0; i < g.fonts.size(); ++i)
        if (g.fonts[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    if (!add || name.isEmpty())
        return -1;
    g.fonts << name;
    return int(g.fonts.size()) - 1;
}

QString TCell5::GetFontName(int fontIndex)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    return fontIndex >= 0 && fontIndex < g.fonts.size() ? g.fonts[fontIndex] : g.fonts.front();
}

int TCell5::FindColorIndex(int rgb, int add)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    rgb &= 0xFFFFFF;
    for (int i = 1; i < g.palette.size(); ++i)
        if (g.palette[i] == rgb)
            return i;
    if (!add)
        return -1;
    g.palette << rgb;
    return int(g.palette.size()) - 1;
}

int TCell5::GetColor(int colorIndex)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    return colorIndex >= 1 && colorIndex < g.palette.size() ? g.palette[colorIndex] : -1;
}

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
    if (range.col1 > range.col2 || range.row1 > range.row2 || range.isSingleCell())
        return;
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

// ---------------------------------------------------------------- sizes

namespace
{
int ToPixels(int mode, int size)
{
    return mode == 0 ? int(std::lround(size * 96.0 / 254.0)) : size;
}
} // namespace

void TCell5::SetRowHeight(int mode, int height, int row, int sheet)
{
    SheetData *s = sheetPtr(sheet);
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

int TCell5::GetBestColWidth(int col, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || col < 0 || col >= sheets[i]->colCount)
        return DefaultColWidth;
    const SheetData &s = Sheet(i);
    TextMeasure measure;
    {
        QMutexLocker lock(&shared().mutex);
        measure = shared().measure;
    }
    int best = 0;
    for (int r = 0; r < s.rowCount; ++r) {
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

// ---------------------------------------------------------------- drop-downs

void TCell5::SetCellChoiceList(int col, int row, int sheet, const QString &items, int style)
{
    SheetData *s = sheetPtr(sheet);
    if (s && s->validCell(col, row)) {
        s->editFormat(col, row, [&](CellFormat &f) {
            f.choiceList = items;
            f.choiceStyle = style;
        });
        changed(sheet, col, row, col, row);
    }
}

QString TCell5::GetCellChoiceList(int col, int row, int sheet) const
{
    return GetCellFormat(col, row, sheet).choiceList;
}

QStringList TCell5::GetCellChoiceItems(int col, int row, int sheet) const
{
    QString list = GetCellChoiceList(col, row, sheet);
    list.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList items = list.split(u'\n');
    while (!items.isEmpty() && items.back().isEmpty())
        items.removeLast();
    return items;
}

// ---------------------------------------------------------------- input and selection

void TCell5::SetSheetEditMode(int sheet, int mode)
{
    if (SheetData *s = sheetPtr(sheet); s && (mode == 1 || mode == 2)) {
        s->editMode = mode;
        emit propertiesChanged();
    }
}

int TCell5::GetSheetEditMode(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? 0 : sheets[i]->editMode;
}

int TCell5::GetCurrentCol() const
{
    return sheets[currentSheet]->currentCol;
}

int TCell5::GetCurrentRow() const
{
    return sheets[currentSheet]->currentRow;
}

void TCell5::SetCurrentCell(int col, int row)
{
    SheetData &s = *sheets[currentSheet];
    if (!s.validCell(col, row))
        return;
    s.currentCol = col;
    s.currentRow = row;
    s.selection = CellRange{col, row, col, row};
    emit currentCellChanged(currentSheet, col, row);
    emit selectionChanged(currentSheet);
}

void TCell5::SelectRange(int col1, int row1, int col2, int row2)
{
    SheetData &s = *sheets[currentSheet];
    if (col1 == 0 && row1 == 0 && col2 == 0 && row2 == 0) {
        s.selection = CellRange{s.currentCol, s.currentRow, s.currentCol, s.currentRow};
        emit selectionChanged(currentSheet);
        return;
    }
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    CellRange range{std::max(col1, 0), std::max(row1, 0), std::min(col2, s.colCount - 1),
                    std::min(row2, s.rowCount - 1)};
    if (range.col1 > range.col2 || range.row1 > range.row2)
        return;
    s.selection = range;
    if (!range.contains(s.currentCol, s.currentRow)) {
        s.currentCol = range.col1;
        s.currentRow = range.row1;
        emit currentCellChanged(currentSheet, s.currentCol, s.currentRow);
    }
    emit selectionChanged(currentSheet);
}

void TCell5::GetSelectRange(int &col1, int &row1, int &col2, int &row2) const
{
    const CellRange &r = sheets[currentSheet]->selection;
    col1 = r.col1;
    row1 = r.row1;
    col2 = r.col2;
    row2 = r.row2;
}

CellRange TCell5::GetSelectRange() const
{
    return sheets[currentSheet]->selection;
}

bool TCell5::CanEditCell(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || workbookReadonly || !sheets[i]->validCell(col, row) || sheets[i]->editMode != 1)
        return false;
    return sheets[i]->at(col, row).format->inputMode != InputLocked;
}

// ---------------------------------------------------------------- clipboard

void TCell5::CopyRange(int col1, int row1, int col2, int row2)
{
    const SheetData &s = Sheet(currentSheet);
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    col1 = std::max(col1, 0);
    row1 = std::max(row1, 0);
    col2 = std::min(col2, s.colCount - 1);
    row2 = std::min(row2, s.rowCount - 1);
    if (col1 > col2 || row1 > row2)
        return;
    Clip clip;
    clip.srcCol = col1;
    clip.srcRow = row1;
    clip.cols = col2 - col1 + 1;
    clip.rows = row2 - row1 + 1;
    clip.cells.reserve(qsizetype(clip.cols) * clip.rows);
    QStringList lines;
    for (int r = row1; r <= row2; ++r) {
        QStringList fields;
        for (int c = col1; c <= col2; ++c) {
            clip.cells << s.at(c, r);
            fields << GetCellString(c, r, currentSheet);
        }
        lines << fields.join(u'\t');
    }
    for (const CellRange &m : s.merges)
        if (m.col1 >= col1 && m.col2 <= col2 && m.row1 >= row1 && m.row2 <= row2)
            clip.merges << CellRange{m.col1 - col1, m.row1 - row1, m.col2 - col1, m.row2 - row1};
    clip.text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    clip.valid = true;
    ClipboardPut put;
    {
        Shared &g = shared();
        QMutexLocker lock(&g.mutex);
        g.clip = clip;
        g.localClipboard = clip.text;
        put = g.clipPut;
    }
    if (put)
        put(clip.text);
}

void TCell5::CutRange(int col1, int row1, int col2, int row2)
{
    CopyRange(col1, row1, col2, row2);
    RecordUndoStep();
    SheetData &s = *sheets[currentSheet];
    for (int r = std::max(std::min(row1, row2), 0); r <= std::min(std::max(row1, row2), s.rowCount - 1); ++r)
        for (int c = std::max(std::min(col1, col2), 0); c <= std::min(std::max(col1, col2), s.colCount - 1);
             ++c) {
            SheetCell &cell = s.at(c, r);
            cell.kind = ValueKind::Empty;
            cell.text.clear();
            cell.number = 0;
            cell.formula.reset();
            cell.error = FormulaError::None;
        }
    formulasChanged(currentSheet);
    changed(currentSheet, col1, row1, col2, row2);
}

int TCell5::PasteAt(int col, int row, int /*option1*/, int /*option2*/, int option3)
{
    SheetData &s = *sheets[currentSheet];
    if (!s.validCell(col, row))
        return 0;
    ClipboardGet get;
    {
        QMutexLocker lock(&shared().mutex);
        get = shared().clipGet;
    }
    Clip clip;
    QString text;
    {
        Shared &g = shared();
        QMutexLocker lock(&g.mutex);
        text = g.localClipboard;
    }
    if (get)
        text = get();
    {
        Shared &g = shared();
        QMutexLocker lock(&g.mutex);
        if (g.clip.valid && text == g.clip.text)
            clip = g.clip;
    }
    const bool valuesOnly = option3 == 2;
    int written = 0;
    if (!clip.valid) {
        if (text.isEmpty())
            return 0;
        // Text from another program: tab-separated lines, values only.
        QString body = text;
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (body.endsWith(u'\n'))
            body.chop(1);
        const QStringList lines = body.split(u'\n');
        RecordUndoStep();
        for (int i = 0; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(u'\t');
            for (int j = 0; j < fields.size(); ++j) {
                const int c = col + j, r = row + i;
                if (!s.validCell(c, r) || (valuesOnly && s.at(c, r).format->inputMode == InputLocked))
                    continue;
                SetCellInput(c, r, currentSheet, fields[j]);
                ++written;
            }
        }
        return written;
    }
    RecordUndoStep();
    for (int i = 0; i < clip.rows; ++i)
        for (int j = 0; j < clip.cols; ++j) {
            const int c = col + j, r = row + i;
            if (!s.validCell(c, r))
                continue;
            const SheetCell &src = clip.cells[i * clip.cols + j];
            SheetCell &dst = s.at(c, r);
            if (valuesOnly) {
                if (dst.format->inputMode == InputLocked)
                    continue;
                dst.kind = src.kind;
                dst.number = src.number;
                dst.text = src.text;
                dst.error = FormulaError::None;
                dst.formula.reset();
            } else {
                dst = src;
                // Copied formulas keep pointing at the same neighbours.
                if (src.formula && (col != clip.srcCol || row != clip.srcRow))
                    dst.formula = FormulaRef(
                        src.formula->shifted(col - clip.srcCol, row - clip.srcRow));
            }
            ++written;
        }
    if (!valuesOnly) {
        for (const CellRange &m : std::as_const(clip.merges)) {
            const CellRange target{m.col1 + col, m.row1 + row, m.col2 + col, m.row2 + row};
            if (target.col2 < s.colCount && target.row2 < s.rowCount) {
                s.merges.removeIf([&](const CellRange &x) { return x.intersects(target); });
                s.merges << target;
            }
        }
        layout(currentSheet);
    }
    formulasChanged(currentSheet);
    changed(currentSheet, col, row, col + clip.cols - 1, row + clip.rows - 1);
    return written;
}

void TCell5::ClearRange(int col1, int row1, int col2, int row2, bool skipLocked)
{
    SheetData &s = *sheets[currentSheet];
    RecordUndoStep();
    for (int r = std::max(std::min(row1, row2), 0); r <= std::min(std::max(row1, row2), s.rowCount - 1); ++r)
        for (int c = std::max(std::min(col1, col2), 0); c <= std::min(std::max(col1, col2), s.colCount - 1);
             ++c) {
            SheetCell &cell = s.at(c, r);
            if (skipLocked && cell.format->inputMode == InputLocked)
                continue;
            cell.kind = ValueKind::Empty;
            cell.text.clear();
            cell.number = 0;
        }
    valueChanged(currentSheet);
    changed(currentSheet, col1, row1, col2, row2);
}

// ---------------------------------------------------------------- undo

void TCell5::RecordUndoStep()
{
    d->undo.push_back({currentSheet, *sheets[currentSheet]});
    if (int(d->undo.size()) > MaxUndoSteps)
        d->undo.pop_front();
    d->redo.clear();
}

bool TCell5::CanUndo() const
{
    return !d->undo.empty();
}

bool TCell5::CanRedo() const
{
    return !d->redo.empty();
}

void TCell5::Undo()
{
    if (d->undo.empty())
        return;
    Private::Step step = std::move(d->undo.back());
    d->undo.pop_back();
    if (step.sheet >= int(sheets.size()))
        return;
    d->redo.push_back({step.sheet, std::move(*sheets[step.sheet])});
    *sheets[step.sheet] = std::move(step.data);
    formulasChanged(step.sheet);
    layout(step.sheet);
    changed(step.sheet, 0, 0, sheets[step.sheet]->colCount - 1, sheets[step.sheet]->rowCount - 1);
}

void TCell5::Redo()
{
    if (d->redo.empty())
        return;
    Private::Step step = std::move(d->redo.back());
    d->redo.pop_back();
    if (step.sheet >= int(sheets.size()))
        return;
    d->undo.push_back({step.sheet, std::move(*sheets[step.sheet])});
    *sheets[step.sheet] = std::move(step.data);
    formulasChanged(step.sheet);
    layout(step.sheet);
    changed(step.sheet, 0, 0, sheets[step.sheet]->colCount - 1, sheets[step.sheet]->rowCount - 1);
}

// ---------------------------------------------------------------- find

int TCell5::FindText(const QString &text, int matchCase, int wholeCell, int scope, int order)
{
    SheetData &s = *sheets[currentSheet];
    if (text.isEmpty() || s.rowCount == 0 || s.colCount == 0)
        return 0;
    const CellRange area = scope == 2 ? s.selection : CellRange{0, 0, s.colCount - 1, s.rowCount - 1};
    const Qt::CaseSensitivity cs = matchCase == 1 ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const bool byCols = order == 2;
    const int outerFirst = byCols ? area.col1 : area.row1, outerLast = byCols ? area.col2 : area.row2;
    const int innerFirst = byCols ? area.row1 : area.col1, innerLast = byCols ? area.row2 : area.col2;
    int outer = byCols ? s.currentCol : s.currentRow;
    int inner = (byCols ? s.currentRow : s.currentCol) + 1;
    if (!area.contains(s.currentCol, s.currentRow)) {
        outer = outerFirst;
        inner = innerFirst;
    }
    for (; outer <= outerLast; ++outer, inner = innerFirst) {
        for (; inner <= innerLast; ++inner) {
            const int c = byCols ? outer : inner, r = byCols ? inner : outer;
            const QString value = GetCellString(c, r, currentSheet);
            const bool hit = wholeCell == 1 ? value.compare(text, cs) == 0 : value.contains(text, cs);
            if (hit) {
                s.currentCol = c;
                s.currentRow = r;
                emit currentCellChanged(currentSheet, c, r);
                return 1;
            }
        }
    }
    return 0;
}

void TCell5::ShowFindDialog(int mode)
{
    if (viewHost)
        viewHost->ShowFindDialog(mode);
}

void TCell5::StartEdit()
{
    if (viewHost)
        viewHost->StartEdit();
}

void TCell5::EndEdit()
{
    if (viewHost)
        viewHost->EndEdit();
}

int TCell5::IsModified() const
{
    return modified ? 1 : 0;
}

void TCell5::SetModified(int value)
{
    modified = value != 0;
}

// ---------------------------------------------------------------- properties

void TCell5::SetAllowDragdrop(bool v)
{
    allowDragdrop = v;
}

void TCell5::SetAllowExtend(bool v)
{
    allowExtend = v;
}

void TCell5::SetWorkbookReadonly(bool v)
{
    workbookReadonly = v;
    emit propertiesChanged();
}

void TCell5::SetNumCellColor(int rgb)
{
    numCellColor = rgb & 0xFFFFFF;
    emit propertiesChanged();
}

void TCell5::SetStrCellColor(int rgb)
{
    strCellColor = rgb & 0xFFFFFF;
    emit propertiesChanged();
}

void TCell5::SetFormulaCellColor(int rgb)
{
    formulaCellColor = rgb & 0xFFFFFF;
    emit propertiesChanged();
}

void TCell5::SetRdonlyCellColor(int rgb)
{
    rdonlyCellColor = rgb & 0xFFFFFF;
    emit propertiesChanged();
}

void TCell5::SetCalcManaually(bool v)
{
    if (calcManually == v)
        return;
    calcManually = v;
    if (!v) {
        std::fill(d->needsCalc.begin(), d->needsCalc.end(), 1);
        emit redrawRequested();
    }
}

void TCell5::SetProtectFormula(bool v)
{
    protectFormula = v;
}

void TCell5::SetCurCellMoveDir(int v)
{
    curCellMoveDir = v;
}

void TCell5::SetExtendPaste(int v)
{
    extendPaste = v;
}

void TCell5::SetHideFormulaErrorInfo(bool v)
{
    hideFormulaErrorInfo = v;
    emit propertiesChanged();
}

// ---------------------------------------------------------------- page setup

void TCell5::SetPaperSize(int code, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || (code != PaperA3 && code != PaperA4 && code != PaperA5))
        return;
    s->paperSize = code;
    modified = true;
}

int TCell5::GetPaperSize(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? PaperA4 : sheets[i]->paperSize;
}

void TCell5::SetPaperOrient(int orient, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || (orient != OrientPortrait && orient != OrientLandscape))
        return;
    s->paperOrient = orient;
    modified = true;
}

int TCell5::GetPaperOrient(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i < 0 ? OrientPortrait : sheets[i]->paperOrient;
}

void TCell5::SetPrintMargins(int top, int left, int bottom, int right, int sheet)
{
    SheetData *s = sheetPtr(sheet);
    auto ok = [](int v) { return v >= 0 && v <= 2000; };
    if (!s || !ok(top) || !ok(left) || !ok(bottom) || !ok(right))
        return;
    s->marginTop = top;
    s->marginLeft = left;
    s->marginBottom = bottom;
    s->marginRight = right;
    modified = true;
}

int TCell5::GetPrintMargin(int side, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return 0;
    const SheetData &s = *sheets[i];
    switch (side) {
    case 0:
        return s.marginLeft;
    case 1:
        return s.marginTop;
    case 2:
        return s.marginRight;
    case 3:
        return s.marginBottom;
    }
    return 0;
}

void TCell5::SetPageFooter(const QString &left, const QString &centre, const QString &right, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->footerLeft = left;
        s->footerCentre = centre;
        s->footerRight = right;
        modified = true;
    }
}

QString TCell5::GetPageFooter(int part, int sheet) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0)
        return QString();
    switch (part) {
    case 0:
        return sheets[i]->footerLeft;
    case 1:
        return sheets[i]->footerCentre;
    case 2:
        return sheets[i]->footerRight;
    }
    return QString();
}

QString TCell5::FormatFooterText(const QString &text, int page, int pageCount, const QString &date)
{
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            const QChar code = text[i + 1].toUpper();
            if (code == u'D') {
                out += date;
                ++i;
                continue;
            }
            if (code == u'P') {
                out += QString::number(page);
                ++i;
                continue;
            }
            if (code == u'S') {
                out += QString::number(pageCount);
                ++i;
                continue;
            }
            if (code == u'&') {
                out += u'&';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void TCell5::SetPrintHeaderRows(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->printHeaderFirst = first;
        s->printHeaderLast = (first < 1 || last < first) ? first - 1 : last;
    }
}

void TCell5::FreezeHeaderRows(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->freezeRowFirst = first;
        s->freezeRowLast = (first < 0 || last < first) ? first - 1 : last;
        emit layoutChanged(ResolveSheet(sheet));
    }
}

void TCell5::FreezeLeadingCols(int first, int last, int sheet)
{
    if (SheetData *s = sheetPtr(sheet)) {
        s->freezeColFirst = first;
        s->freezeColLast = (first < 0 || last < first) ? first - 1 : last;
        emit layoutChanged(ResolveSheet(sheet));
    }
}

void TCell5::SetSheetExportSwitch(int sheet, int on)
{
    if (SheetData *s = sheetPtr(sheet))
        s->exportSwitch = on != 0;
}

int TCell5::GetSheetExportSwitch(int sheet) const
{
    const int i = ResolveSheet(sheet);
    return i >= 0 && sheets[i]->exportSwitch ? 1 : 0;
}

int TCell5::PrintSheet(int mode, int sheet)
{
    PrintHandler handler;
    {
        QMutexLocker lock(&shared().mutex);
        handler = shared().print;
    }
    const int i = ResolveSheet(sheet);
    return handler && i >= 0 ? handler(*this, mode, i, false) : 0;
}

int TCell5::PrintPreview(int mode, int sheet)
{
    PrintHandler handler;
    {
        QMutexLocker lock(&shared().mutex);
        handler = shared().print;
    }
    const int i = ResolveSheet(sheet);
    return handler && i >= 0 ? handler(*this, mode, i, true) : 0;
}

int TCell5::ExportExcel(const QString &fileName, int sheet)
{
    ExportHandler handler;
    {
        QMutexLocker lock(&shared().mutex);
        handler = shared().exporter;
    }
    if (!handler || (sheet != -1 && ResolveSheet(sheet) < 0))
        return 0;
    return handler(*this, fileName, sheet);
}

void TCell5::SetPrintHandler(PrintHandler handler)
{
    QMutexLocker lock(&shared().mutex);
    shared().print = std::move(handler);
}

void TCell5::SetExportHandler(ExportHandler handler)
{
    QMutexLocker lock(&shared().mutex);
    shared().exporter = std::move(handler);
}

void TCell5::SetClipboardHooks(ClipboardPut put, ClipboardGet get)
{
    QMutexLocker lock(&shared().mutex);
    shared().clipPut = std::move(put);
    shared().clipGet = std::move(get);
}

void TCell5::SetTextMeasure(TextMeasure measure)
{
    QMutexLocker lock(&shared().mutex);
    shared().measure = std::move(measure);
}
