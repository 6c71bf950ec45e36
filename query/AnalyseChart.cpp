/*
 * Turns a saved analysis definition into chart labels and summed values. BuildAnalyseChart reads
 * the definition, AxisLabels makes both label lists, and PrepareValueRow checks each value row and
 * builds its table expression and unit filter before SumOf runs on that year's database. A budget
 * unit axis goes to DrawUnitRanking instead, which ranks unit codes in SQL and then sums each
 * series for them. Unusable definitions and missing databases, tables or columns end in a
 * TAnalyseRefusal. Condition values are bound as parameters, in the order their placeholders
 * appear, while table and column names become part of the SQL text.
 */
#include "query/AnalyseChart.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Paths.h"
#include "query/UnitFields.h"

#include <QDir>
#include <QFileInfo>

#include <QHash>
#include <optional>

namespace
{
const QString kYear = QStringLiteral("CurYear");
const QString kBudgetType = QStringLiteral("BudgetType");

const QString kMalformed = QStringLiteral("汇总分析集的设置不完整，请在分析向导中重新设置！");

// Only the first argument is trimmed, so the stored name goes first and the constant second.
bool Is(const QString &field, const QString &name)
{
    return field.trimmed().compare(name, Qt::CaseInsensitive) == 0;
}

// A report table or column named by a saved definition, quoted once it is
// known to be a plain identifier.
QString Identifier(const QString &name)
{
    // The check and the quoting must use the same trimmed text, since the result is spliced into
    // SQL where a parameter cannot stand.
    if (!IsValidIdentifier(name.trimmed()))
        throw TAnalyseRefusal(kMalformed);
    return QuoteIdentifier(name.trimmed());
}

// A value row stores the Id of a Years record, not the year itself, so the year has to be looked
// up before a database can be chosen.
int YearOf(TConnection systemDb, int yearId)
{
    TAdoQuery q(systemDb);
    q.Open(QStringLiteral("select CurYear from Years where Id=?"), {yearId});
    if (q.IsEmpty())
        throw TAnalyseRefusal(QStringLiteral("汇总分析集所用的年度已不存在，不能生成汇总分析图表！"));
    return q.Fields(0).toInt();
}

QString MissingDatabase(int year, int budgetType)
{
    return QStringLiteral("%1年%2数据库不存在，不能生成汇总分析图表！")
        .arg(year)
        .arg(BudgetTypeNames().value(budgetType - 1));
}

} // namespace

// Finds the data file of a year and budget type and returns a connection to it. FOwn keeps just
// the file opened last, so callers ask again before each use instead of relying on an earlier
// result.
TConnection TAnalyseYearDb::Open(int year, int budgetType)
{
    TAdoQuery q(FSystemDb);
    q.Open(QStringLiteral("select DataPath from OperationDatabase where CurYear=? and DataType=?"),
           {year, budgetType});
    const QString dataPath = q.IsEmpty() ? QString() : NormalizePath(q.Fields(0).toString().trimmed());
    // The stored path must be relative and must not climb above the application folder. Cleaning
    // it first exposes hidden climbs: "a/../../b" becomes "../b" and is refused.
    if (dataPath.isEmpty() || QDir::isAbsolutePath(dataPath) ||
        QDir::cleanPath(dataPath).startsWith(QLatin1String("..")))
        throw TAnalyseRefusal(MissingDatabase(year, budgetType));
    const QString file = ResolvePath(GetAppPath() + dataPath);
    if (!QFileInfo(file).isFile())
        throw TAnalyseRefusal(MissingDatabase(year, budgetType));
    // Comparing file infos rather than strings recognises the same file under differently written
    // paths and avoids reopening it for every bar.
    if (FOwn.Connected() && QFileInfo(FOwn.FileName()) == QFileInfo(file))
        return FOwn;
    if (!FOwn.Open(file))
        throw TAnalyseRefusal(MissingDatabase(year, budgetType));
    return FOwn;
}

