/*
 * Deletes rows of a TDatatbl, emptying the last remaining row instead of removing it, and lays an
 * editing widget over a cell. Both helpers work on the grid they are given and keep no state
 * between calls.
 */
#include "core/UntPublicGrid.h"

#include "platform/grid/DatatblWidget.h"

#include <QWidget>

namespace
{

void emptyRow(TDatatbl *grid, int row)
{
    const int columns = grid->ColumnSet().Count();
    for (int c = 0; c < columns; ++c)
        grid->CellSet().Item(row, c).SetValue(QString());
}

} // namespace

void DataTableDeleteRows(TDatatbl *grid, int mode)
{
    DTRowSet rows = grid->RowSet();
    // With three rows, indexes 2 and 1 are removed and row 0, by then the only one, is emptied.
    if (mode == 1) {
        // The count is read afresh at every step, so each removed index exists.
        for (int row = rows.Count() - 1; row >= 0; --row) {
            if (rows.Count() > 1)
                rows.Remove(row);
            else
                emptyRow(grid, 0);
        }
        return;
    }
    const int current = grid->CurCell().Row();
    const int count = rows.Count();
    if (count == 0 || current < 0 || current >= count)
        return;
    if (count == 1) {
        emptyRow(grid, 0);
        return;
    }
    // Two or more rows exist from here on, so current - 1 is a valid index.
    if (current == count - 1) {
        const int lastColumn = grid->ColumnSet().Count() - 1;
        if (lastColumn >= 0)
            grid->CellSet().Item(current - 1, lastColumn).SetValue(QString());
    }
    rows.Remove(current);
}

void PlaceEditorOnCell(TDatatbl *grid, QWidget *editor, int row, int column)
{
    editor->setParent(grid);
    DTColumnSet columns = grid->ColumnSet();
    DTRowSet rows = grid->RowSet();
    // Hidden columns take no width: 80, 50 (hidden) and 60 before the target give left = 140.
    double left = 0;
    for (int c = columns.FirstVisible(2); c < column; ++c)
        if (!columns.Item(c).Hidden())
            left += columns.Item(c).Width();
    double top = rows.Height();
    for (int r = rows.FirstVisible(2); r < row; ++r)
        top += rows.Item(r).Height();
    top -= 3;
    const double height = rows.Item(row).Height();
    const double width = columns.Item(column).Width();
    editor->resize(int(width), int(height));
    editor->move(int(left), int(top));
    // setParent hides a widget, so the editor has to be shown again.
    editor->setVisible(true);
    editor->raise();
}
