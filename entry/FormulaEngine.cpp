/*
 * Evaluates the formulas stored for report cells and writes the results into one unit's data rows.
 * LoadFormulaCells turns the joined template tables into cells with terms and notes broken
 * references as text, EvaluateFormulaCell computes a cell from rows it gets through a lookup, and
 * UnitRowsCache supplies those rows and does the writing. CalcUnitFormulas starts from a changed
 * report: it first recomputes the cells that quote it, then, inside each owning report, the cells
 * that read those. Values written early must be visible to later formulas, so both passes share
 * one cache. CalcQuotedFormulas computes a single cell and writes nothing.
 */
#include "entry/FormulaEngine.h"

#include "core/Public.h"
#include "core/Reference.h"
#include "platform/AppError.h"
#include "templates/Tags.h"

#include <QSet>

#include <sqlite3.h>

#include <map>

namespace
{
// Yes/no columns of Unit: stored as 0/1, compared by conditions as the texts
// the old datasets wrote.
bool IsUnitYesNoField(const QString &name)
{
    // The list is in lower case because FromQuery lowers a column name before asking; a mixed-case
    // name would not match.
    static const QStringList names{QStringLiteral("isdept"), QStringLiteral("isleaf"),
                                   QStringLiteral("isatbj")};
    return names.contains(name);
}

// Blanks around the word and its case do not matter, so " SUM " counts as sum; empty text does
// not.
bool IsSum(const QString &method)
{
    return method.trimmed().compare(u"sum", Qt::CaseInsensitive) == 0;
}

// A unit's rows of the tables the engine reads, loaded once per call and
// kept in step with the values it writes.
class UnitRowsCache
{
public:
    // The table names are read once, here. A table created in the database afterwards counts as
    // absent for the life of this cache.
    UnitRowsCache(TConnection db, int unitId) : db(db), unitId(unitId)
    {
        for (const QString &t : db->TableNames())
            tables.insert(t.toLower());
    }

    bool HasTable(const QString &table) const { return tables.contains(table.toLower()); }

    // Null when the database has no such table; a table without rows for the unit gives an empty
    // set instead, and callers treat the two differently. The pointer stays good while other
    // tables are loaded, but ends when Write drops this table's entry.
    const UnitTableRows *Rows(const QString &table)
    {
        // Template rows may spell a table name in different cases; the lower-case key makes them
        // share one entry, so a value written under one spelling is seen under the other.
        const QString key = table.toLower();
        if (!tables.contains(key))
            return nullptr;
        auto it = cache.find(key);
        if (it == cache.end())
            it = cache.emplace(key, Load(table)).first;
        return &it->second;
    }