namespace
{
// The report data of one value row, ready to be summed on its yearly
// database.
struct TValueSource {
    int Year = 0;
    int BudgetType = 0;
    // Stands after FROM as it is: either one quoted table name or a bracketed union of two tables.
    QString Expression;
    // Already checked and quoted by Identifier, so it can be put straight into the SQL text.
    QString Column;
    TUnitFilter Filter;
};

// Validates everything a value row depends on before any sum is run, so the user is told which
// table or column is missing instead of getting a database error.
TValueSource PrepareValueRow(TAnalyseYearDb &files, const TAnalyseValueRow &row)
{
    const int year = YearOf(files.SystemDb(), row.YearId);
    const int budgetType = row.BudgetType.trimmed().toInt();
    // Text that is not a number converts to 0 and is refused here as well, so the name lookups
    // below always have a valid index.
    if (budgetType != 1 && budgetType != 2)
        throw TAnalyseRefusal(kMalformed);
    const TConnection db = files.Open(year, budgetType);
    TValueSource source;
    source.Year = year;
    source.BudgetType = budgetType;
    source.Expression = MapAnnexTable(row.TableName, year, budgetType);
    source.Column = Identifier(row.ColField);

    // Every table the expression reads must hold every column the row uses.
    QStringList columns{row.ColField.trimmed(), QStringLiteral("UnitId"), QStringLiteral("RowNum")};
    // A condition with a row number tests a report cell, so its column must exist in the report
    // tables. One with row number 0 tests the Unit record and has no column there.
    for (const TAnalyseCondition &c : row.Conditions)
        if (c.RowNum != 0)
            columns << c.ColField.trimmed();
    const QString database = QStringLiteral("%1年%2").arg(year).arg(BudgetTypeNames().value(budgetType - 1));
    // The union from MapAnnexTable opens with a bracket, which tells it from a single table. Its
    // two yearly tables are then checked one by one, so the names here must match those built
    // there.
    const bool annex = source.Expression.startsWith(u'(');
    const QStringList tables = annex ? QStringList{QStringLiteral("nnnfujianoneone%1").arg(year),
                                                   QStringLiteral("wwwfujianonetwo%1").arg(year)}
                                     : QStringList{row.TableName.trimmed()};
    for (const QString &table : tables) {
        if (!db->HasTable(table))
            throw TAnalyseRefusal(
                QStringLiteral("%1数据库中没有汇总分析集所用的报表数据表%2！").arg(database, table));
        const QStringList fields = db->FieldNames(table);
        for (const QString &column : columns)
            if (!fields.contains(column, Qt::CaseInsensitive))
                throw TAnalyseRefusal(QStringLiteral("%1数据库的报表数据表%2中没有汇总分析集所用的数据列%3！")
                                          .arg(database, table, column));
    }
    source.Filter = ConditionFilter(row, source.Expression);
    return source;
}

// A condition on the unit's own record, over Unit AS a.
QString UnitTerm(const TAnalyseCondition &c, const QString &op, QVariantList &params)
{
    const QString value = c.ConditionValue;
    if (Is(c.ColField, kAtBJ)) {
        // The flag is stored as the word TRUE or FALSE in any letter case and compared as 1 or 0;
        // LIKE has no meaning for it and becomes equality.
        const QString flag = value.trimmed().toUpper();
        if (flag != QLatin1String("TRUE") && flag != QLatin1String("FALSE"))
            throw TAnalyseRefusal(kMalformed);
        params << (flag == QLatin1String("TRUE") ? 1 : 0);
        return QStringLiteral("a.IsAtBJ %1 ?").arg(op == QLatin1String("LIKE") ? QStringLiteral("=") : op);
    }
    if (Is(c.ColField, kUnitCode) && op == QLatin1String("LIKE")) {
        // The codes that begin with the value; wildcards in it stay plain text.
        params << value << value;
        // The value is bound twice, once for its length and once for the comparison: "101" matches
        // "101003" but not "110003".
        return QStringLiteral("substr(a.UnitCode,1,length(?))=? COLLATE NOCASE");
    }
    if (Is(c.ColField, kUnitCode) || Is(c.ColField, kUnitType)) {
        params << value;
        // The column name comes from the constants, not from the definition's own text. LIKE can
        // only arrive here for the unit type, where it means equality.
        return QStringLiteral("a.%1 %2 ? COLLATE NOCASE")
            .arg(Is(c.ColField, kUnitCode) ? kUnitCode : kUnitType,
                 op == QLatin1String("LIKE") ? QStringLiteral("=") : op);
    }
    throw TAnalyseRefusal(kMalformed);
}

// A condition on one cell of the unit's report: the unit's row of that fixed
// row must satisfy it.
QString ReportTerm(const TAnalyseCondition &c, const QString &op, const QString &tableExpression,
                   QVariantList &params)
{
    const QString column = Identifier(c.ColField);
    // The row number is bound first because its placeholder precedes the one in the test.
    params << c.RowNum;
    QString test;
    if (op == QLatin1String("LIKE")) {
        params << c.ConditionValue << c.ConditionValue;
        // The number is compared by its leading digits as text, so "12" accepts a cell holding
        // 1250.
        test = QStringLiteral("substr(CAST(r.%1 AS TEXT),1,length(?))=?").arg(column);
    } else {
        // The remaining relations compare as numbers, so a value such as "abc" is refused instead
        // of being compared as text.
        bool number = false;
        const double value = c.ConditionValue.trimmed().toDouble(&number);
        if (!number)
            throw TAnalyseRefusal(
                QStringLiteral("汇总分析集的条件值“%1”不是数字，请在分析向导中修改！").arg(c.ConditionValue));
        params << value;
        test = QStringLiteral("r.%1 %2 ?").arg(column, op);
    }
    // The tested row is usually not the summed one: a sum over row 12 may depend on row 5 of the
    // same unit. A subquery allows that and, unlike a join, cannot repeat the unit in the sum.
    return QStringLiteral("EXISTS (SELECT 1 FROM %1 AS r WHERE r.UnitId=a.Id AND r.RowNum=? AND %2)")
        .arg(tableExpression, test);
}

// The label lists of one axis.
QStringList AxisLabels(const QString &field, const QString &min, const QString &max,
                       const TAnalyseDefinition &d, const QStringList &unitTypeNames)
{
    // Walks the value rows in order and returns the first condition on the column, or nothing if
    // no row has one.
    const auto firstCondition = [&d](const QString &column) -> std::optional<QString> {
        for (const TAnalyseValueRow &row : d.Rows)
            for (const TAnalyseCondition &c : row.Conditions)
                if (Is(c.ColField, column))
                    return c.ConditionValue.trimmed();
        return std::nullopt;
    };
    if (Is(field, kYear)) {
        bool fromOk = false, toOk = false;
        const int from = min.trimmed().toInt(&fromOk);
        const int to = max.trimmed().toInt(&toOk);
        // Both ends are included, so 2019 to 2021 gives three labels. The span limit keeps a
        // mistyped year from producing an enormous axis.
        if (!fromOk || !toOk || from > to || to - from > 1000)
            throw TAnalyseRefusal(kMalformed);
        QStringList years;
        for (int y = from; y <= to; ++y)
            years << QString::number(y);
        return years;
    }
    if (Is(field, kBudgetType))
        return BudgetTypeNames();
    if (Is(field, kUnitType)) {
        // When the value rows are restricted to one unit type, the axis shrinks to a single label:
        // the first name for code 01, the second for other codes.
        if (const auto code = firstCondition(kUnitType))
            return {*code == QLatin1String("01") ? unitTypeNames.value(0) : unitTypeNames.value(1)};
        return unitTypeNames;
    }
    if (Is(field, kAtBJ)) {
        if (const auto flag = firstCondition(kAtBJ))
            return {flag->compare(QLatin1String("True"), Qt::CaseInsensitive) == 0 ? AtBJNames().value(0)
                                                                                   : AtBJNames().value(1)};
        return AtBJNames();
    }
    // Units have no fixed labels; DrawUnitRanking fills the categories from its query.
    if (Is(field, kUnitCode))
        return {};
    throw TAnalyseRefusal(kMalformed);
}

// The filter of one member of a unit-type or capital-flag axis.
void AddMemberFilter(const QString &field, const QString &label, QString &sql, QVariantList &params)
{
    // A year or budget type member adds nothing, because those are already settled by the value
    // row and the database it opens.
    if (Is(field, kUnitType)) {
        sql += QStringLiteral(" AND a.UnitTypeName=?");
        params << label;
    } else if (Is(field, kAtBJ)) {
        sql += QStringLiteral(" AND a.IsAtBJ=?");
        params << (label == AtBJNames().value(0) ? 1 : 0);
    }
}

double SumOf(TConnection db, const QString &sql, const QVariantList &params)
{
    TAdoQuery q(db);
    q.Open(sql, params);
    // A sum over no matching rows is NULL, which converts to 0, so a bar without data is drawn as
    // zero.
    return q.IsEmpty() ? 0.0 : q.Fields(0).toDouble();
}

QString ValueStatement(const TValueSource &source, const QString &value)
{
    // Leaves one placeholder, for the row number, so that must be the first parameter. Callers
    // append further terms at the end of the text together with their values.
    return QStringLiteral("SELECT %1 FROM Unit AS a, %2 AS b WHERE a.Id=b.UnitId AND b.RowNum=?")
        .arg(value, source.Expression);
}

// The same narrowed to the units that pass the value row's conditions.
QString FilteredStatement(const TValueSource &source, const QString &value, int rowNum, QVariantList &params)
{
    QString sql = ValueStatement(source, value);
    // This replaces whatever the list held, so callers add their own parameters only after this
    // call.
    params = {rowNum};
    if (!source.Filter.Sql.isEmpty()) {
        sql += QStringLiteral(" AND ") + source.Filter.Sql;
        params += source.Filter.Params;
    }
    return sql;
}

QString UnitName(TConnection systemDb, const QString &code, int year)
{
    TAdoQuery q(systemDb);
    q.Open(QStringLiteral("select Name from Unit where UnitCode=? and CurYear=?"), {code, year});
    return q.IsEmpty() ? QString() : q.Fields(0).toString();
}

// Budget units, or groups of them sharing the code prefix of the axis level,
// ranked by the value of one series member; four to a page.
void DrawUnitRanking(const TSession &session, TAnalyseYearDb &files, const TAnalyseDefinition &d,
                     const QString &seriesField, TAnalyseChartData &chart)
{
    if (d.Rows.isEmpty())
        throw TAnalyseRefusal(kMalformed);
    const TAnalyseValueRow &row = d.Rows.first();
    const TValueSource source = PrepareValueRow(files, row);
    const TConnection db = files.Open(source.Year, source.BudgetType);
    // A width of 0 means ranking single units by their full code; otherwise codes are cut to the
    // prefix and their values summed by group.
    const int width = CodePrefixWidth(session.CodeLevels, d.GatherLevel);
    const QString code =
        width > 0 ? QStringLiteral("substr(a.UnitCode,1,%1)").arg(width) : QStringLiteral("a.UnitCode");

    QVariantList params;
    QString sql = FilteredStatement(source,
                                    QStringLiteral("%1 AS UTCode, %2 AS Temp")
                                        .arg(code, width > 0 ? QStringLiteral("sum(b.%1)").arg(source.Column)
                                                             : QStringLiteral("b.%1").arg(source.Column)),
                                    row.RowNum, params);
    // OrderValue names the series member whose value decides the ranking, for example the units
    // 京内.
    AddMemberFilter(seriesField, d.OrderValue.trimmed(), sql, params);
    if (width > 0)
        sql += QStringLiteral(" GROUP BY ") + code;
    // The code breaks ties, so units with equal values keep the same order, and the same ones
    // survive the limit, on each run.
    sql += QStringLiteral(" ORDER BY Temp %1, UTCode").arg(row.SortType == 1 ? u"ASC" : u"DESC");
    if (d.TopNum > 0) {
        sql += QStringLiteral(" LIMIT ?");
        params << d.TopNum;
    }
    QStringList codes;
    {
        TAdoQuery q(db);
        q.Open(sql, params);
        for (; !q.Eof(); q.Next())
            codes << q.Fields(0).toString();
    }

    // A ranked unit is the unit itself; a ranked group every unit below its prefix.
    const QString ofCode = width > 0 ? QStringLiteral(" AND substr(a.UnitCode,1,length(?))=?")
                                     : QStringLiteral(" AND a.UnitCode=?");
    for (const QString &ranked : codes) {
        chart.Categories << UnitName(session.SystemDb, ranked, session.Year);
        for (TChartSeries &series : chart.Series) {
            // The bars start from the unfiltered statement: the value row's conditions decide
            // which codes are ranked, while each bar sums the units under its code for that
            // series.
            QString bar = ValueStatement(source, QStringLiteral("sum(b.%1)").arg(source.Column));
            QVariantList barParams{row.RowNum};
            AddMemberFilter(seriesField, series.Title, bar, barParams);
            bar += ofCode;
            // The group form has two placeholders, for the prefix length and the comparison, so
            // the code is bound a second time below.
            barParams << ranked;
            if (width > 0)
                barParams << ranked;
            series.Values << SumOf(db, bar, barParams);
        }
    }
    chart.PointsPerPage = 4;
}
} // namespace

