/*
 * Turns a stored query definition into a result table and draws that table into a sheet.
 * SavedResultQuery reads the definition into a TResultQuery; RunResultQuery checks it against the
 * report in the yearly database, has grouping choose the key and name expressions, and passes them
 * to fixedStatement or listStatement, which build the SQL and its parameters. Rows come back with
 * the group key in position 0, the group name in position 1 and the cells after it, and
 * ShowResultInCell relies on that layout. Placeholders are positional, so both builders must
 * append parameters in the order in which the question marks stand in the final text.
 */
#include "query/ResultQuery.h"

#include "core/Database.h"
#include "core/FieldTypes.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/ReportKind.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "query/QuerySheet.h"
#include "query/SavedQuery.h"
#include "query/UnitFields.h"

#include <QHash>

#include <algorithm>

namespace
{
constexpr int kTitleRow = 1;
constexpr int kFirstRow = 2;
// Cell alignments of the sheet: right-aligned numbers, left text, centred titles.
constexpr int kAlignRight = 2, kAlignLeft = 1, kAlignTitle = 36;
constexpr int kBold = 2;

// FName keeps the template's own spelling, which is what gets quoted into the SQL; lookups go
// through the lower-case key instead.
struct TColumnType {
    QString FName;
    int FieldType = 0;
};

bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Decides which columns get a total. Auto numbers are shown as numbers too but are not summed.
bool isNumber(int fieldType)
{
    return fieldType == kFieldInteger || fieldType == kFieldSingle || fieldType == kFieldDouble;
}

// Report columns by FName in lower case, as the template tables hold them.
QHash<QString, TColumnType> reportColumns(TConnection db, const QString &reportId)
{
    QHash<QString, TColumnType> columns;
    TAdoQuery q(db);
    q.Open(QStringLiteral("select FName, FieldType from ReportCol where ReportId=?"),
           {reportId.toLongLong()});
    for (; !q.Eof(); q.Next()) {
        const QString name = q.Fields(0).toString().trimmed();
        // Lookups must use a trimmed, lower-case name. Of two columns whose names differ only in
        // case, the one read last stays.
        columns.insert(name.toLower(), {name, q.Fields(1).toInt()});
    }
    return columns;
}

// The rows of a report data table; the final accounts' annexes that are kept
// in two tables (inside and outside the capital) are read as one.
QString sourceTable(const TSession &session, const QString &tableName, int repType, int budgetType)
{
    // The name becomes part of the statement's text, where no parameter can stand, so one that
    // does not pass as an identifier ends the query here.
    if (!IsValidIdentifier(tableName))
        throw AppError(QStringLiteral("报表数据表名不正确：") + tableName);
    if (session.BudgetType == TBudgetType::FinalAccounts && budgetType == 2) {
        const QString year = QString::number(session.Year);
        const auto annex = [&](const QString &inside, const QString &outside) {
            // Both names get the session's year, so 2020 reads nnnfujianoneone2020 and
            // wwwfujianonetwo2020. The parentheses let the union stand where a table name would,
            // with an alias after it. A plain union would merge equal rows and lose their amounts.
            // Because of select *, both tables need the same columns in the same order.
            return QStringLiteral("(select * from %1 union all select * from %2)")
                .arg(QuoteIdentifier(inside + year), QuoteIdentifier(outside + year));
        };
        if (repType == kFixedReport && tableName.startsWith(QLatin1String("fujianone"), Qt::CaseInsensitive))
            return annex(QStringLiteral("nnnfujianoneone"), QStringLiteral("wwwfujianonetwo"));
        if (repType == kListReport && tableName.startsWith(QLatin1String("fujiantwo"), Qt::CaseInsensitive))
            return annex(QStringLiteral("nnnfujiantwoone"), QStringLiteral("wwwfujiantwotwo"));
        if (repType == kListReport && tableName.startsWith(QLatin1String("fujianthree"), Qt::CaseInsensitive))
            return annex(QStringLiteral("nnnfujianthreeone"), QStringLiteral("wwwfujianthreetwo"));
    }
    return QuoteIdentifier(tableName);
}

// How the rows are grouped: the key expression over the data table (a) and
// table Unit (b), and the group's name.
struct TGrouping {
    QString Key;
    QString Name;       // over one row; aggregated for fixed-row reports
    QString Filter;     // restricts the units for a level of the code rule
    int CodeLength = 0; // characters of the code at the level; 0 per unit
};

// Maps the group field to SQL expressions. The unit attributes are tried first, so a report column
// of the same name is not reached. A report column is accepted only for floating rows. For a level
// of the code rule Name stays empty and the statements fill it through levelUnitName. A field that
// matches nothing throws.
TGrouping grouping(const QString &codeLevels, const TResultQuery &query,
                   const QHash<QString, TColumnType> &columns, bool fixed)
{
    const QString field = query.GroupField.trimmed();
    TGrouping g;
    if (same(field, kUnitType)) {
        g.Key = QStringLiteral("b.UnitTypeCode");
        // The fixed-row statement groups by the code alone, so max picks one name for the whole
        // group.
        g.Name = fixed ? QStringLiteral("max(b.UnitTypeName)") : QStringLiteral("b.UnitTypeName");
    } else if (same(field, kAtBJ)) {
        g.Key = QStringLiteral("(b.IsAtBJ<>0)");
        // Needs no aggregate for fixed rows: the name depends on the key alone, which is the same
        // throughout the group.
        g.Name = QStringLiteral("case when %1 then '京内' else '京外' end").arg(g.Key);
    } else if (same(field, kUnitCode)) {
        const int levels = std::min<int>(codeLevels.size(), 10);
        if (query.GroupLevel < 0 || query.GroupLevel > levels)
            throw AppError(QStringLiteral("查询结果的分组不正确：") + query.GroupTitle);
        // Adds up the digits of the code rule. With the rule "322", level 2 gives 3 + 2 = 5
        // characters and the key substr(b.UnitCode,1,5); level 0 leaves the length at 0 and groups
        // by the full code.
        for (int i = 0; i < query.GroupLevel; ++i)
            g.CodeLength += codeLevels.at(i).digitValue();
        if (g.CodeLength > 0) {
            g.Key = QStringLiteral("substr(b.UnitCode,1,%1)").arg(g.CodeLength);
            // A unit above the level belongs to none of its groups.
            g.Filter = QStringLiteral(" and b.IDClass>=%1 and length(b.UnitCode)>=%2")
                           .arg(query.GroupLevel)
                           .arg(g.CodeLength);
        } else {
            g.Key = QStringLiteral("b.UnitCode");
            g.Name = fixed ? QStringLiteral("max(b.Name)") : QStringLiteral("b.Name");
        }
    } else if (const auto column = columns.constFind(field.toLower());
               !fixed && column != columns.constEnd() && IsValidIdentifier(column->FName)) {
        g.Key = QStringLiteral("a.") + QuoteIdentifier(column->FName);
        g.Name = g.Key;
    } else {
        throw AppError(QStringLiteral("查询结果的分组不正确：") +
                       (query.GroupTitle.isEmpty() ? field : query.GroupTitle));
    }
    return g;
}

// Name of the unit a code prefix stands for, the prefix itself when there is none.
QString levelUnitName(const QString &codeExpression)
{
    // The code expression goes into both %1 places, but the text holds a single question mark: the
    // caller must add the year once, at the matching point of its parameter list.
    return QStringLiteral("coalesce((select q.Name from Unit q where q.CurYear=? and q.UnitCode=%1),%1)")
        .arg(codeExpression);
}

QString direction(bool descending)
{
    return descending ? QStringLiteral(" desc") : QStringLiteral(" asc");
}

struct TStatement {
    QString Sql;
    QVariantList Params;
};

// Sums the chosen cells per group in an inner select and names, sorts and cuts the groups in an
// outer one, where order by can use V1, V2 and so on. Parameters follow the text: the year for a
// level's name, the row of each sum, the year of the units, the rows of the in list, the
// conditions and last the limit.
TStatement fixedStatement(int year, const TResultQuery &query, const TGrouping &g, const QString &source,
                          const QStringList &cellColumns, const TSqlFragment &conditions)
{
    TStatement s;
    const bool byLevel = g.CodeLength > 0;
    QString outer = QStringLiteral("select g.GroupKey, ");
    if (byLevel) {
        outer += levelUnitName(QStringLiteral("g.GroupKey"));
        s.Params << year;
    } else {
        outer += QStringLiteral("g.GroupName");
    }
    QStringList values, sums, rows;
    for (int i = 0; i < cellColumns.size(); ++i) {
        values << QStringLiteral("g.V%1").arg(i + 1);
        // Each sum picks its own row, so one pass over the data serves all cells: for other rows
        // the case gives null, which adds nothing. total returns 0 where sum would return null for
        // a group without amounts.
        sums << QStringLiteral("total(case when a.RowNum=? then a.%1 end) as V%2")
                    .arg(cellColumns[i])
                    .arg(i + 1);
        s.Params << query.Cells[i].RowNum;
        rows << QStringLiteral("?");
    }
    // The in list lets only the chosen rows through, so a group that has none of them is left out
    // instead of showing zeros.
    s.Sql = outer + QLatin1Char(',') + values.join(QLatin1Char(',')) +
            QStringLiteral(" from (select %1 as GroupKey, %2 as GroupName, %3 from %4 a join Unit b on "
                           "a.UnitId=b.Id where b.CurYear=? and a.RowNum in (%5)%6")
                .arg(g.Key, byLevel ? QStringLiteral("null") : g.Name, sums.join(QLatin1Char(',')), source,
                     rows.join(QLatin1Char(',')), g.Filter);
    s.Params << year;
    for (const TResultCell &cell : query.Cells)
        s.Params << cell.RowNum;
    // The nested select uses the aliases a and b again, hiding the outer ones, so conditions.Sql
    // fits here in the same form as in listStatement.
    if (!conditions.isEmpty()) {
        // The conditions choose units; their sums then cover all their rows.
        s.Sql += QStringLiteral(" and b.Id in (select b.Id from %1 a join Unit b on a.UnitId=b.Id where %2)")
                     .arg(source, conditions.Sql);
        s.Params += conditions.Params;
    }
    s.Sql += QStringLiteral(" group by %1) g order by ").arg(g.Key);
    QStringList order;
    for (int i = 0; i < query.Cells.size(); ++i)
        if (query.Cells[i].Sort)
            order << values[i] + direction(query.Descending);
    // The group key breaks ties and runs descending only when no cell is sorted. With the second
    // cell sorted and Descending set, the order is g.V2 desc,g.GroupKey asc; with no sorted cell
    // it is g.GroupKey desc.
    order << QStringLiteral("g.GroupKey") + direction(order.isEmpty() && query.Descending);
    s.Sql += order.join(QLatin1Char(','));
    // One result row is one group here, so a plain limit is enough; 0 means no limit.
    if (query.TopNum > 0) {
        s.Sql += QStringLiteral(" limit ?");
        s.Params << query.TopNum;
    }
    return s;
}

// Gives one result row per report row, without sums. The conditions test the row itself, so only a
// unit's matching rows appear, while fixedStatement keeps all chosen rows of a matching unit.
// TopNum is left to RunResultQuery, since a limit here would cut the whole list and not each
// group.
TStatement listStatement(int year, const TResultQuery &query, const TGrouping &g, const QString &source,
                         const QStringList &cellColumns, const TSqlFragment &conditions)
{
    TStatement s;
    QString name = g.Name;
    if (g.CodeLength > 0) {
        name = levelUnitName(g.Key);
        // The level's name stands in the select list, ahead of the where clause, so its year must
        // be added before the year of the units.
        s.Params << year;
    }
    QStringList selected{g.Key, name};
    for (const QString &column : cellColumns)
        selected << QStringLiteral("a.") + column;
    s.Sql = QStringLiteral("select %1 from %2 a join Unit b on a.UnitId=b.Id where b.CurYear=?%3")
                .arg(selected.join(QLatin1Char(',')), source, g.Filter);
    s.Params << year;
    if (!conditions.isEmpty()) {
        s.Sql += QStringLiteral(" and ") + conditions.Sql;
        s.Params += conditions.Params;
    }
    // Each group's rows together, a row without a value after those with one.
    const QString dir = direction(query.Descending);
    // The key leads the order even when cells are sorted, because the count per group in
    // RunResultQuery needs equal keys next to each other. The "is null" terms yield 0 or 1 and
    // carry no direction, so they stay ascending when the values run descending.
    QStringList order{QStringLiteral("(%1) is null").arg(g.Key), g.Key + dir};
    for (int i = 0; i < query.Cells.size(); ++i)
        if (query.Cells[i].Sort)
            order << QStringLiteral("a.%1 is null").arg(cellColumns[i])
                  << QStringLiteral("a.") + cellColumns[i] + dir;
    order << QStringLiteral("a.Id");
    s.Sql += QStringLiteral(" order by ") + order.join(QLatin1Char(','));
    return s;
}
} // namespace