    // Writes value into the formula cell's row of report reportId; a fixed
    // row the unit lacks is created first. False only when the unit has no
    // rows in the table at all.
    bool Write(int reportId, const QString &table, const QString &column, int rowNum, double value)
    {
        const UnitTableRows *rows = Rows(table);
        // A unit that has no rows in the report is left that way: no rows are created just to hold
        // a calculated value.
        if (!rows || rows->Ids.isEmpty())
            return false;
        int row = PositionRow(*rows, rowNum);
        if (row < 0) {
            const auto code = rows->Columns.constFind(QStringLiteral("unitcode"));
            const QString unitCode =
                code == rows->Columns.constEnd() ? QString() : rows->Values.at(0).at(*code).toString();
            // Fills in whatever fixed rows the unit lacks, not just the one asked for. The unit
            // code is taken from the unit's first row, since the cache knows the unit by its id
            // alone.
            InsertMissingFixedRows(db, reportId, table, unitId, unitCode);
            // The new rows got their ids from the database, so the table is read again. Erasing
            // the entry invalidates rows, which is why it is fetched anew before its next use.
            cache.erase(table.toLower());
            rows = Rows(table);
            row = PositionRow(*rows, rowNum);
            if (row < 0)
                throw AppError(QStringLiteral("报表数据表[") + table + QStringLiteral("]中没有第") +
                               QString::number(rowNum) +
                               QStringLiteral("行，模板也没有这一行，无法写入计算结果！"));
        }
        // Addressed by the row's Id and not by UnitId and RowNum, so when two rows claim one
        // RowNum only the one PositionRow picked changes.
        db->Exec(QStringLiteral("update ") + QuoteIdentifier(table) + QStringLiteral(" set ") +
                     QuoteIdentifier(column) + QStringLiteral("=? where Id=?"),
                 {value, rows->Ids.at(row)});
        // The cached copy takes the value too, otherwise a formula evaluated later in the same
        // call would read the number from before the update.
        UnitTableRows &mutableRows = cache.at(table.toLower());
        const auto col = mutableRows.Columns.constFind(column.toLower());
        if (col != mutableRows.Columns.constEnd())
            mutableRows.Values[row][*col] = value;
        return true;
    }

private:
    // The order by Id matters: where rows share a RowNum, the lowest Id comes first, and both
    // UnitTableRows::Add and the plain term in EvaluateFormulaCell take the first one they meet.
    UnitTableRows Load(const QString &table) const
    {
        // Stepped straight into the rows: a list report's unit holds
        // hundreds, read on every save.
        UnitTableRows rows;
        int idCol = -1, rowNumCol = -1, count = 0;
        db->ForEachRow(QStringLiteral("select * from ") + QuoteIdentifier(table) +
                           QStringLiteral(" where UnitId=? order by Id"),
                       {unitId}, [&](sqlite3_stmt *st) {
                           // The column positions are recorded at the first record. A unit without
                           // rows therefore leaves Columns empty, and an empty Columns does not
                           // mean that the table lacks a column.
                           if (rows.Values.isEmpty()) {
                               count = sqlite3_column_count(st);
                               for (int i = 0; i < count; ++i)
                                   rows.Columns.insert(
                                       QString::fromUtf8(sqlite3_column_name(st, i)).toLower(), i);
                               idCol = rows.Columns.value(QStringLiteral("id"), -1);
                               rowNumCol = rows.Columns.value(QStringLiteral("rownum"), -1);
                           }
                           QVector<QVariant> values;
                           values.reserve(count);
                           for (int i = 0; i < count; ++i)
                               values << ColumnValue(st, i);
                           // Both numbers are picked out before values is moved into Add. A table
                           // without an Id or RowNum column gets 0 for it.
                           const qint64 id = idCol < 0 ? 0 : values.at(idCol).toLongLong();
                           const int rowNum = rowNumCol < 0 ? 0 : values.at(rowNumCol).toInt();
                           rows.Add(id, rowNum, std::move(values));
                       });
        return rows;
    }

