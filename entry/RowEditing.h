#pragma once

// Growing and shrinking a list report on the data sheet: inserted and
// appended rows live only on the sheet until they are saved; stored rows are
// deleted at once, in a transaction of their own that also closes up the
// serial numbers and recalculates the cross-report formulas. The window asks
// and shows; everything here works on the sheet and the database.

#include "entry/DataSheet.h"

#include <QHash>
#include <QList>
#include <QStringList>

// Inserts count empty rows before row (inside the data area); the rows pushed
// down keep consecutive serial numbers. Puts the sheet into FEditState 2.
void InsertListRows(TEntrySheet &sheet, int count, int row);
// Appends count empty rows behind the stored and added rows.
void AppendListRows(TEntrySheet &sheet, int count);

// Adds (direction 1) or subtracts (any other) count to the serial numbers of
// rows fromRow..toRow; nothing without a serial (auto-number) column.
void ShiftSerialNumbers(TEntrySheet &sheet, int fromRow, int toRow, int count, int direction);

// Removes added rows first..last (all inside FEditFirst..FEditLast) from the
// sheet. Returns true when no added row is left (the caller goes back to
// browsing).
bool DeleteAddedRows(TEntrySheet &sheet, int first, int last);

// The added rows whose editable cells are all empty (blank, "否", 0).
QList<int> FindEmptyAddedRows(const TEntrySheet &sheet);

// What deleting stored rows left in the database: the serial number of every
// remaining row of the unit, by row Id (empty without a serial column).
struct TDeletedRows {
    int Count = 0;
    QHash<qint64, qint64> Serials;
    QStringList Uncomputed; // formula cells the recalculation could not compute
};

// Deletes the stored rows first..last of the sheet from the report's table in
// one transaction on the year's database: the rows go, the serial numbers
// close up and the cross-report formulas are recalculated. With a
// standard-duty column the unit's rows are renumbered 1, 2, 3 ... in the order
// the sheet shows them. Throws AppError; nothing is then changed. The sheet
// is not touched.
TDeletedRows DeleteStoredRows(const TEntrySheet &sheet, int first, int last);

// Brings the sheet in line after DeleteStoredRows committed: the rows go,
// the serial numbers are those now stored, total row and labels follow. Only
// sheet work, so it cannot fail once the database changed.
void RemoveDeletedRows(TEntrySheet &sheet, int first, int last, const TDeletedRows &deleted);

// Zero in the total columns of the total row of a list without rows.
void ZeroTotalSource(TEntrySheet &sheet);