// Takes over the definition as stored; whether the report and its columns still exist is checked
// in RunResultQuery. The first result row flagged as a group names the group, later group rows are
// dropped, and the other rows become cells.
TResultQuery SavedResultQuery(const TSession &session, int definitionId)
{
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(session.SystemDb, definitionId);
    if (!saved)
        throw AppError(QStringLiteral("查询条件不存在！"));
    TResultQuery query;
    query.ReportId = QString::number(saved->ReportId);
    query.RepType = saved->RepType;
    query.TableName = saved->TableName;
    query.BudgetType = saved->BudgetType;
    query.TopNum = saved->TopNum;
    bool directionRead = false;
    for (const TSavedQueryResult &row : saved->Results) {
        if (!directionRead && (row.IfGroup == 1 || row.IfSort == 1)) {
            // One direction serves the whole result, and the first row that groups or sorts
            // decides it: a group row with SortType 1 followed by a sorted cell with SortType 2
            // gives an ascending result.
            query.Descending = row.SortType == 2;
            directionRead = true;
        }
        if (row.IfGroup == 1) {
            if (query.GroupField.isEmpty()) {
                query.GroupField = row.ColField;
                query.GroupLevel = row.GroupLevel;
                query.GroupTitle = row.ShowStr;
            }
            continue;
        }
        query.Cells.append(
            {row.ColField, query.RepType == kFixedReport ? row.RowNum : -1, row.ShowStr, row.IfSort == 1});
    }
    query.Conditions =
        TypedConditions(QueryYearDb(session, saved->BudgetType), saved->Conditions, saved->ReportId);
    return query;
}