    TConnection db;
    int unitId;
    QSet<QString> tables;
    // A std::map, whose elements stay in place when others are inserted: an evaluation may hold
    // one table's rows while a further table is being loaded.
    std::map<QString, UnitTableRows> cache;
};

// Names a formula cell that could not be computed, and why, as the audit
// names it, with its report in front: the cell may sit in another report.
QString UncomputedText(const FormulaCellDef &cell, const QString &problem)
{
    return QStringLiteral("报表【") + cell.OwnerTitle + QStringLiteral("】") +
           FormulaCellName(cell, cell.OwnerStartRow) + QStringLiteral("表格的计算公式无法计算：") + problem +
           u'!';
}

// Decides whether a computed value may go into the cell: EditType 4 takes it for any unit, 5 only
// while the cell's edit condition holds for this unit, and any other type leaves the stored value
// alone.
bool ShouldWrite(const FormulaCellDef &cell, const TUnitRecord &unit)
{
    if (cell.EditType == 4)
        return true;
    return cell.EditType == 5 && EvalEditCondition(cell.EditCondition, unit);
}

// Writes the cells of one report that read `written`, and then those that
// read them, each cell once, in dependency order.
void CalcDependentFormulas(UnitRowsCache &cache, int reportId, const QString &tableName,
                           const FormulaCellKeys &written, TConnection db, const TUnitRecord &unit,
                           QStringList &uncomputed)
{
    if (written.isEmpty() || !cache.HasTable(tableName))
        return;
    const QVector<FormulaCellDef> cells = LoadFormulaCells(db, QStringLiteral("c.CurReportId=?"), {reportId});
    // Packs a cell into one number, the column id in the upper 32 bits and the row id in the
    // lower. Column 3, row 7 gives 3 * 4294967296 + 7 = 12884901895. The cast to quint32 keeps a
    // negative row id from spreading its sign bits over the column.
    auto key = [](int col, int row) { return (qint64(col) << 32) | quint32(row); };

    // Which cells read each cell of the report.
    QHash<qint64, QVector<int>> readers;
    // Only terms on the report itself link cells here; terms quoting other reports do not change
    // through this pass and are simply read again.
    for (int i = 0; i < cells.size(); ++i)
        for (const FormulaTermDef &t : cells[i].Terms)
            if (t.QuateReportId == 0)
                readers[key(t.QuateColId, t.QuateRowId)].append(i);

    // Spreads outward from the written cells to their readers. The written cells are starting
    // points without being marked, so one of them is computed again only if it reads, directly or
    // through others, a written cell. The mark also ends the walk on a cycle.
    QVector<char> affected(cells.size(), 0);
    QVector<qint64> frontier;
    for (const FormulaCellKey &k : written)
        frontier << key(k.ColId, k.RowId);
    while (!frontier.isEmpty()) {
        const qint64 k = frontier.takeLast();
        for (int i : readers.value(k)) {
            if (affected[i])
                continue;
            affected[i] = 1;
            frontier << key(cells[i].ColId, cells[i].RowId);
        }
    }

    // Inputs before the cells that read them; a cycle (a template fault) is
    // cut where it closes, so every cell is computed once.
    QHash<qint64, int> cellOfKey;
    // Holds affected cells only: an input that is not affected already has its final value in the
    // cache and needs no place in the order.
    for (int i = 0; i < cells.size(); ++i)
        if (affected[i])
            cellOfKey.insert(key(cells[i].ColId, cells[i].RowId), i);
    QVector<int> order;
    QVector<char> state(cells.size(), 0); // 1 visiting, 2 done
    // Depth-first: a cell joins order after its inputs. With A reading B and B reading C, visit(A)
    // yields C, B, A. If A and B read each other, visit(A) enters B, which finds A at state 1 and
    // returns, so the order is B, A and the recursion ends.
    std::function<void(int)> visit = [&](int i) {
        if (state[i])
            return;
        state[i] = 1;
        for (const FormulaTermDef &t : cells[i].Terms)
            if (t.QuateReportId == 0) {
                const int from = cellOfKey.value(key(t.QuateColId, t.QuateRowId), -1);
                if (from >= 0)
                    visit(from);
            }
        state[i] = 2;
        order << i;
    };
    for (int i = 0; i < cells.size(); ++i)
        if (affected[i])
            visit(i);

    for (int i : order) {
        const FormulaCellDef &cell = cells[i];
        // A cell that may not be written is passed over, but its readers still follow in the order
        // and use the value stored in it.
        if (!ShouldWrite(cell, unit))
            continue;
        // Reads through the cache, so the results written by earlier rounds of this loop are the
        // inputs of this one.
        const QuotedFormulaValue v = EvaluateFormulaCell(
            cell, cell.OwnerMoneyUnit, tableName, [&](const QString &table) { return cache.Rows(table); });
        if (v.Ok())
            cache.Write(reportId, tableName, cell.FName, cell.RowNum, v.Value);
        else
            uncomputed << UncomputedText(cell, v.Problem);
    }
}
} // namespace

// Takes the query's current record. At the end of the query the record stays empty, and Field then
// answers nothing for any name.
TUnitRecord TUnitRecord::FromQuery(const TAdoQuery &query)
{
    TUnitRecord record;
    if (query.Eof())
        return record;
    const QStringList &names = query.FieldNames();
    for (int i = 0; i < names.size(); ++i) {
        const QString name = names.at(i).toLower();
        const QVariant v = query.Fields(i);
        QString text = v.isValid() ? v.toString() : QString();
        // Brings the yes/no columns to the one spelling that conditions compare with. An invalid
        // value skips this and stays an empty text, so it is neither yes nor no.
        if (IsUnitYesNoField(name) && v.isValid())
            text = YesNoText(ParseYesNo(text));
        record.fields.insert(name, text);
    }
    return record;
}

TUnitRecord TUnitRecord::Read(TConnection db, int unitId)
{
    TAdoQuery query(db);
    query.Open(QStringLiteral("select * from Unit where ID=?"), {unitId});
    return FromQuery(query);
}

// Tells an unknown column (no value) from a known one that is empty (an empty text). The name may
// come in any case because the keys were stored in lower case.
std::optional<QString> TUnitRecord::Field(const QString &name) const
{
    const auto it = fields.constFind(name.toLower());
    if (it == fields.constEnd())
        return std::nullopt;
    return *it;
}

bool EvalEditCondition(const QString &condition, const TUnitRecord &unitRecord)
{
    // The lambda selects the overload that asks for fields by name, which does the actual
    // evaluation.
    return ::EvalEditCondition(condition, [&](const QString &field) { return unitRecord.Field(field); });
}