// Pairs each caption with its stored field name. AxisLabels must handle every field listed here,
// as it refuses those it does not know.
const std::array<TCaptionField, 5> &AnalyseAxisFields()
{
    static const std::array<TCaptionField, 5> fields{{{QStringLiteral("年度"), kYear},
                                                      {QStringLiteral("预算/决算"), kBudgetType},
                                                      {QStringLiteral("单位性质"), kUnitType},
                                                      {QStringLiteral("是否在京"), kAtBJ},
                                                      {QStringLiteral("预算单位"), kUnitCode}}};
    return fields;
}

const QStringList &BudgetTypeNames()
{
    // The order carries meaning: position plus one is the stored budget type, and
    // BuildAnalyseChart counts value rows in the same order.
    static const QStringList names{QStringLiteral("预算"), QStringLiteral("决算")};
    return names;
}

const QStringList &AtBJNames()
{
    // The first name stands for a flag of 1 and the second for 0; AxisLabels and AddMemberFilter
    // both rely on that.
    static const QStringList names{QStringLiteral("京内"), QStringLiteral("京外")};
    return names;
}

QStringList ReadUnitTypeNames(TConnection systemDb)
{
    TAdoQuery q(systemDb);
    q.Open(QStringLiteral("select UT_Name from UnitType"));
    QStringList names;
    for (; !q.Eof(); q.Next())
        names << q.Fields(0).toString();
    return names;
}