TResultTable RunResultQuery(const TSession &session, const TResultQuery &query)
{
    if (query.BudgetType != 1 && query.BudgetType != 2)
        throw AppError(QStringLiteral("预算类型不正确！"));
    const TConnection db = QueryYearDb(session, query.BudgetType);
    const std::optional<TcbData> report = ReadQueryReport(db, query.ReportId);
    if (!report)
        throw AppError(QStringLiteral("查询条件的报表不存在！"));
    // The report's own type and table name are used from here on, not the RepType and TableName
    // saved with the definition.
    const bool fixed = report->RepType.toInt() == kFixedReport;
    const QHash<QString, TColumnType> columns = reportColumns(db, report->Id);

    TResultTable table;
    table.Decimals = GetDecimalPlaces(report->MoneyUnit);
    // Titles and FieldTypes must grow together, one entry for the group and one per cell, because
    // ShowResultInCell reads both with the same index.
    table.Titles << query.GroupTitle;
    table.FieldTypes << kFieldText;
    QStringList cellColumns;
    for (const TResultCell &cell : query.Cells) {
        // Finds only columns the template has now, and the name quoted below is the template's,
        // not the definition's.
        const auto column = columns.constFind(cell.FName.trimmed().toLower());
        if (column == columns.constEnd() || !IsValidIdentifier(column->FName))
            throw AppError(QStringLiteral("查询结果的列不存在：") + cell.FName);
        if (fixed && cell.RowNum <= 0)
            throw AppError(QStringLiteral("查询结果的行不正确：") + cell.Title);
        cellColumns << QuoteIdentifier(column->FName);
        table.Titles << cell.Title;
        table.FieldTypes << column->FieldType;
    }
    // Without cells fixedStatement would produce an empty value list. A floating-row report can do
    // without them and then shows just the group of each row.
    if (fixed && query.Cells.isEmpty())
        throw AppError(QStringLiteral("请设置查询的列！"));
    const TGrouping g = grouping(session.CodeLevels, query, columns, fixed);
    const QString source = sourceTable(session, report->TableName.trimmed(), fixed ? 0 : 1, query.BudgetType);
    const TSqlFragment conditions =
        BuildConditionSQL(db, query.Conditions, report->Id.toInt(), fixed ? 0 : 1);
    const TStatement statement = fixed
                                     ? fixedStatement(session.Year, query, g, source, cellColumns, conditions)
                                     : listStatement(session.Year, query, g, source, cellColumns, conditions);

    TAdoQuery q(db);
    q.Open(statement.Sql, statement.Params);
    QString runKey;
    int inRun = 0;
    for (; !q.Eof(); q.Next()) {
        QVariantList row = q.Row();
        // A floating-row report keeps the first N rows of each group.
        if (!fixed && query.TopNum > 0) {
            const QString key = row.value(0).toString().trimmed();
            // Counts the row within its run of equal keys. With TopNum 2 and the keys A, A, A, B
            // the counts are 1, 2, 3, 1, so the third row is skipped and B starts afresh.
            inRun = key == runKey && inRun > 0 ? inRun + 1 : 1;
            runKey = key;
            if (inRun > query.TopNum)
                continue;
        }
        table.Rows.append(row);
    }
    return table;
}