bool EvalEditCondition(const QString &condition, const TAdoQuery &unitRecord)
{
    return EvalEditCondition(condition, TUnitRecord::FromQuery(unitRecord));
}

// Works strictly from left to right. A term's Method joins it to the term after it, not to the one
// before: 10 with "+", 4 with "-", 3 with an empty method gives 10 + 4 - 3 = 11. The last term's
// method has no effect, and no terms give 0.
double CombineFormulaTerms(const QVector<FormulaTermValue> &terms, int decimals)
{
    double value = 0;
    QString previous;
    for (int i = 0; i < terms.size(); ++i) {
        if (i == 0)
            value = terms[i].Value;
        else if (previous == u"+")
            value += terms[i].Value;
        else if (previous == u"-")
            value -= terms[i].Value;
        previous = terms[i].Method.trimmed();
    }
    // Rounded once, at the end; rounding term by term could add up to a different last digit.
    return RoundFloat(value, decimals);
}

// Returns the first obstacle found, the cell's own place before its terms, or an empty text when
// the cell can be computed. EvaluateFormulaCell asks this first, so the evaluation below it can
// count on a table, a column and a row number.
QString FormulaCellDef::Problem() const
{
    if (OwnerTable.isEmpty())
        return QStringLiteral("公式所在的报表不存在");
    if (FName.isEmpty())
        return QStringLiteral("公式单元格所在的列不存在");
    if (RowNum <= 0)
        return QStringLiteral("公式单元格所在的行不存在");
    for (const FormulaTermDef &t : Terms)
        if (!t.Problem.isEmpty())
            return t.Problem;
    return {};
}

// Names the cell as the user counts: RowNum 7 in a report whose data starts at row 5 is row 7 - 5
// + 1 = 3. A deleted column or row has no caption or number left, so its id is shown instead.
QString FormulaCellName(const FormulaCellDef &cell, int startRow)
{
    const QString column = cell.Caption.isEmpty()
                               ? QStringLiteral("已删除的列(编号") + QString::number(cell.ColId) + u')'
                               : QStringLiteral("第【") + cell.Caption + QStringLiteral("】列");
    if (cell.RowNum <= 0)
        return column + QStringLiteral("已删除的行(编号") + QString::number(cell.RowId) + u')';
    return column + u'第' + QString::number(cell.RowNum - startRow + 1) + u'行';
}

