#pragma once

class QWidget;
class TDatatbl;

// Grid helpers of the query and analysis wizards.

// Mode 1 clears the grid down to one empty row; any other mode deletes the
// current row (the last remaining row is emptied instead, and deleting the
// last row first empties the connector cell, the last column, of the row
// above). A grid without rows is left alone; without a current cell the
// current-row mode does nothing.
void DataTableDeleteRows(TDatatbl *grid, int mode);

// Lays editor over the cell (row, column) of grid and shows it; the caller
// fills it, focuses it and writes its value back.
void PlaceEditorOnCell(TDatatbl *grid, QWidget *editor, int row, int column);
