/*
 * Moves the sheet's contents into the report's table. A fixed report replaces all rows of the
 * unit, while a list report inserts its added rows or updates just the edited rows that differ;
 * clearing goes through the same final steps. Both saves read and check the cell values first,
 * then write, recalculate the formulas and commit in one transaction, so an exception on the way
 * leaves the stored data as it was. The result tells the caller which rows, Ids and lists on the
 * sheet need refreshing.
 */
#include "entry/SaveData.h"

#include "core/FieldTypes.h"
#include "core/Reference.h"
#include "entry/FormulaEngine.h"
#include "entry/Statements.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Tags.h"

#include <QHash>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
const QString kFullWidthBlank = QString(QChar(0x3000));

// The unit's columns written by a save, each checked as an identifier once.
struct SavedColumn {
    // Sheet column counted from 1; its entry in FColumns is at Col - 1.
    int Col;
    QString Name; // quoted
};
// The order of this list ties everything together: column names, cell values and comparison
// results all follow it, so value k of a row belongs to columns[k]. Columns without a field name
// are left out, and so is column 0, whose tag carries the row Id.
QList<SavedColumn> SavedColumns(const TEntrySheet &sheet)
{
    QList<SavedColumn> columns;
    const int colCount = sheet.Cell.GetColCount();
    for (int c = 1; c < colCount; ++c)
        if (const TColumnInfo *info = sheet.Column(c); info && !info->FName.trimmed().isEmpty())
            columns.append({c, QuoteIdentifier(info->FName.trimmed())});
    return columns;
}

// Must run after the writes and before the commit: the formulas then work on the new rows, and an
// exception undoes both. Returns the formula cells that could not be computed.
QStringList RecalcFormulas(const TEntrySheet &sheet)
{
    return CalcUnitFormulas(int(sheet.UnitId()), sheet.FReportId, sheet.FMoneyUnit, sheet.FDb,
                            sheet.FTableName);
}

// A typed duty that table Duty lacks joins it; a failed insertion only
// leaves the list without it (the row still stores the text).
bool IsDutyColumn(const TColumnInfo &info)
{
    return info.IsQuate && info.QuoteTable == QStringLiteral("Duty");
}

// True only when a new entry was really inserted, which tells the caller that its duty list is out
// of date.
bool AddMissingDuty(const TEntrySheet &sheet, const TColumnInfo &info, const QString &cellText)
{
    if (!IsDutyColumn(info))
        return false;
    const QString duty = cellText.trimmed();
    if (duty.isEmpty() || duty == kFullWidthBlank)
        return false;
    const QString crlf = QStringLiteral("\r\n");
    // Line breaks around both strings force a match on whole entries. With "副处长" in the list, "处长"
    // is still recognised as missing, although it is part of that entry. The last entry needs its
    // own closing line break to be found.
    if ((crlf + info.DutyList).contains(crlf + duty + crlf))
        return false;
    try {
        // Nested in the transaction of the save, so a failed insertion ends here and the save
        // itself goes on.
        TTransaction savepoint(sheet.FDb);
        sheet.FDb->Exec(QStringLiteral("INSERT INTO Duty (D_Name, IsSys) VALUES (?, 0)"), {duty});
        savepoint.Commit();
        return true;
    } catch (const AppError &) {
        return false;
    }
}
} // namespace

namespace
{
// Whether column i of the stored row already holds what writing `value`
// would store. Only an exact match counts (same text, same number, no NULL
// for a value); anything else is written again.
bool StoredValueIs(sqlite3_stmt *row, int i, const QVariant &value)
{
    const int type = sqlite3_column_type(row, i);
    if (value.typeId() == QMetaType::QString) {
        if (type != SQLITE_TEXT)
            return false;
        const QByteArray text = value.toString().toUtf8();
        // The byte counts are compared first, so memcmp never reads past the end of the stored
        // text.
        return sqlite3_column_bytes(row, i) == text.size() &&
               std::memcmp(sqlite3_column_text(row, i), text.constData(), size_t(text.size())) == 0;
    }
    // SQLite may keep a whole number such as 5.0 as the integer 5, depending on the column's
    // affinity. Comparing as double keeps such a value from counting as changed.
    if (type == SQLITE_INTEGER)
        return value.typeId() == QMetaType::Double ? double(sqlite3_column_int64(row, i)) == value.toDouble()
                                                   : sqlite3_column_int64(row, i) == value.toLongLong();
    if (type == SQLITE_FLOAT)
        return sqlite3_column_double(row, i) == value.toDouble();
    // NULL and blobs end here and are therefore overwritten.
    return false;
}
} // namespace