// Sizes the sheet before writing to it. Rows and columns are addressed from 1, so the counts are
// one above the last index: three rows with a total put the data on rows 2 to 4, the total on row
// 5 and the row count at 6.
void ShowResultInCell(TCell5 &cell, const TResultTable &table)
{
    const int sheet = cell.GetCurrentSheet();
    const int columns = table.Titles.size();
    // Without rows the sum range would run from row 2 back to row 1, so an empty result gets no
    // total.
    const bool totals =
        !table.Rows.isEmpty() && std::any_of(table.FieldTypes.begin(), table.FieldTypes.end(), isNumber);
    const int lastData = kFirstRow + table.Rows.size() - 1;
    const int lastRow = totals ? lastData + 1 : std::max(kTitleRow, lastData);
    cell.SetColCount(columns + 1, sheet);
    cell.SetRowCount(lastRow + 1, sheet);
    for (int c = 1; c <= columns; ++c) {
        cell.SetCellString(c, kTitleRow, sheet, table.Titles[c - 1]);
        cell.SetCellAlign(c, kTitleRow, sheet, kAlignTitle);
        cell.SetCellFontStyle(c, kTitleRow, sheet, kBold);
    }
    for (int r = 0; r < table.Rows.size(); ++r) {
        const QVariantList &values = table.Rows[r];
        const int row = kFirstRow + r;
        for (int c = 1; c <= columns; ++c) {
            // Position 0 is the hidden key, so sheet column c matches position c without an
            // offset. A position beyond the row's end yields a null value instead of failing.
            const QVariant value = values.value(c);
            const int type = table.FieldTypes[c - 1];
            if (type == kFieldYesNo) {
                // A missing flag stays blank, as it is neither yes nor no.
                if (!value.isNull())
                    cell.SetCellString(c, row, sheet,
                                       ParseYesNo(value.toString()) ? QStringLiteral("是")
                                                                    : QStringLiteral("否"));
                cell.SetCellAlign(c, row, sheet, kAlignLeft);
            } else if (type == kFieldInteger || type == kFieldAutoNumber || type == kFieldSingle ||
                       type == kFieldDouble) {
                const bool whole = type == kFieldInteger || type == kFieldAutoNumber;
                cell.SetCellDataType(c, row, sheet, sheet::DataNumber);
                cell.SetCellDecimals(c, row, sheet, whole ? 0 : table.Decimals);
                cell.SetCellAlign(c, row, sheet, kAlignRight);
                // A missing amount leaves the cell empty rather than showing 0; its number format
                // is set all the same.
                if (!value.isNull())
                    cell.SetCellNumber(c, row, sheet,
                                       whole ? double(qRound64(value.toDouble()))
                                             : RoundFloat(value.toDouble(), table.Decimals));
            } else {
                cell.SetCellString(c, row, sheet, value.toString());
                cell.SetCellAlign(c, row, sheet, kAlignLeft);
            }
        }
    }
    if (totals) {
        cell.SetCellString(1, lastRow, sheet, QStringLiteral("合计"));
        cell.SetCellFontStyle(1, lastRow, sheet, kBold);
        for (int c = 2; c <= columns; ++c) {
            const int type = table.FieldTypes[c - 1];
            if (!isNumber(type))
                continue;
            cell.SetCellDataType(c, lastRow, sheet, sheet::DataNumber);
            cell.SetCellDecimals(c, lastRow, sheet, type == kFieldInteger ? 0 : table.Decimals);
            cell.SetCellAlign(c, lastRow, sheet, kAlignRight);
            cell.SetCellFontStyle(c, lastRow, sheet, kBold);
            // The data cells hold amounts already rounded, so the total adds up the figures shown,
            // not the exact ones. They must therefore be filled before this point.
            const QString formula = QStringLiteral("sum(%1:%2)")
                                        .arg(cell.GetCellName(c, kFirstRow), cell.GetCellName(c, lastData));
            cell.SetCellFormula(c, lastRow, sheet, formula);
            cell.SetCellDouble(c, lastRow, sheet, cell.CalcFormula(formula, c, lastRow, sheet));
        }
    }
    for (int c = 1; c <= columns; ++c)
        cell.SetColWidth(1, cell.GetBestColWidth(c, sheet), c, sheet);
    cell.DrawRangeBorder(1, kTitleRow, columns, lastRow, 0, 2, -1, sheet);
    cell.ShowGridLines(1, sheet);
}
