/*
 * Changes the rows of a list report while keeping the sheet's row bounds, serial numbers and edit
 * range in step. Added rows are handled on the sheet alone and marked by FEditState, which later
 * makes the save insert them. Stored rows take two calls in a fixed order: DeleteStoredRows
 * changes the database while the sheet still shows the rows, then RemoveDeletedRows applies the
 * returned serial numbers to the sheet. Both deletion paths finish by restoring the frozen header.
 */
#include "entry/RowEditing.h"

#include "core/FieldTypes.h"
#include "entry/FormulaEngine.h"
#include "entry/Statements.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"

namespace
{
// Value and tag carry the same number, so they are written together.
void SetSerial(TCell5 &cell, int col, int row, qint64 number)
{
    cell.SetCellDouble(col, row, -1, double(number));
    cell.SetCellTag(col, row, -1, QString::number(number));
}

// After rows at the first data row went, the frozen header follows the row
// that is first now.
void FollowFirstDataRow(TEntrySheet &sheet, int first)
{
    if (first != sheet.FStartRow)
        return;
    sheet.Cell.FreezeHeaderRows(1, sheet.FStartRow - 1);
}
} // namespace

// Each number is read from the sheet and moved by count, so the rows must already be in their new
// places. With count 2 and direction 1, serials 4 and 5 become 6 and 7. A range whose end lies
// before its start changes nothing.
void ShiftSerialNumbers(TEntrySheet &sheet, int fromRow, int toRow, int count, int direction)
{
    const int col = sheet.FirstAutoNumberColumn();
    if (col <= 0)
        return;
    for (int r = fromRow; r <= toRow; ++r) {
        const qint64 number = qint64(sheet.Cell.GetCellDouble(col, r)) + (direction == 1 ? count : -count);
        SetSerial(sheet.Cell, col, r, number);
    }
}

void InsertListRows(TEntrySheet &sheet, int count, int row)
{
    if (count < 1)
        return;
    // The first data row gets the full format; rows below copy theirs from it.
    if (row == sheet.FStartRow) {
        sheet.InsertFormattedRows(row, 1, false);
        if (count > 1)
            sheet.InsertFormattedRows(row + 1, count - 1, false);
    } else {
        sheet.InsertFormattedRows(row, count, false);
    }
    // Runs after the insertion, when the rows pushed down begin at row + count: 3 rows inserted at
    // row 7 leave the old row 7 at row 10. The end of the range is FLastDataRow as the insertion
    // left it.
    ShiftSerialNumbers(sheet, row + count, sheet.FLastDataRow, count, 1);
    sheet.FEditState = kRowsAdded;
}

void AppendListRows(TEntrySheet &sheet, int count)
{
    if (count < 1)
        return;
    // The edit range counts as added rows only in this state; otherwise it contributes nothing.
    // With FStartRow 5, 10 stored rows and 2 added ones, the next row goes to 5 + 10 + 2 = 17.
    const int added = sheet.FEditState == kRowsAdded ? sheet.FEditLast - sheet.FEditFirst + 1 : 0;
    const int row = sheet.FStartRow + sheet.FRowCount + added;
    // In a list with no rows at all the first one is inserted alone, as in InsertListRows, so that
    // the rest can take their format from it.
    if (sheet.FRowCount == 0 && added == 0) {
        sheet.InsertFormattedRows(row, 1, false);
        if (count >= 2)
            sheet.InsertFormattedRows(row + 1, count - 1, false);
    } else {
        sheet.InsertFormattedRows(row, count, false);
    }
    sheet.FEditState = kRowsAdded;
}