// Turns a cell into the value to bind: double for single and double fields, an integer for the
// other number types and yes/no, text for the rest. A column without information is read as text.
// Throws AppError for text in a number column that cannot be read, so callers use it before
// opening their transaction.
QVariant CellColumnValue(const TEntrySheet &sheet, int col, int row, bool fixedSave)
{
    const TColumnInfo *info = sheet.Column(col);
    const QString text = sheet.Cell.GetCellString(col, row);
    switch (info ? info->FieldType : kFieldText) {
    case kFieldYesNo:
        // Anything but "是", a blank cell included, is stored as 0.
        return text == QStringLiteral("是") ? 1 : 0;
    case kFieldInteger:
    case kFieldSingle:
    case kFieldDouble:
    case kFieldAutoNumber: {
        const QString trimmed = text.trimmed();
        // A blank number cell becomes 0 rather than NULL, in the type of its field.
        if (trimmed.isEmpty())
            return info->FieldType == kFieldSingle || info->FieldType == kFieldDouble ? QVariant(0.0)
                                                                                      : QVariant(0);
        // In a fixed report a cell that is neither editable nor calculated stores 0, whatever it
        // shows. The test comes before the parsing, so a label or dash in such a cell does not
        // stop the save.
        if (fixedSave) {
            const TagItems tag(sheet.Cell.GetCellTag(col, row));
            if (tag.Item(kTagEditable) == QStringLiteral("False") &&
                tag.Item(kTagIsCanculate) == QStringLiteral("False"))
                return info->FieldType == kFieldSingle || info->FieldType == kFieldDouble ? QVariant(0.0)
                                                                                          : QVariant(0);
        }
        bool ok = false;
        double value = TextToDouble(trimmed, &ok);
        // The displayed text may be formatted in a way TextToDouble cannot read. If the cell
        // itself is numeric, its value is used instead of refusing the row.
        if (!ok && sheet.Cell.IsCellNumber(col, row)) {
            value = sheet.Cell.GetCellDouble(col, row);
            ok = true;
        }
        // A number column never receives text: it would be stored as text
        // and break every total and formula that reads it.
        if (!ok)
            throw AppError(QStringLiteral("第%1行：[%2]数据非法：%3").arg(row).arg(info->Caption, trimmed));
        if (info->FieldType == kFieldSingle || info->FieldType == kFieldDouble)
            return value;
        // Whole-number fields are rounded, not cut off: 2.6 is stored as 3.
        return qint64(RoundFloat(value, 0));
    }
    default:
        // List reports store text with its wide blanks replaced, just as CheckCellInput leaves it;
        // fixed reports keep the text exactly.
        return fixedSave ? text : ReplaceWideBlanks(text);
    }
}

TSaveResult SaveFixedData(TEntrySheet &sheet)
{
    sheet.RefuseSummaryWrite();
    const QString table = QuoteIdentifier(sheet.FTableName);
    const QList<SavedColumn> columns = SavedColumns(sheet);
    // The fixed names must stay in the order in which the values are collected below: unit, unit
    // code, the two flags, then the sheet row as RowNum.
    QStringList names{QStringLiteral("UnitId"), QStringLiteral("UnitCode"), QStringLiteral("OutFlag"),
                      QStringLiteral("RecieveFlag"), QStringLiteral("RowNum")};
    for (const SavedColumn &c : columns)
        names << c.Name;
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, names.join(u','), Placeholders(names.size()));
    const qint64 unitId = sheet.UnitId();

    // Every value is read before the transaction begins, so a sheet that
    // cannot be stored leaves the database alone.
    QList<QVariantList> rows;
    for (int r = sheet.FFirstDataRow; r <= sheet.FLastDataRow; ++r) {
        QVariantList values{unitId, sheet.UnitCode(), 0, 0, r};
        for (const SavedColumn &c : columns)
            values << CellColumnValue(sheet, c.Col, r, true);
        rows << values;
    }

    TTransaction transaction(sheet.FDb);
    // The old rows go in the same transaction that inserts the new ones, so a failing insertion
    // brings them back.
    sheet.FDb->Exec(QStringLiteral("DELETE FROM %1 WHERE UnitId=?").arg(table), {unitId});
    for (const QVariantList &values : std::as_const(rows))
        sheet.FDb->Exec(insert, values);
    TSaveResult result;
    result.Uncomputed = RecalcFormulas(sheet);
    transaction.Commit();
    return result;
}