// Reads one record per term and groups them into cells. The where text goes into the statement as
// it is and may use the aliases of the joins, c being the term table; its values belong in params.
// A formula cell without terms has no record and so does not appear in the result.
QVector<FormulaCellDef> LoadFormulaCells(TConnection db, const QString &where, const QVariantList &params,
                                         const QString &tableSuffix)
{
    TDatabase *conn = &*db;
    QVector<FormulaCellDef> cells;
    // The columns by position: an audit reads the formulas of every report
    // it checks, and a lookup by name per field cost more than the query.
    enum Field {
        // The order must match the select list below exactly. A column added in one place only
        // shifts the ones after it, and they would be read as one another without an error.
        FormId,
        CurReportId,
        QuateReportId,
        QuateColId,
        QuateRowId,
        SingleMethod,
        Method,
        FId,
        ColId,
        RowId,
        EditType,
        EditCondition,
        CanculateType,
        TFName,
        TCaption,
        TColReport,
        TRowNum,
        QFName,
        QColReport,
        OwnTable,
        OwnStart,
        OwnMoney,
        OwnNum,
        OwnShow,
        QId,
        QTable,
        QMoney,
        QRowNum,
        QRowReport,
        QRowFound,
        QNum,
        QShow
    };
    // The joins are left joins so that a term whose report, column or row was deleted still yields
    // a record; it becomes a Problem text instead of dropping out of the sum unnoticed.
    conn->ForEachRow(
        QStringLiteral(
            "select c.FormId, c.CurReportId, c.QuateReportId, c.QuateColId, c.QuateRowId, c.SingleMethod, "
            "c.Method, f.Id as FId, f.ColId, f.RowId, f.EditType, f.EditCondition, f.CanculateType, "
            "c1.FName as TFName, c1.Caption as TCaption, c1.ReportId as TColReport, r.RowNum as TRowNum, "
            "c2.FName as QFName, c2.ReportId as QColReport, m.TableName as OwnTable, m.StartRow as OwnStart, "
            "m.MoneyUnit as OwnMoney, m.RepNum as OwnNum, m.ShowStr as OwnShow, q.Id as QId, q.TableName as "
            "QTable, q.MoneyUnit as QMoney, "
            "r2.RowNum as QRowNum, r2.ReportId as QRowReport, "
            // A term on one row of another report reads a fixed row of it.
            "(c.QuateReportId = 0 or c.QuateRowId = -1 or exists(select 1 from ReportFiexedRow r3 "
            "where r3.ReportId = c.QuateReportId and r3.RowNum = c.QuateRowId)) as QRowFound, "
            "q.RepNum as QNum, q.ShowStr as QShow "
            "from FormCanculate c "
            "left join ReportForm f on f.Id = c.FormId "
            "left join ReportCol c1 on c1.Id = f.ColId "
            "left join ReportFiexedRow r on r.RowId = f.RowId "
            "left join ReportCol c2 on c2.Id = c.QuateColId "
            "left join ReportM m on m.Id = c.CurReportId "
            "left join ReportM q on q.Id = c.QuateReportId "
            "left join ReportFiexedRow r2 on c.QuateReportId = 0 and r2.RowId = c.QuateRowId "
            "where ") +
            where + QStringLiteral(" order by c.CurReportId, c.FormId, c.SeqNum"),
        params, [&](sqlite3_stmt *st) {
            auto text = [&](Field f) { return ColumnValue(st, f).toString(); };
            auto number = [&](Field f) { return ColumnValue(st, f).toInt(); };
            auto isNull = [&](Field f) { return sqlite3_column_type(st, f) == SQLITE_NULL; };
            const int formId = number(FormId);
            const int reportId = number(CurReportId);
            // Starts a new cell when the form or the report changes. Looking at the last cell
            // alone is enough because of the order by; SeqNum in it also fixes the order of the
            // terms, on which the signs depend.
            if (cells.isEmpty() || cells.last().FormId != formId || cells.last().ReportId != reportId) {
                FormulaCellDef cell;
                cell.FormId = formId;
                cell.ReportId = reportId;
                if (!isNull(FId)) {
                    cell.ColId = number(ColId);
                    cell.RowId = number(RowId);
                    cell.EditType = number(EditType);
                    cell.EditCondition = text(EditCondition);
                    cell.CanculateType = number(CanculateType);
                    // A column belonging to another report leaves FName empty, which Problem
                    // reports as a column that does not exist. The caption is kept all the same,
                    // so the message can still name it.
                    if (number(TColReport) == reportId)
                        cell.FName = text(TFName);
                    cell.Caption = text(TCaption);
                    // 0 marks a fixed row that is gone; Problem and FormulaCellName both test for
                    // it.
                    cell.RowNum = isNull(TRowNum) ? 0 : number(TRowNum);
                }
                if (!isNull(OwnTable)) {
                    cell.OwnerTable = text(OwnTable);
                    cell.OwnerStartRow = number(OwnStart);
                    cell.OwnerMoneyUnit = number(OwnMoney);
                    cell.OwnerTitle = text(OwnNum) + u' ' + text(OwnShow);
                }
                cells << cell;
            }
            FormulaTermDef term;
            term.QuateReportId = number(QuateReportId);
            term.QuateRowId = number(QuateRowId);
            term.SingleMethod = text(SingleMethod).trimmed();
            term.Method = text(Method).trimmed();
            // The report in which the quoted column must lie: the cell's own when QuateReportId is
            // 0, otherwise the quoted one.
            const int readReport = term.QuateReportId == 0 ? reportId : term.QuateReportId;
            if (term.QuateReportId != 0) {
                if (isNull(QId)) {
                    term.Problem = QStringLiteral("引用的报表(编号") + QString::number(term.QuateReportId) +
                                   QStringLiteral(")不存在");
                } else if (number(QRowFound) == 0) {
                    term.Problem = QStringLiteral("引用的报表【") + text(QNum) + u' ' + text(QShow) +
                                   QStringLiteral("】没有第") + QString::number(term.QuateRowId) +
                                   QStringLiteral("行");
                } else {
                    // The suffix goes onto the tables of quoted reports only. OwnerTable stays
                    // plain, and a caller that uses a suffix adds it there itself, as
                    // CalcQuotedFormulas does.
                    term.Table = text(QTable) + tableSuffix;
                    term.MoneyUnit = number(QMoney);
                }
            } else if (isNull(QRowNum) || number(QRowReport) != reportId) {
                term.Problem = QStringLiteral("引用的行(编号") + QString::number(term.QuateRowId) +
                               QStringLiteral(")不存在");
            } else {
                // QuateRowId has two meanings. Within the own report it is the RowId of a fixed
                // row, translated here into its RowNum; for another report it is already a RowNum,
                // or -1 for the whole column, and is used directly.
                term.RowNum = number(QRowNum);
            }
            // The column is checked only if nothing was wrong so far, which keeps the first
            // problem found as the one shown.
            if (term.Problem.isEmpty()) {
                if (isNull(QFName) || number(QColReport) != readReport)
                    term.Problem = QStringLiteral("引用的列(编号") + QString::number(number(QuateColId)) +
                                   QStringLiteral(")不存在");
                else
                    term.FName = text(QFName);
            }
            term.QuateColId = number(QuateColId);
            cells.last().Terms << term;
        });
    return cells;
}

