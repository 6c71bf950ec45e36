// Editing a TCell5 as a user does: current cell and selection, clipboard,
// undo, find and the editing properties.

#include "platform/sheet/TCell5Private.h"

#include "platform/sheet/SheetFormula.h"
#include <algorithm>

using namespace sheet;
using namespace sheet::detail;

namespace
{

// Every step stores a copy of a whole sheet, so this limit is what bounds the memory the history
// takes. RecordUndoStep drops the oldest step when a 51st is added.
constexpr int MaxUndoSteps = 50;

} // namespace

// ---------------------------------------------------------------- input and selection

void TCell5::SetSheetEditMode(int sheet, int mode)
{
    // Values other than 1 and 2 are ignored without a signal. CanEditCell lets a cell be edited
    // only in mode 1.
    if (SheetData *s = sheetPtr(sheet); s && (mode == 1 || mode == 2)) {
        s->editMode = mode;
        emit propertiesChanged();
    }
}

int TCell5::GetSheetEditMode(int sheet) const
{
    // The result 0 tells the caller that the sheet does not exist, since the setter never accepts
    // 0 as a mode.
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
    // The state is complete before either signal goes out, so a slot that reads the position or
    // the selection back gets the new values. Moving the current cell also shrinks the selection
    // to that cell; an invalid position changes neither.
    s.currentCol = col;
    s.currentRow = row;
    s.selection = CellRange{col, row, col, row};
    emit currentCellChanged(currentSheet, col, row);
    emit selectionChanged(currentSheet);
}