// Works on rows FEditFirst to FEditLast only. FEditState decides for the whole range whether they
// are inserted or updated; the two are never mixed in one save.
TSaveResult SaveFloatData(TEntrySheet &sheet)
{
    sheet.RefuseSummaryWrite();
    TSaveResult result;
    const QString table = QuoteIdentifier(sheet.FTableName);
    const QList<SavedColumn> columns = SavedColumns(sheet);
    const qint64 unitId = sheet.UnitId();
    const bool adding = sheet.FEditState == kRowsAdded;

    QList<QVariantList> rows;
    QList<qint64> ids;
    for (int r = sheet.FEditFirst; r <= sheet.FEditLast; ++r) {
        QVariantList values;
        for (const SavedColumn &c : columns)
            values << CellColumnValue(sheet, c.Col, r, false);
        rows << values;
        if (!adding) {
            bool ok = false;
            // An edited row is found again by the Id in the tag of column 0. Without a readable Id
            // there is nothing to update, so the save stops before the database is touched.
            const qint64 id = sheet.Cell.GetCellTag(0, r).trimmed().toLongLong(&ok);
            if (!ok)
                throw AppError(QStringLiteral("第%1行不是已保存的行！").arg(r));
            ids << id;
        }
    }

    TTransaction transaction(sheet.FDb);
    if (adding) {
        if (const int autoCol = sheet.FirstAutoNumberColumn(); autoCol > 0) {
            const QString field = QuoteIdentifier(sheet.FColumns[autoCol - 1].FName.trimmed());
            const qint64 first = qint64(RoundFloat(sheet.Cell.GetCellDouble(autoCol, sheet.FEditFirst), 0));
            // Makes room for the new serial numbers and must come before the insertions, or the
            // new rows would be moved as well. Adding 2 rows from serial 4 turns the stored 4 and
            // 5 into 6 and 7; the new rows then take 4 and 5.
            sheet.FDb->Exec(
                QStringLiteral("UPDATE %1 SET %2=%2+? WHERE UnitId=? AND %2>=?").arg(table, field),
                {sheet.FEditLast - sheet.FEditFirst + 1, unitId, first});
        }
    }
    QStringList insertNames{QStringLiteral("UnitId"), QStringLiteral("UnitCode"), QStringLiteral("OutFlag"),
                            QStringLiteral("RecieveFlag")};
    QStringList assignments;
    for (const SavedColumn &c : columns) {
        insertNames << c.Name;
        assignments << c.Name + QStringLiteral("=?");
    }
    const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(table, insertNames.join(u','), Placeholders(insertNames.size()));
    // The placeholders expect the column values first, then the unit and the row Id.
    const QString update =
        QStringLiteral("UPDATE %1 SET %2 WHERE UnitId=? AND Id=?").arg(table, assignments.join(u','));
    // Edited rows: what the unit's rows hold now, read inside the
    // transaction. Rewriting a row that already holds the sheet's values
    // changes nothing but costs its index entries and journal pages; most
    // saves change a few cells of a long list.
    std::vector<bool> unchanged(size_t(rows.size()), false);
    if (!adding && !rows.isEmpty()) {
        // Leads from a database Id to the index in rows, so one pass over the unit's rows is
        // enough.
        QHash<qint64, int> rowOfId;
        for (int i = 0; i < ids.size(); ++i)
            rowOfId.insert(ids[i], i);
        // Columns the display order follows: a change there may move rows.
        QList<int> orderColumns;
        for (int k = 0; k < columns.size(); ++k)
            if (columns[k].Col == sheet.StdDutyColumn() || columns[k].Col == sheet.AutoNumberColumn())
                orderColumns << k;
        std::vector<bool> seen(size_t(rows.size()), false);
        QStringList names{QStringLiteral("Id")};
        for (const SavedColumn &c : columns)
            names << c.Name;
        sheet.FDb->ForEachRow(QStringLiteral("SELECT %1 FROM %2 WHERE UnitId=?").arg(names.join(u','), table),
                              {unitId}, [&](sqlite3_stmt *st) {
                                  const auto at = rowOfId.constFind(sqlite3_column_int64(st, 0));
                                  // The query returns all rows of the unit; those outside the edit
                                  // range are skipped.
                                  if (at == rowOfId.cend())
                                      return;
                                  const int i = at.value();
                                  seen[size_t(i)] = true;
                                  bool same = true;
                                  for (int k = 0; k < columns.size() && same; ++k)
                                      same = StoredValueIs(st, k + 1, rows[i][k]);
                                  unchanged[size_t(i)] = same;
                                  if (!same)
                                      for (int k : std::as_const(orderColumns))
                                          if (!StoredValueIs(st, k + 1, rows[i][k]))
                                              result.OrderChanged = true;
                              });
        // A row deleted meanwhile cannot be updated: the save fails.
        for (int i = 0; i < rows.size(); ++i)
            if (!seen[size_t(i)])
                throw AppError(QStringLiteral("第%1行的数据已不存在！").arg(sheet.FEditFirst + i));
    }
    for (int i = 0; i < rows.size(); ++i) {
        const int r = sheet.FEditFirst + i;
        // Unchanged rows are looked at too, since their duty may be missing from table Duty even
        // though the row needs no update.
        for (const SavedColumn &c : columns)
            if (const TColumnInfo &info = sheet.FColumns[c.Col - 1];
                IsDutyColumn(info) && AddMissingDuty(sheet, info, sheet.Cell.GetCellString(c.Col, r)))
                result.DutyAdded = true;
        if (adding) {
            sheet.FDb->Exec(insert, QVariantList{unitId, sheet.UnitCode(), 0, 0} + rows[i]);
            // Ids are collected in row order: entry i belongs to sheet row FEditFirst + i.
            result.NewIds << sheet.FDb->LastInsertId();
        } else if (!unchanged[size_t(i)]) {
            sheet.FDb->Exec(update, rows[i] + QVariantList{unitId, ids[i]});
            // A row deleted meanwhile would make the update a silent no-op.
            if (sheet.FDb->RowsAffected() != 1)
                throw AppError(QStringLiteral("第%1行的数据已不存在！").arg(r));
            // These are sheet rows, not Ids. Rows that were skipped as unchanged do not appear.
            result.ChangedRows << r;
        }
    }
    result.Uncomputed = RecalcFormulas(sheet);
    transaction.Commit();
    return result;
}

