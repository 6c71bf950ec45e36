#pragma once

// Writing the sheet of the data-entry window back into the report's data
// table. Each save is one transaction on the year's database (FDb): the
// unit's previous rows stay intact unless every statement, the cross-report
// recalculation and the commit succeed. The sheet itself is
// only read here; the window brings it up to date after the commit.

#include "entry/DataSheet.h"

#include <QList>
#include <QStringList>
#include <QVariant>

struct TSaveResult {
    QList<qint64> NewIds;   // ids of the rows added by a list save, in sheet order
    bool DutyAdded = false; // a typed duty joined table Duty
    // A list save of edited rows: the sheet rows whose stored values changed
    // (the others already held what the sheet shows and were not written),
    // and whether a changed value is one the rows are ordered by.
    QList<int> ChangedRows;
    bool OrderChanged = false;
    // Formula cells the recalculation could not compute, one line each with
    // the reason; they keep their previous values.
    QStringList Uncomputed;
};

// The column value of cell (col, row): text of text and date columns (list
// saves clean its blanks), yes/no as 1/0, numbers from the trimmed text (0
// when empty; in a fixed save also for cells locked by their edit condition
// that are not calculated). A text that is no number throws AppError.
QVariant CellColumnValue(const TEntrySheet &sheet, int col, int row, bool fixedSave);

// Replaces the unit's rows of the current fixed report (or cover) by the
// sheet's data rows, in sheet order. Throws AppError; nothing is then written.
TSaveResult SaveFixedData(TEntrySheet &sheet);

// Writes the rows FEditFirst..FEditLast of the current list report: updates
// of the stored rows (FEditState 1) or inserts of the added rows (2), the
// serial numbers of the rows behind an insertion moved up. An edited row
// whose stored values already equal the sheet's is left as it is. Throws
// AppError; nothing is then written.
TSaveResult SaveFloatData(TEntrySheet &sheet);

// Clears the unit's data of the current report: list rows are deleted, the
// number columns of fixed rows set to 0, covers untouched; the
// recalculation runs in the same transaction. Throws AppError. Returns the
// formula cells that could not be computed (CalcUnitFormulas).
[[nodiscard]] QStringList ClearReportData(TEntrySheet &sheet);

// The box shown instead of a plain success when formula cells could not be
// computed: what was done (e.g. "数据已保存"), then the cells and why, at
// most twenty of them and a count of the rest.
QString UncomputedFormulasText(const QString &done, const QStringList &uncomputed);
