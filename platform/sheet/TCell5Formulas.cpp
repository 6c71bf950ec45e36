// Formulas of TCell5 and their recalculation.

#include "platform/sheet/TCell5Private.h"

#include "platform/sheet/SheetFormula.h"
#include <QRegularExpression>
#include <algorithm>

using namespace sheet;
using namespace sheet::detail;

// ---------------------------------------------------------------- formulas

bool TCell5::SetCellFormula(int col, int row, int sheet, const QString &formula)
{
    SheetCell *cell = cellPtr(col, row, sheet);
    if (!cell)
        return false;
    if (formula.trimmed().isEmpty()) {
        // Removing a formula leaves its last result in the cell as an ordinary value. Only the
        // error is reset, and a cell without a formula is not reported as changed.
        if (cell->formula) {
            cell->formula.reset();
            cell->error = FormulaError::None;
            formulasChanged(sheet);
            changed(sheet, col, row, col, row);
        }
        return true;
    }
    // Compiled before the cell is touched, so a text that does not compile leaves the old formula
    // in place.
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
        // The part of CalcPlan::terms that belongs to this formula: firstTerm 4 with termCount 2
        // means terms 4 and 5. An index is used because the vector still grows, and may move,
        // while the plan is built.
        quint32 firstTerm, termCount;
        FormulaError error; // cycles and deleted references, known when planned
    };
    struct Term {
        double sign;
        int c1, r1, c2, r2;
    };
    // The sheet size the plan was made for. Cell indexes and clipped ranges hold only for that
    // size, so Recalculate compares it before using the plan.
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
    // The place where the scan of one formula's references stopped. When a cell it reads has to be
    // planned first, the frame waits on the stack and later goes on from the same term, column and
    // row.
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
            // Clearing started with each new term makes the scan begin at that term's own corner.
            // After an interruption it is still set, so the scan resumes where it was.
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
                        // An open cell is waiting further down the stack or is the formula itself.
                        // Only the formula that meets it is marked: if A1 reads B1 and B1 reads
                        // A1, B1 is marked and planned first, and A1 takes over the error when it
                        // is calculated.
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
                // This may move the stack's storage and leave f dangling, so the loop starts again
                // at once and takes a new reference.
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
                // A range wholly off the sheet adds nothing to the sum and is left out of the
                // plan.
                if (c1 <= c2 && r1 <= r2) {
                    plan->terms.push_back({t.sign, c1, r1, c2, r2});
                    ++entry.termCount;
                }
            }
            // Reached only when no reference is pending any more, which is what puts a formula
            // after those it reads.
            plan->order.push_back(entry);
            state[f.idx] = 2;
            stack.pop_back();
        }
    }
    return plan;
}

void Recalculate(SheetData &s)
{
    // The plan depends on the formulas and the sheet size, not on the values, so it can be kept
    // while only numbers and texts change.
    if (!s.calcPlan || s.calcPlan->rows != s.rowCount || s.calcPlan->cols != s.colCount)
        s.calcPlan = BuildPlan(s);
    const CalcPlan &plan = *s.calcPlan;
    SheetCell *cells = s.cells.data();
    const int cols = s.colCount;
    for (const CalcPlan::Entry &e : plan.order) {
        FormulaError error = e.error;
        double acc = e.constant;
        const CalcPlan::Term *t = plan.terms.data() + e.firstTerm;
        // An error known from planning skips all terms, and one found in a cell ends the sum after
        // the current term. The formula then takes over that error, so it spreads to the formulas
        // that read this one.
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
        // Written back at once, because entries later in the same pass read this cell.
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
    // In manual mode the mark is left set, so the sheet is still calculated once automatic
    // calculation returns.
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
    // Brings the cells to be read up to date first; in manual mode they are used as they stand.
    ensureCalculated(i);
    const SheetData &s = *sheets[i];
    double total = formula->constant();
    for (const SheetFormula::Term &t : formula->terms()) {
        if (t.range.contains(col, row))
            return 0.0; // the cell would depend on itself
        for (int r = std::max(t.range.row1, 0); r <= std::min(t.range.row2, s.rowCount - 1); ++r)
            for (int c = std::max(t.range.col1, 0); c <= std::min(t.range.col2, s.colCount - 1); ++c) {
                const SheetCell &cell = s.at(c, r);
                // Cells with an error are passed over here, whereas Recalculate would make the
                // whole result an error.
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
    // Runs whatever the mark or the manual setting says, so this is how a sheet gets calculated in
    // manual mode. Clearing the mark spares ensureCalculated a second run.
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
    // At most seven digits are accepted, so toInt cannot overflow. Rows count from 1: "B12" gives
    // row 12, while "B0" is refused. On failure col and row keep their values.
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