// Adds a data row for each fixed row of the template that the unit lacks and returns how many were
// added. Rows already there are not touched, so a second call adds nothing. No transaction is
// opened here; a caller that needs all rows or none has to hold one.
int InsertMissingFixedRows(TConnection db, int reportId, const QString &table, qint64 unitId,
                           const QString &unitCode)
{
    TDatabase *conn = &*db;
    const QString quoted = QuoteIdentifier(table);
    QSet<int> present;
    conn->ForEachRow(QStringLiteral("select distinct RowNum from ") + quoted +
                         QStringLiteral(" where UnitId=?"),
                     {unitId}, [&](sqlite3_stmt *st) { present.insert(sqlite3_column_int(st, 0)); });
    // One data row per fixed row: a template with two caption columns holds
    // two ReportFiexedRow rows for it.
    struct FixedRow {
        int RowNum;
        QHash<QString, QString> Captions; // lower-case caption column -> caption
    };
    QVector<FixedRow> fixedRows;
    conn->ForEachRow(QStringLiteral("select f.RowNum, f.ShowStr, c.FName from ReportFiexedRow f "
                                    "left join ReportCol c on c.Id=f.ColId where f.ReportId=? "
                                    "order by f.RowNum, f.RowId"),
                     {reportId}, [&](sqlite3_stmt *st) {
                         const int rowNum = sqlite3_column_int(st, 0);
                         // The records come ordered by RowNum, so those of one data row are
                         // neighbours and comparing with the last entry is enough.
                         if (fixedRows.isEmpty() || fixedRows.last().RowNum != rowNum)
                             fixedRows << FixedRow{rowNum, {}};
                         // A fixed row without a matching column gets an empty key, which no data
                         // column can match because empty names are left out below. If a caption
                         // column occurs twice in a row, the one with the lower RowId wins.
                         const QString caption = ColumnValue(st, 2).toString().trimmed().toLower();
                         if (!fixedRows.last().Captions.contains(caption))
                             fixedRows.last().Captions.insert(caption, ColumnValue(st, 1).toString());
                     });
    QVector<QPair<QString, int>> columns; // name, FieldType
    conn->ForEachRow(
        QStringLiteral("select FName, FieldType from ReportCol where ReportId=? order by ColNum"), {reportId},
        [&](sqlite3_stmt *st) {
            const QString name = ColumnValue(st, 0).toString().trimmed();
            // RowNum is already among the fixed names of the insert and must not be listed a
            // second time.
            if (!name.isEmpty() && name.compare(u"RowNum", Qt::CaseInsensitive) != 0)
                columns.append({name, sqlite3_column_int(st, 1)});
        });
    // These five names and the five leading values in the loop below must keep the same order, as
    // must the template columns that follow them.
    QStringList names{QStringLiteral("UnitId"), QStringLiteral("UnitCode"), QStringLiteral("OutFlag"),
                      QStringLiteral("RecieveFlag"), QStringLiteral("RowNum")};
    for (const auto &c : std::as_const(columns))
        names << QuoteIdentifier(c.first);
    const QString insert = QStringLiteral("insert into ") + quoted + QStringLiteral(" (") + names.join(u',') +
                           QStringLiteral(") values (") +
                           QStringList(names.size(), QStringLiteral("?")).join(u',') + u')';
    int inserted = 0;
    for (int n = 0; n < fixedRows.size(); ++n) {
        const FixedRow &row = fixedRows.at(n);
        if (present.contains(row.RowNum))
            continue;
        QVariantList values{unitId, unitCode, 0, 0, row.RowNum};
        for (const auto &c : std::as_const(columns)) {
            const auto caption = row.Captions.constFind(c.first.toLower());
            if (caption != row.Captions.constEnd())
                values << *caption;
            else if (c.second == 2)
                values << QString::number(n + 1);
            else
                values << 0;
        }
        conn->Exec(insert, values);
        ++inserted;
    }
    return inserted;
}