// A list report loses its rows, while a fixed report keeps them and has its number columns set to
// 0. For other report types just the formulas are recalculated. Returns the formulas that could
// not be computed.
QStringList ClearReportData(TEntrySheet &sheet)
{
    sheet.RefuseSummaryWrite();
    const QString table = QuoteIdentifier(sheet.FTableName);
    const qint64 unitId = sheet.UnitId();
    TTransaction transaction(sheet.FDb);
    if (sheet.FRepType == kListReport) {
        sheet.FDb->Exec(QStringLiteral("DELETE FROM %1 WHERE UnitId=?").arg(table), {unitId});
    } else if (sheet.FRepType == kFixedReport) {
        TAdoQuery numbers(sheet.FDb);
        // The columns come from ReportCol, not from the sheet. Columns of other field types keep
        // their contents.
        numbers.Open(QStringLiteral("SELECT FName FROM ReportCol WHERE ReportId=? AND FieldType IN (1,3,4)"),
                     {sheet.FReportId});
        QStringList assignments;
        for (numbers.First(); !numbers.Eof(); numbers.Next())
            if (const QString name = numbers.Fields(0).toString().trimmed(); !name.isEmpty())
                assignments << QuoteIdentifier(name) + QStringLiteral("=0");
        // Without a column to reset, the SET part would be empty and the statement invalid.
        if (!assignments.isEmpty())
            sheet.FDb->Exec(
                QStringLiteral("UPDATE %1 SET %2 WHERE UnitId=?").arg(table, assignments.join(u',')),
                {unitId});
    }
    QStringList uncomputed = RecalcFormulas(sheet);
    transaction.Commit();
    return uncomputed;
}

// Builds the message for a save that succeeded although some formulas did not; it expects at least
// one entry. The list stops after 20 lines: of 23 entries, 20 are named and the last line reports
// the other 3.
QString UncomputedFormulasText(const QString &done, const QStringList &uncomputed)
{
    constexpr int kShown = 20;
    QString text = done + QStringLiteral("，但以下计算公式无法计算，其数据未更新：");
    for (int i = 0; i < uncomputed.size() && i < kShown; ++i)
        text += u'\n' + uncomputed[i];
    if (uncomputed.size() > kShown)
        text += QStringLiteral("\n……另有%1处").arg(uncomputed.size() - kShown);
    return text;
}