QString MapAnnexTable(const QString &tableName, int year, int budgetType)
{
    const QString name = tableName.trimmed();
    // For budget type 2, names beginning with "fujianone" are replaced by both annex tables of the
    // year, for 2020 nnnfujianoneone2020 and wwwfujianonetwo2020. UNION ALL keeps identical rows
    // from the two, which a plain UNION would drop from the sum.
    if (budgetType == 2 && name.left(9).compare(QLatin1String("fujianone"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("(select * from %1 union all select * from %2)")
            .arg(QuoteIdentifier(QStringLiteral("nnnfujianoneone%1").arg(year)),
                 QuoteIdentifier(QStringLiteral("wwwfujianonetwo%1").arg(year)));
    return Identifier(name);
}

// Builds the conditions into one bracketed term, such as ((A) OR (B)), with its parameters in
// placeholder order. No conditions give empty SQL, which FilteredStatement leaves out.
TUnitFilter ConditionFilter(const TAnalyseValueRow &row, const QString &tableExpression)
{
    TUnitFilter filter;
    for (int i = 0; i < row.Conditions.size(); ++i) {
        const TAnalyseCondition &c = row.Conditions[i];
        if (i > 0) {
            // The connector is stored with the condition before it, so the one on the last
            // condition is never read.
            const QString connector = row.Conditions[i - 1].RelationNext.trimmed().toUpper();
            if (connector != QLatin1String("AND") && connector != QLatin1String("OR"))
                throw TAnalyseRefusal(kMalformed);
            filter.Sql += QLatin1Char(' ') + connector + QLatin1Char(' ');
        }
        const QString op = c.Relation.trimmed().toUpper();
        // The relation is spliced into the SQL as an operator, so it has to be a known one before
        // either term builder sees it.
        if (!IsStoredRelation(op))
            throw TAnalyseRefusal(kMalformed);
        filter.Sql += QLatin1Char('(') +
                      (c.RowNum != 0 ? ReportTerm(c, op, tableExpression, filter.Params)
                                     : UnitTerm(c, op, filter.Params)) +
                      QLatin1Char(')');
    }
    if (!filter.Sql.isEmpty())
        filter.Sql = QLatin1Char('(') + filter.Sql + QLatin1Char(')');
    return filter;
}

// Adds up the digits of the code rule for the given number of levels: rule "322" at level 2 gives
// 3 + 2 = 5. Level 0 gives 0, and a level beyond the rule uses its whole length. The rule must
// consist of digits, as digitValue returns -1 for anything else.
int CodePrefixWidth(const QString &codeRule, int level)
{
    int width = 0;
    for (int i = 0; i < level && i < codeRule.size(); ++i)
        width += codeRule.at(i).digitValue();
    return width;
}

TAnalyseChartData BuildAnalyseChart(const TSession &session, int analyseId, const QStringList &unitTypeNames)
{
    const std::optional<TAnalyseDefinition> d = ReadAnalyse(session.SystemDb, analyseId);
    if (!d)
        throw TAnalyseRefusal(QStringLiteral("汇总分析集不存在，请重新选择！"));
    TAnalyseYearDb files(session.SystemDb);
    TAnalyseChartData chart;
    chart.Title = d->Remark;
    const QString xField = d->GatherCol.trimmed();
    const QString seriesField = d->ReferCol.trimmed();
    const QStringList xLabels = AxisLabels(xField, d->GatherMin, d->GatherMax, *d, unitTypeNames);
    const QStringList seriesLabels = AxisLabels(seriesField, d->ReferMin, d->ReferMax, *d, unitTypeNames);
    for (const QString &label : seriesLabels)
        chart.Series.append({label, {}});
    if (Is(xField, kUnitCode)) {
        // Only a unit type or 京内/京外 series is ranked; with another series field the chart keeps
        // its titles but gets no categories.
        if (Is(seriesField, kUnitType) || Is(seriesField, kAtBJ))
            DrawUnitRanking(session, files, *d, seriesField, chart);
        return chart;
    }

    // The value row of a bar lies at its position among the value rows, which
    // run over the years and, within a year, 预算 before 决算.
    const auto rowIndex = [&](int x, int s) {
        // An axis that is absent counts as -1. With years 2019 to 2021 on x and the budget type as
        // series, 2021 决算 is x 2, s 1 and so row 2 * 2 + 1 = 5. With one of the two axes its
        // position is the row, and with neither all bars share row 0.
        const int year = Is(xField, kYear) ? x : Is(seriesField, kYear) ? s : -1;
        const int budget = Is(xField, kBudgetType) ? x : Is(seriesField, kBudgetType) ? s : -1;
        if (year >= 0 && budget >= 0)
            return year * 2 + budget;
        return year >= 0 ? year : budget >= 0 ? budget : 0;
    };
    // Several bars can share a value row, so each row is checked and prepared once and then reused
    // by its index.
    QHash<int, TValueSource> sources;
    chart.Categories = xLabels;
    for (int x = 0; x < xLabels.size(); ++x)
        for (int s = 0; s < seriesLabels.size(); ++s) {
            const int index = rowIndex(x, s);
            // A definition with fewer value rows than its axes call for is refused rather than
            // read past the end.
            if (index >= d->Rows.size())
                throw TAnalyseRefusal(kMalformed);
            const TAnalyseValueRow &row = d->Rows[index];
            if (!sources.contains(index))
                sources.insert(index, PrepareValueRow(files, row));
            const TValueSource &source = sources[index];
            // Asked for again on every bar, because preparing or drawing another row may have
            // switched the connection to a different file.
            const TConnection db = files.Open(source.Year, source.BudgetType);
            QVariantList params;
            QString sql =
                FilteredStatement(source, QStringLiteral("sum(b.%1)").arg(source.Column), row.RowNum, params);
            AddMemberFilter(xField, xLabels[x], sql, params);
            AddMemberFilter(seriesField, seriesLabels[s], sql, params);
            // Values are appended in the order of x, so each series lines up with the categories
            // by position.
            chart.Series[s].Values << SumOf(db, sql, params);
        }
    return chart;
}