// Anything that cannot be read counts as 0: an unknown column, an empty value, or a row out of
// range. That includes the -1 of PositionRow, so its result can be passed in unchecked.
double UnitTableRows::Number(int row, const QString &column) const
{
    const auto col = Columns.constFind(column.toLower());
    if (col == Columns.constEnd() || row < 0 || row >= Values.size())
        return 0;
    const QVariant &v = Values.at(row).at(*col);
    return v.isValid() ? v.toDouble() : 0;
}

void UnitTableRows::Add(qint64 id, int rowNum, QVector<QVariant> values)
{
    // Two rows claiming one RowNum: the older one is the fixed row, as the
    // cross-report terms read it.
    if (!RowOfNum.contains(rowNum))
        RowOfNum.insert(rowNum, int(Ids.size()));
    // Ids, RowNums and Values run in parallel and must grow together, since RowOfNum holds an
    // index valid for all three. It was taken before the append, when the size is the new row's
    // index.
    Ids << id;
    RowNums << rowNum;
    Values << std::move(values);
}

int PositionRow(const UnitTableRows &rows, int rowNum)
{
    return rows.RowOfNum.value(rowNum, -1);
}

// Computes one cell without writing it. The first problem ends the work and comes back in the
// result, so Value means something only when Ok() holds.
QuotedFormulaValue EvaluateFormulaCell(const FormulaCellDef &cell, int ownerMoneyUnit,
                                       const QString &ownerTable, const UnitRowsLookup &rowsOf)
{
    QuotedFormulaValue result;
    result.Problem = cell.Problem();
    if (!result.Ok())
        return result;
    QVector<FormulaTermValue> values;
    values.reserve(cell.Terms.size());
    for (const FormulaTermDef &t : cell.Terms) {
        FormulaTermValue v;
        v.Method = t.Method;
        if (t.QuateReportId == 0) {
            const UnitTableRows *rows = rowsOf(ownerTable);
            if (!rows) {
                result.Problem = QStringLiteral("报表数据表[") + ownerTable + QStringLiteral("]不存在");
                return result;
            }
            // A term on the own report needs no money conversion, as its table is in the owner's
            // unit already. A row the unit lacks counts as 0.
            v.Value = rows->Number(PositionRow(*rows, t.RowNum), t.FName);
        } else {
            const UnitTableRows *rows = rowsOf(t.Table);
            if (!rows) {
                result.Problem = QStringLiteral("引用的报表数据表[") + t.Table + QStringLiteral("]不存在");
                return result;
            }
            // Checked only when there are rows, because the column names are known from the first
            // row alone; for a unit without rows the term is 0 and not a problem.
            if (!rows->Values.isEmpty() && !rows->Columns.contains(t.FName.toLower())) {
                result.Problem = QStringLiteral("引用的列[") + t.FName + QStringLiteral("]不在数据表[") +
                                 t.Table + QStringLiteral("]中");
                return result;
            }
            const bool wholeColumn = t.QuateRowId == -1;
            if (!t.SingleMethod.isEmpty() && !IsSum(t.SingleMethod)) {
                result.Problem = QStringLiteral("不支持的汇总方式：") + t.SingleMethod;
                return result;
            }
            double raw = 0;
            // With rows numbered 1, 2, 2 holding 5, 3 and 4, the whole column gives 12, row 2 with
            // sum gives 7, and row 2 without a method gives 3. A whole column is summed even when
            // no method is stored.
            for (int r = 0; r < rows->Ids.size(); ++r) {
                if (!wholeColumn && rows->RowNums.at(r) != t.QuateRowId)
                    continue;
                raw += rows->Number(r, t.FName);
                if (!wholeColumn && !IsSum(t.SingleMethod))
                    break; // a plain term reads the first row found
            }
            // Converted after the summing, so the unit change is applied once to the total and not
            // to each row.
            v.Value = ConvertMoneyUnit(ownerMoneyUnit, t.MoneyUnit, raw);
        }
        values << v;
    }
    // The number of decimals follows the money unit of the report that owns the cell, whatever
    // units its terms came from.
    result.Value = CombineFormulaTerms(values, GetDecimalPlaces(ownerMoneyUnit));
    return result;
}