void TCell5::SelectRange(int col1, int row1, int col2, int row2)
{
    SheetData &s = *sheets[currentSheet];
    // Four zeros are a request to shrink the selection to the current cell, not to select the cell
    // at 0, 0.
    if (col1 == 0 && row1 == 0 && col2 == 0 && row2 == 0) {
        s.selection = CellRange{s.currentCol, s.currentRow, s.currentCol, s.currentRow};
        emit selectionChanged(currentSheet);
        return;
    }
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    // Clips the ordered corners to the sheet. With 4 columns and 8 rows, columns -1 to 5 and rows
    // 2 to 9 become columns 0 to 3 and rows 2 to 7. A range wholly outside ends up with its first
    // index above its last, and the old selection then stays.
    CellRange range{std::max(col1, 0), std::max(row1, 0), std::min(col2, s.colCount - 1),
                    std::min(row2, s.rowCount - 1)};
    if (range.col1 > range.col2 || range.row1 > range.row2)
        return;
    s.selection = range;
    // The current cell must lie inside the selection. It moves to the top left corner only when
    // the new range leaves it out, so extending a selection around it does not move it.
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
    // The order of the tests matters: the index is checked before it is used on the sheets, and
    // validCell has to pass before the cell's format is read below.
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
    // The cast widens the product before multiplying, so a very large range does not overflow an
    // int.
    clip.cells.reserve(qsizetype(clip.cols) * clip.rows);
    QStringList lines;
    for (int r = row1; r <= row2; ++r) {
        QStringList fields;
        for (int c = col1; c <= col2; ++c) {
            // Cells are stored row by row, and PasteAt relies on that: it finds row i, column j at
            // i * cols + j. With 3 columns, row 2, column 1 is entry 7.
            clip.cells << s.at(c, r);
            fields << GetCellString(c, r, currentSheet);
        }
        lines << fields.join(u'\t');
    }
    // Only merges wholly inside the copied range are taken, stored relative to its top left
    // corner. A merge over columns 3 to 4 in a copy that starts at column 2 is kept as columns 1
    // to 2.
    for (const CellRange &m : s.merges)
        if (m.col1 >= col1 && m.col2 <= col2 && m.row1 >= row1 && m.row2 <= row2)
            clip.merges << CellRange{m.col1 - col1, m.row1 - row1, m.col2 - col1, m.row2 - row1};
    // Each row ends in a line break, the last one too; PasteAt takes one such ending off again.
    // The text also serves as the mark by which PasteAt recognises this clip.
    clip.text = lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
    clip.valid = true;
    // The hook is fetched under the lock but called after it is released, so a slow hook does not
    // hold up other users of the shared state, and one that calls back into the clipboard does not
    // find the lock held.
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
    // The copy has to come first, as the loop below empties the cells. The undo step is recorded
    // before the loop too, while the sheet still has its contents.
    CopyRange(col1, row1, col2, row2);
    RecordUndoStep();
    SheetData &s = *sheets[currentSheet];
    // CopyRange orders only its own copies of the corners, so they are ordered and clipped again
    // here.
    for (int r = std::max(std::min(row1, row2), 0); r <= std::min(std::max(row1, row2), s.rowCount - 1); ++r)
        for (int c = std::max(std::min(col1, col2), 0); c <= std::min(std::max(col1, col2), s.colCount - 1);
             ++c) {
            SheetCell &cell = s.at(c, r);
            // Value, formula and error are reset one by one because the format has to survive the
            // cut.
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
        // The stored clip carries formats, formulas and merges that plain text lacks. It is used
        // only while the clipboard still holds exactly the text CopyRange produced; once something
        // else has been copied, the texts differ and the text itself is pasted.
        if (g.clip.valid && text == g.clip.text)
            clip = g.clip;
    }
    // Pasting values only leaves formats and merges alone, turns formulas into their results and
    // passes over locked cells.
    const bool valuesOnly = option3 == 2;
    int written = 0;
    if (!clip.valid) {
        if (text.isEmpty())
            return 0;
        // Text from another program: tab-separated lines, values only.
        QString body = text;
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        // Without this, the break after the last row would count as the start of another, empty
        // row. "a, tab, b, line break" has to give one row of two fields and leave the row below
        // untouched.
        if (body.endsWith(u'\n'))
            body.chop(1);
        const QStringList lines = body.split(u'\n');
        // Recorded once for the whole paste, and only after the test for empty text, so pasting
        // nothing neither adds a step nor clears the redo list.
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
                // A full paste takes over the whole cell with its format, so the lock of the
                // target is not consulted here.
                dst = src;
                // Copied formulas keep pointing at the same neighbours.
                if (src.formula && (col != clip.srcCol || row != clip.srcRow))
                    dst.formula = FormulaRef(src.formula->shifted(col - clip.srcCol, row - clip.srcRow));
            }
            ++written;
        }
    if (!valuesOnly) {
        for (const CellRange &m : std::as_const(clip.merges)) {
            const CellRange target{m.col1 + col, m.row1 + row, m.col2 + col, m.row2 + row};
            // A merge that would run past the last column or row is left out. Older merges it
            // touches are removed first, so that no cell belongs to two merges.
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
            // Only the value is emptied. A formula stays in its cell and supplies a value again at
            // the next recalculation, unlike in CutRange, which drops it.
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
    // Has to be called before the sheet is changed, since the step saves the sheet as it is now. A
    // new edit starts a new branch, so the steps kept for redo no longer apply and are dropped.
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
    // The present sheet moves to the redo list before the saved one moves into its place, so the
    // two states change places without copying all the cells.
    d->redo.push_back({step.sheet, std::move(*sheets[step.sheet])});
    *sheets[step.sheet] = std::move(step.data);
    formulasChanged(step.sheet);
    layout(step.sheet);
    // A step does not record which cells differ, so the whole sheet is reported as changed.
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
    // Pushed directly and not through RecordUndoStep, which would clear the redo list and so end a
    // series of redos after the first.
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
    // Starts one cell after the current one, so repeated calls go from hit to hit. By rows, from
    // column 2, row 3, the search begins at column 3, row 3. It does not wrap round: 0 means no
    // hit from there to the end of the area.
    int inner = (byCols ? s.currentRow : s.currentCol) + 1;
    if (!area.contains(s.currentCol, s.currentRow)) {
        outer = outerFirst;
        inner = innerFirst;
    }
    // Only the first line starts in the middle; each later one starts at innerFirst. If the
    // current cell is the last in its line, the inner loop runs zero times and the search goes on
    // with the next line.
    for (; outer <= outerLast; ++outer, inner = innerFirst) {
        for (; inner <= innerLast; ++inner) {
            const int c = byCols ? outer : inner, r = byCols ? inner : outer;
            const QString value = GetCellString(c, r, currentSheet);
            const bool hit = wholeCell == 1 ? value.compare(text, cs) == 0 : value.contains(text, cs);
            if (hit) {
                // The current cell moves but the selection stays, so a search with scope 2 keeps
                // its area from one call to the next.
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
    // Only the low 24 bits are kept, so 0x1FF0000 is stored as 0xFF0000. The three colour setters
    // below do the same.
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
        // While calculation is manual, ensureCalculated does nothing, so any sheet may hold old
        // results by now. All are marked here, and each is calculated when ensureCalculated is
        // next called for it.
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