bool DeleteAddedRows(TEntrySheet &sheet, int first, int last)
{
    const int n = last - first + 1;
    // An empty range deletes nothing and only reports whether added rows remain.
    if (n < 1)
        return sheet.FEditFirst > sheet.FEditLast;
    sheet.Cell.DeleteRow(first, n);
    sheet.FLastDataRow -= n;
    sheet.FTailRow -= n;
    // FLastDataRow is already reduced, so just the rows that moved up are renumbered. If serials 4
    // and 5 went, the row now at first still shows 6 and becomes 4.
    ShiftSerialNumbers(sheet, first, sheet.FLastDataRow, n, 2);
    sheet.FEditLast -= n;
    // FLastDataRow never falls below FFirstDataRow, even when no row is left.
    if (sheet.FLastDataRow < sheet.FFirstDataRow)
        sheet.FLastDataRow = sheet.FFirstDataRow;
    FollowFirstDataRow(sheet, first);
    return sheet.FEditFirst > sheet.FEditLast;
}

// Rows are returned in ascending order. One filled cell is enough to keep a row out of the list.
QList<int> FindEmptyAddedRows(const TEntrySheet &sheet)
{
    QList<int> empty;
    const int colCount = sheet.Cell.GetColCount();
    for (int r = sheet.FEditFirst; r <= sheet.FEditLast; ++r) {
        bool isEmpty = true;
        for (int c = 1; c < colCount && isEmpty; ++c) {
            const TColumnInfo *info = sheet.Column(c);
            if (!info || info->FName.isEmpty())
                continue;
            // Quoted columns count even if calculated; others must be editable, not calculated and
            // not serial numbers. Without this test the serial number alone would make each added
            // row look filled.
            if (!(info->IsQuate ||
                  (!info->IsCanculate && info->EditType != 0 && info->FieldType != kFieldAutoNumber)))
                continue;
            const QString text = sheet.Cell.GetCellString(c, r).trimmed();
            if (text.isEmpty() || (info->FieldType == kFieldYesNo && text == QStringLiteral("否")))
                continue;
            // The numeric value decides, so a cell showing "0.00" is empty too.
            if ((info->FieldType == kFieldInteger || info->FieldType == kFieldSingle ||
                 info->FieldType == kFieldDouble) &&
                sheet.Cell.GetCellDouble(c, r) == 0)
                continue;
            isEmpty = false;
        }
        if (isEmpty)
            empty << r;
    }
    return empty;
}

TDeletedRows DeleteStoredRows(const TEntrySheet &sheet, int first, int last)
{
    sheet.RefuseSummaryWrite();
    TDeletedRows result;
    result.Count = last - first + 1;
    const QString table = QuoteIdentifier(sheet.FTableName);
    const qint64 unitId = sheet.UnitId();
    QVariantList ids;
    // The tag in column 0 holds the row's database Id; a blank tag adds nothing to the list.
    for (int r = first; r <= last; ++r)
        if (const QString id = sheet.Cell.GetCellTag(0, r).trimmed(); !id.isEmpty())
            ids << id.toLongLong();
    const int serialCol = sheet.FirstAutoNumberColumn();
    const QString serial = serialCol > 0 ? QuoteIdentifier(sheet.Column(serialCol)->FName) : QString();

    TTransaction transaction(sheet.FDb);
    if (!ids.isEmpty()) {
        // The unit's own rows only: a tag never reaches another unit's row.
        QVariantList params{unitId};
        params.append(ids);
        sheet.FDb->Exec(QStringLiteral("DELETE FROM %1 WHERE UnitId=? AND Id IN (%2)")
                            .arg(table, QStringList(ids.size(), QStringLiteral("?")).join(u',')),
                        params);
    }
    if (serialCol > 0) {
        if (sheet.StdDutyColumn() > 0) {
            // The sheet shows these rows by standard duty first: numbering
            // them in that order keeps what is stored what is shown.
            TAdoQuery rows(sheet.FDb);
            // Opened after the deletion inside the same transaction, so it yields only the
            // remaining rows.
            sheet.OpenListRows(rows);
            const int idAt = rows.FieldIndex(QStringLiteral("Id"));
            const int serialAt = rows.FieldIndex(sheet.Column(serialCol)->FName);
            qint64 k = 0;
            for (rows.First(); !rows.Eof(); rows.Next()) {
                ++k;
                const QVariant stored = rows.Fields(serialAt);
                // Rows that already hold the right number are not written. Of the remaining
                // serials 1, 2 and 5, only 5 is updated, to 3.
                if (stored.isNull() || stored.toLongLong() != k)
                    sheet.FDb->Exec(QStringLiteral("UPDATE %1 SET %2=? WHERE Id=?").arg(table, serial),
                                    {k, rows.Fields(idAt)});
            }
        } else {
            // The sheet still shows the deleted rows, so the last one gives the limit. Deleting
            // serials 3 to 5 gives v = 5 and Count 3, and the stored 6 becomes 3.
            const qint64 v = qint64(sheet.Cell.GetCellDouble(serialCol, last));
            sheet.FDb->Exec(
                QStringLiteral("UPDATE %1 SET %2=%2-? WHERE UnitId=? AND %2>?").arg(table, serial),
                {result.Count, unitId, v});
        }
        // Whichever branch ran, the final numbers are read back for RemoveDeletedRows.
        TAdoQuery numbers(sheet.FDb);
        numbers.Open(QStringLiteral("SELECT Id, %1 FROM %2 WHERE UnitId=?").arg(serial, table), {unitId});
        for (numbers.First(); !numbers.Eof(); numbers.Next())
            result.Serials.insert(numbers.Fields(0).toLongLong(), numbers.Fields(1).toLongLong());
    }
    // Recalculated before the commit, so an exception here also undoes the deletion.
    result.Uncomputed =
        CalcUnitFormulas(int(unitId), sheet.FReportId, sheet.FMoneyUnit, sheet.FDb, sheet.FTableName);
    transaction.Commit();
    return result;
}