// Called for a unit once a report's data has changed. Returns one text per cell that could not be
// computed, for the caller to show; an empty list means there is nothing to report. A failing
// write throws instead.
QStringList CalcUnitFormulas(int unitId, int reportId, int sourceMoneyUnit, TConnection db,
                             const QString &sourceTable)
{
    const TUnitRecord unit = TUnitRecord::Read(db, unitId);
    // The subselect picks whole formulas by one of their terms. Filtering the terms themselves by
    // report would drop a formula's other terms and give a wrong sum.
    QVector<FormulaCellDef> cells = LoadFormulaCells(
        db, QStringLiteral("c.FormId in (select FormId from FormCanculate where QuateReportId=?)"),
        {reportId});
    QStringList uncomputed;
    if (cells.isEmpty())
        return uncomputed;
    UnitRowsCache cache(db, unitId);
    // The caller names the changed report's table and money unit; they win
    // over the template's, so a caller working on another copy reads it.
    for (FormulaCellDef &cell : cells)
        for (FormulaTermDef &t : cell.Terms)
            if (t.QuateReportId == reportId && t.Problem.isEmpty()) {
                if (!sourceTable.isEmpty())
                    t.Table = sourceTable;
                t.MoneyUnit = sourceMoneyUnit;
            }

    struct Owner {
        int ReportId;
        QString Table;
        FormulaCellKeys Written;
    };
    QVector<Owner> owners;
    for (const FormulaCellDef &cell : cells) {
        if (cell.OwnerTable.isEmpty() || !cache.HasTable(cell.OwnerTable))
            continue; // the owning report is not applied
        // Cells come ordered by report, so an owner's cells are neighbours. An owner may end up
        // with nothing written; the second pass then returns at once.
        if (owners.isEmpty() || owners.last().ReportId != cell.ReportId)
            owners << Owner{cell.ReportId, cell.OwnerTable, {}};
        if (!ShouldWrite(cell, unit))
            continue;
        const QuotedFormulaValue v =
            EvaluateFormulaCell(cell, cell.OwnerMoneyUnit, cell.OwnerTable,
                                [&](const QString &table) { return cache.Rows(table); });
        if (!v.Ok()) {
            // The cell keeps its value, which may now be stale: the caller
            // tells the user. A unit without rows in that report has no
            // value to go stale.
            if (const UnitTableRows *owned = cache.Rows(cell.OwnerTable); owned && !owned->Ids.isEmpty())
                uncomputed << UncomputedText(cell, v.Problem);
            // The cell is not noted as written, so it does not set off a new calculation of the
            // cells that read it.
            continue;
        }
        if (cache.Write(cell.ReportId, cell.OwnerTable, cell.FName, cell.RowNum, v.Value))
            owners.last().Written << FormulaCellKey{cell.ColId, cell.RowId};
    }
    // Runs after all the quoting cells are written. A cell computed above before another one it
    // reads in the same report is computed again here with the new value.
    for (const Owner &owner : owners)
        CalcDependentFormulas(cache, owner.ReportId, owner.Table, owner.Written, db, unit, uncomputed);
    // A cell can fail in both passes with the same text; the user should see it once.
    uncomputed.removeDuplicates();
    return uncomputed;
}

// Gives the value of one formula cell in the money unit passed in, which takes the place of the
// template's. The suffix selects a parallel set of data tables and applies to quoted tables and
// the owner's alike.
QuotedFormulaValue CalcQuotedFormulas(int formId, int reportId, int unitId, int moneyUnit, TConnection db,
                                      const QString &tableSuffix)
{
    const QVector<FormulaCellDef> cells = LoadFormulaCells(
        db, QStringLiteral("c.FormId=? and c.CurReportId=?"), {formId, reportId}, tableSuffix);
    if (cells.isEmpty())
        return {}; // a calculated cell without terms holds 0
    const FormulaCellDef &cell = cells.first();
    UnitRowsCache cache(db, unitId);
    return EvaluateFormulaCell(cell, moneyUnit, cell.OwnerTable + tableSuffix,
                               [&](const QString &table) { return cache.Rows(table); });
}