void RemoveDeletedRows(TEntrySheet &sheet, int first, int last, const TDeletedRows &deleted)
{
    const int n = last - first + 1;
    sheet.Cell.DeleteRow(first, n);
    sheet.FRowCount = std::max(sheet.FRowCount - n, 0);
    sheet.FLastDataRow -= n;
    if (sheet.FRowCount == 0 || sheet.FLastDataRow < sheet.FFirstDataRow)
        sheet.FLastDataRow = sheet.FFirstDataRow;
    sheet.FTailRow -= n;
    if (const int col = sheet.FirstAutoNumberColumn(); col > 0 && sheet.FRowCount > 0)
        for (int r = sheet.FFirstDataRow; r <= sheet.FLastDataRow; ++r) {
            // Rows are matched by Id because their positions have just changed. A row without an
            // entry keeps its number.
            const auto it = deleted.Serials.constFind(sheet.Cell.GetCellTag(0, r).trimmed().toLongLong());
            if (it != deleted.Serials.cend())
                SetSerial(sheet.Cell, col, r, it.value());
        }
    // FRowCount must be up to date by now, since ZeroTotalSource acts only on an empty list.
    ZeroTotalSource(sheet);
    if (sheet.FTotalType == QStringLiteral("1"))
        sheet.RecalcTotalRow();
    FollowFirstDataRow(sheet, first);
}

void ZeroTotalSource(TEntrySheet &sheet)
{
    if (sheet.FTotalType != QStringLiteral("1") || sheet.FRowCount >= 1)
        return;
    // Sheet columns count from 1 and FColumns from 0, hence the c - 1 below.
    for (int c = 1; c <= sheet.FColumns.size(); ++c) {
        const TColumnInfo &info = sheet.FColumns[c - 1];
        if (info.IsTotal && (info.FieldType == kFieldInteger || info.FieldType == kFieldSingle ||
                             info.FieldType == kFieldDouble)) {
            // No row is left to sum: the total would name rows that went.
            sheet.Cell.SetCellFormula(c, sheet.FStartRow, -1, QString());
            sheet.Cell.SetCellDouble(c, sheet.FStartRow, -1, 0);
        }
    }
}
