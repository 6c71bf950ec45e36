/*
 * Backs the steps in which an analysis is defined: it offers the choices, checks the entries,
 * turns them into a storable definition, and turns a saved definition back into the texts shown.
 * Axis texts decide which value rows exist. Each value row then names a year, a budget type, a
 * report, a column and a fixed row, and may carry conditions. Report data is looked up through a
 * shared TAnalyseYearDb that holds one database at a time, so a connection must be used up before
 * another year or budget type is opened. CheckStepOne and CheckConditionPages are meant to pass
 * before BuildAnalyseDefinition, which repeats few of their checks.
 */
#include "query/AnalyseGuide.h"

#include "core/Database.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "query/AnalyseChart.h"
#include "query/QueryGuide.h"

#include <QDate>
#include <QRegularExpression>

#include <limits>

namespace
{
const QString kUnits = QStringLiteral("预算单位");

// An empty what leaves just the year in the sentence, which is how a year absent from Years is
// reported.
QString NoData(int year, const QString &what)
{
    return QStringLiteral("当前系统%1年%2无数据，不能进行汇总分析，请调整！").arg(year).arg(what);
}

// The yearly database; nothing when it is not there or does not open. A
// failed read of where it lies is an error of its own (AppError).
std::optional<TConnection> TryOpenYearDatabase(TAnalyseYearDb &files, int year, int budgetType)
{
    // Only the refusal becomes nullopt. Since it derives from AppError, catching the base class
    // here would also hide failed statements.
    try {
        return files.Open(year, budgetType);
    } catch (const TAnalyseRefusal &) {
        return std::nullopt;
    }
}

// Both yearly databases of a year must open for a chart over 预算/决算.
std::optional<QString> CheckBothDatabases(TAnalyseYearDb &files, int year)
{
    // Budget is tried before final accounts, so when both are absent the message names the budget.
    // The types count from 1 and the names from 0, hence budgetType - 1.
    for (int budgetType : {1, 2}) {
        try {
            files.Open(year, budgetType);
        } catch (const TAnalyseRefusal &) {
            return NoData(year, BudgetTypeNames().value(budgetType - 1));
        }
    }
    return std::nullopt;
}

// The bounds are kept as entered. Users trim them before testing or converting them.
struct TRange {
    QString Start, End;
};

// The year range of whichever axis is 年度.
std::optional<TRange> YearAxisRange(const TStepOne &step)
{
    // X is asked first and would win if both axes held the year. AxisItems keeps that from being
    // offered by leaving out the other axis's dimension.
    if (step.XText.trimmed() == AxisYearText())
        return TRange{step.XStart, step.XEnd};
    if (step.SeriesText.trimmed() == AxisYearText())
        return TRange{step.SeriesStart, step.SeriesEnd};
    return std::nullopt;
}

bool HasBudgetTypeAxis(const TStepOne &step)
{
    return step.XText.trimmed() == AxisBudgetTypeText() || step.SeriesText.trimmed() == AxisBudgetTypeText();
}
} // namespace

QString AxisYearText()
{
    return AnalyseAxisFields()[0].Caption;
}

QString AxisBudgetTypeText()
{
    return AnalyseAxisFields()[1].Caption;
}

// Cuts a unit level off an axis text: everything from the first "-" on is dropped, and a text
// without "-" comes back whole.
QString AxisDimension(const QString &axisText)
{
    return axisText.section(u'-', 0, 0);
}

// Lists what one axis may show given the choice on the other. The same dimension is not offered
// twice, and budget units are offered on X alone, one item per level, and not beside a year or
// budget type series.
QStringList AxisItems(bool forSeries, const QString &otherText, const QString &codeLevels)
{
    const QString other = otherText.trimmed();
    const QString otherDimension = AxisDimension(other);
    QStringList items;
    // The mirror of the rule for X further down: with units on X, the series may not be the year
    // or the budget type. Both places must change together.
    const bool unitsOnX = forSeries && other.startsWith(kUnits);
    for (const TCaptionField &axis : AnalyseAxisFields()) {
        // Units are left out here because their bare caption is no choice; they are added below
        // with a level. The other axis is compared both whole and by dimension, as its text may
        // carry a level.
        if (axis.Caption == kUnits || axis.Caption == other || axis.Caption == otherDimension)
            continue;
        if (unitsOnX && (axis.Caption == AxisYearText() || axis.Caption == AxisBudgetTypeText()))
            continue;
        items << axis.Caption;
    }
    if (!forSeries && other != AxisYearText() && other != AxisBudgetTypeText()) {
        // Level 0 is offered besides one level per character of codeLevels, so three characters
        // give levels 0 to 3. The cap keeps the index inside LevelNames when the code rule has
        // more levels than there are names.
        const int levels = std::min<int>(int(codeLevels.size()), int(LevelNames().size()) - 1);
        for (int level = 0; level <= levels; ++level)
            items << kUnits + u'-' + LevelNames()[size_t(level)];
    }
    return items;
}

// Min and Max over an empty Years table are null, and each end then falls back to the current
// calendar year.
TYearSpan YearSpan(TConnection systemDb)
{
    const QVariant first = systemDb->Value(QStringLiteral("select Min(CurYear) from Years"));
    const QVariant last = systemDb->Value(QStringLiteral("select Max(CurYear) from Years"));
    const int thisYear = QDate::currentDate().year();
    return {first.isNull() ? thisYear : first.toInt(), last.isNull() ? thisYear : last.toInt()};
}

// Returns the first problem found, or nullopt when the step may be left. Tests of the entered text
// come before those that query or open databases, so the year loops below can rely on a filled,
// ordered range.
std::optional<QString> CheckStepOne(TAnalyseYearDb &files, const TStepOne &step, int loginYear)
{
    const QString name = step.Name.trimmed();
    if (name.isEmpty())
        return QStringLiteral("数据分析名称不能为空，请调整！");
    // Counting in UCS-4 makes a character outside the basic plane count once, where
    // QString::size() would count its two surrogates.
    if (step.Name.toUcs4().size() > 100)
        return QStringLiteral("数据分析名称不能超过100个字，请调整！");
    if (step.XText.trimmed().isEmpty())
        return QStringLiteral("分类(X)轴不能为空，请调整！");
    if (step.SeriesText.trimmed().isEmpty())
        return QStringLiteral("系列不能为空，请调整！");

    QList<TRange> shown;
    if (step.XText.trimmed() == AxisYearText())
        shown << TRange{step.XStart, step.XEnd};
    if (step.SeriesText.trimmed() == AxisYearText())
        shown << TRange{step.SeriesStart, step.SeriesEnd};
    for (const TRange &range : shown)
        if (range.Start.trimmed().isEmpty() || range.End.trimmed().isEmpty())
            return QStringLiteral("年度范围不能为空，请调整！");
    // Equal bounds pass and mean a single year.
    for (const TRange &range : shown)
        if (range.Start.trimmed().toInt() > range.End.trimmed().toInt())
            return QStringLiteral("年度范围设置错误，请调整！");

    // Each year of the range must be listed in Years, and with a budget type axis both its
    // databases must open too. For 2021 to 2023 that makes three lookups and six opens. Without
    // that axis no yearly database is tried here.
    if (const std::optional<TRange> range = YearAxisRange(step)) {
        for (int year = range->Start.trimmed().toInt(); year <= range->End.trimmed().toInt(); ++year) {
            if (files.SystemDb()->Count(QStringLiteral("select * from Years where CurYear=?"), {year}) <= 0)
                return NoData(year, QString());
            if (HasBudgetTypeAxis(step))
                if (std::optional<QString> problem = CheckBothDatabases(files, year))
                    return problem;
        }
        return std::nullopt;
    }
    // With no year axis the rows are all for the login year, so that is the one year whose
    // databases matter.
    if (HasBudgetTypeAxis(step))
        return CheckBothDatabases(files, loginYear);
    return std::nullopt;
}

// Gives the starting value rows as years crossed with budget types, the year varying slowest. A
// range 2022 to 2023 with a budget type axis gives 2022 预算, 2022 决算, 2023 预算, 2023 决算.
QList<TValueRowSeed> ValueRowSeeds(const TStepOne &step, int loginYear)
{
    QList<int> years{loginYear};
    if (const std::optional<TRange> range = YearAxisRange(step)) {
        years.clear();
        for (int year = range->Start.trimmed().toInt(); year <= range->End.trimmed().toInt(); ++year)
            years << year;
    }
    // One empty label keeps the inner loop running once per year when the budget type is not an
    // axis; the row then starts with no budget type set.
    QStringList labels{QString()};
    if (HasBudgetTypeAxis(step))
        labels = BudgetTypeNames();
    QList<TValueRowSeed> seeds;
    for (int year : years)
        for (const QString &label : labels)
            seeds << TValueRowSeed{year, label};
    return seeds;
}

// Returns "0" for a year without a row in Years. BuildAnalyseDefinition skips a value row whose
// first id is "0".
QString YearIdText(TConnection systemDb, int year)
{
    const QVariant id = systemDb->Value(QStringLiteral("select Id from Years where CurYear=?"), {year});
    return id.isNull() ? QStringLiteral("0") : id.toString();
}

// Looks only at whether the database is registered. The file itself is not touched, so opening it
// can still be refused after this returns true.
bool HasYearDatabase(TConnection systemDb, int year, int budgetType)
{
    return systemDb->Count(QStringLiteral("select * from OperationDatabase where CurYear=? and DataType=?"),
                           {year, budgetType}) > 0;
}

// Choices for a cell of the value grid: column 2 lists reports, 3 the report's non-fixed columns
// of the accepted field types, 4 its fixed rows. Nullopt means the yearly database did not open,
// while an empty list means it opened and had nothing to offer.
std::optional<TChoices> ValueCellChoices(TAnalyseYearDb &files, int column, int year, int budgetType,
                                         const QString &reportId)
{
    const std::optional<TConnection> db = TryOpenYearDatabase(files, year, budgetType);
    if (!db)
        return std::nullopt;
    TChoices choices;
    TAdoQuery q(*db);
    if (column == 2) {
        q.Open(QStringLiteral("select ID, RepNum, ShowStr from ReportM where RepType=0 order by RepNum"), {});
    } else if (column == 3) {
        q.Open(QStringLiteral("select ID, ColNum, Caption from ReportCol where ReportId=? and IsFiexedCol=0 "
                              "and FieldType in (1,3,4) order by ColNum"),
               {reportId.toInt()});
    } else if (column == 4) {
        q.Open(QStringLiteral(
                   "select RowId, RowNum, ShowStr from ReportFiexedRow where ReportId=? order by RowNum"),
               {reportId.toInt()});
        // The query is ordered by RowNum, so the first record holds the lowest number. It is the
        // base from which fixed rows are counted.
        if (!q.IsEmpty())
            choices.Base = q.Fields(1).toInt();
    } else {
        return choices;
    }
    for (; !q.Eof(); q.Next()) {
        // Fixed rows are shown counting from 1: with base 5, stored row 7 shows as 3.
        // BuildAnalyseDefinition undoes this with 3 + 5 - 1 = 7, so both formulas must stay in
        // step.
        const QString number =
            column == 4 ? QString::number(q.Fields(1).toInt() - choices.Base + 1) : q.Fields(1).toString();
        // The number has to stay in front of the caption, because saving finds the column or row
        // again by the leading number of this text.
        choices.Items << TChoice{q.Fields(0).toString(), number + u' ' + q.Fields(2).toString()};
    }
    return choices;
}

// ---- step three ----

namespace
{
const QString kRelationEquals = QStringLiteral("等于");
const QString kRelationNotEquals = QStringLiteral("不等于");
const QString kRelationLike = QStringLiteral("类似于");

bool IsNumber(const QString &text)
{
    // Accepts "5.", ".5" and "-1e3", but not an empty text, "1e" or a thousands separator.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+(\\.\\d*)?|\\.\\d+)([eE][+-]?\\d+)?$"));
    return number.match(text.trimmed()).hasMatch();
}

// Whether text is a 32-bit signed integer, however many leading zeros it has.
bool IsInt32(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral("^([+-]?)0*(\\d+)$"));
    const QRegularExpressionMatch match = integer.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    const QString digits = match.captured(2);
    // Anything longer than 10 significant digits is out of range already, and refusing it here
    // keeps toLongLong from overflowing. Leading zeros were taken off by the pattern, though "000"
    // still leaves one "0".
    if (digits.size() > 10)
        return false;
    // The sign is applied in 64 bits before the range test, so -2147483648 passes and 2147483648
    // does not.
    const qint64 value = digits.toLongLong() * (match.captured(1) == QLatin1String("-") ? -1 : 1);
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

// Reports the first faulty row of one page. Report-column conditions and unit attributes follow
// different rules: the former compare a numeric cell and need a fixed row, the latter describe the
// unit and need none.
std::optional<QString> CheckConditionRows(const TConditionPage &page)
{
    const QList<TConditionRow> &rows = page.Rows;
    const auto problem = [&](int row, const QString &text) {
        return QStringLiteral("[%1]第%2%3").arg(page.Caption).arg(row + 1).arg(text);
    };
    const QString incomplete = QStringLiteral("行查询条件存在空值，请调整！");
    const QString badValue = QStringLiteral("行[值]输入错误！");
    const QString badRelation = QStringLiteral("行不支持选择的[关系]符！");
    for (int r = 0; r < rows.size(); ++r) {
        const TConditionRow &row = rows[r];
        const QString column = row.Column.trimmed();
        const QString relation = row.Relation.trimmed();
        const auto empty = [](const QString &cell) { return cell.trimmed().isEmpty(); };
        // A lone blank row stands for "no conditions" and is accepted. Among several rows a blank
        // one is an error.
        if (row.Blank()) {
            if (rows.size() > 1)
                return problem(r, QStringLiteral("行为空行，请调整！"));
            continue;
        }
        if (!IsUnitAttribute(column)) {
            const bool complete =
                relation.isEmpty()
                    ? empty(row.Column) && empty(row.Row) && empty(row.Value) && empty(row.Connect)
                    : !empty(row.Column) && !empty(row.Row) && !empty(row.Value);
            // A report-column condition needs column, fixed row, relation and value. A missing
            // connector is not reported.
            if (!complete || relation.isEmpty())
                return problem(r, incomplete);
            if (!IsNumber(row.Value))
                return problem(r, badValue);
            if (RelationIndex(relation, false) < 0)
                return problem(r, badRelation);
            continue;
        }
        if (relation.isEmpty() || empty(row.Value))
            return problem(r, incomplete);
        // Unit code is the one unit attribute that may use 类似于 and may occur in several rows; the
        // continue below takes it past the duplicate test.
        if (column == UnitCodeCaption()) {
            if (relation != kRelationEquals && relation != kRelationNotEquals && relation != kRelationLike)
                return problem(r, badRelation);
            if (!IsInt32(row.Value))
                return problem(r, badValue);
            continue;
        }
        if (relation != kRelationEquals && relation != kRelationNotEquals)
            return problem(r, badRelation);
        // Unit type and the Beijing flag may each be set once per page. Looking forward is enough,
        // since an earlier duplicate would have been reported at its own row. If rows 1 and 3
        // clash, the message is given for row 1 and names row 3.
        for (int later = r + 1; later < rows.size(); ++later)
            if (rows[later].Column.trimmed() == column)
                return problem(r, QStringLiteral("行与第%1行查询条件设置错误！[%2]只允许设置一次！")
                                      .arg(later + 1)
                                      .arg(column));
    }
    return std::nullopt;
}

// The text that ties a value row to its place on an axis: its year for dimension 0, its budget
// type for 1. Other dimensions have no single member per row and give an empty text.
const QString &Member(const TColValue &value, int dim)
{
    // Static because the function returns a reference, which must outlive the call.
    static const QString none;
    if (dim == 0)
        return value.Texts[0];
    if (dim == 1)
        return value.Texts[1];
    return none;
}

struct TAxisRange {
    QString Min, Max;
};

// The bounds stored for an axis. The year takes the entered range, the two-valued dimensions take
// their first and second names, and budget units have no bounds. A name list that is too short
// gives empty texts.
TAxisRange AxisRange(int dim, const QString &start, const QString &end, const QStringList &unitTypeNames)
{
    switch (dim) {
    case 0:
        return {start.trimmed(), end.trimmed()};
    case 1:
        return {BudgetTypeNames().value(0), BudgetTypeNames().value(1)};
    case 2:
        return {unitTypeNames.value(0), unitTypeNames.value(1)};
    case 3:
        return {AtBJNames().value(0), AtBJNames().value(1)};
    default:
        return {};
    }
}

// Data table of a report and the field of its non-fixed column colNum, read
// on the report's yearly database.
QString ReportTable(TConnection db, const QString &reportId)
{
    // A report that no longer exists gives an empty text, which BuildAnalyseDefinition turns into
    // a refusal.
    return db->Value(QStringLiteral("select TableName from ReportM where Id=?"), {reportId.toInt()})
        .toString();
}

QString ColumnField(TConnection db, const QString &reportId, const QString &colNum)
{
    return db
        ->Value(QStringLiteral("select FName from ReportCol where ReportId=? and ColNum=? and IsFiexedCol=0"),
                {reportId.toInt(), colNum.toInt()})
        .toString();
}

QString YearDatabaseMissing(int year, int budgetType)
{
    return QStringLiteral("%1年%2数据库不存在！").arg(year).arg(BudgetTypeNames().value(budgetType - 1));
}
} // namespace

QString UnitCodeCaption()
{
    return QStringLiteral("单位编码");
}

QString UnitTypeCaption()
{
    return AnalyseAxisFields()[2].Caption;
}

QString AtBJCaption()
{
    return AnalyseAxisFields()[3].Caption;
}

// Tells a condition on the unit itself from one on a report cell. Checking, saving and showing all
// branch on it or on the same three captions, so a new attribute has to be added to each of them.
bool IsUnitAttribute(const QString &columnText)
{
    const QString text = columnText.trimmed();
    return text == UnitCodeCaption() || text == UnitTypeCaption() || text == AtBJCaption();
}

// Only the report's number is kept from its text: "2023", "预算" and "5 abc" give "2023-预算-5".
QString ConditionPageCaption(const TColValue &value)
{
    return value.Texts[0] + u'-' + value.Texts[1] + u'-' + value.Texts[2].section(u' ', 0, 0);
}

// Reuses the value grid's choices for columns and fixed rows, so a condition numbers them just as
// the value row does. Nullopt again means the yearly database did not open.
std::optional<TConditionLists> ConditionPageLists(TAnalyseYearDb &files, int year, int budgetType,
                                                  const QString &reportId)
{
    const std::optional<TChoices> columns = ValueCellChoices(files, 3, year, budgetType, reportId);
    if (!columns)
        return std::nullopt;
    const std::optional<TChoices> rows = ValueCellChoices(files, 4, year, budgetType, reportId);
    if (!rows)
        return std::nullopt;
    TConditionLists lists;
    // The unit attributes lead the list and carry no number, unlike the report columns after them.
    QStringList columnItems{UnitCodeCaption(), UnitTypeCaption(), AtBJCaption()};
    for (const TChoice &choice : columns->Items)
        columnItems << choice.Text;
    lists.Columns = columnItems.join(u'\t');
    QStringList rowItems;
    for (const TChoice &choice : rows->Items)
        rowItems << choice.Text;
    lists.Rows = rowItems.join(u'\t');
    // The base goes along with the row texts because they count from 1 and cannot be turned back
    // into stored row numbers without it.
    lists.Base = rows->Base;
    return lists;
}

// Kind 1 gives the relations, any other kind the connectors, as one tab-separated text.
QString ConditionChoiceList(int kind)
{
    QStringList captions;
    for (const TCaptionField &op : kind == 1 ? RelationOps() : ConnectOps())
        captions << op.Caption;
    return captions.join(u'\t');
}

bool TConditionRow::Blank() const
{
    return Column.trimmed().isEmpty() && Row.trimmed().isEmpty() && Relation.trimmed().isEmpty() &&
           Value.trimmed().isEmpty() && Connect.trimmed().isEmpty();
}

// Stops at the first page with a problem and returns its index along with the message. Pages
// without a grid have nothing to check.
std::optional<TConditionProblem> CheckConditionPages(const QList<TConditionPage> &pages)
{
    for (int p = 0; p < pages.size(); ++p) {
        if (!pages[p].HasGrid)
            continue;
        if (std::optional<QString> message = CheckConditionRows(pages[p]))
            return TConditionProblem{p, *message};
    }
    return std::nullopt;
}

// ---- saving and loading ----

TAxisChoice SplitAxisText(const QString &text)
{
    TAxisChoice choice;
    const QString dimension = AxisDimension(text);
    // If nothing matches, Dim keeps its initial value, and BuildAnalyseDefinition refuses a
    // negative one.
    for (size_t i = 0; i < AnalyseAxisFields().size(); ++i)
        if (AnalyseAxisFields()[i].Caption == text || AnalyseAxisFields()[i].Caption == dimension) {
            choice.Dim = int(i);
            break;
        }
    // Dimension 4 is the budget unit, the only one with levels. The level is the position of its
    // name in LevelNames, which reverses the text AxisItems puts together; everything after the
    // first "-" counts as the name.
    if (choice.Dim == 4) {
        const QString level = text.section(u'-', 1);
        for (size_t i = 0; i < LevelNames().size(); ++i)
            if (LevelNames()[i] == level)
                choice.Level = int(i);
    }
    return choice;
}

// Finds a relation by its stored operator or by its shown caption. Returns -1 when there is none,
// so test the result before using it as an index.
int RelationIndex(const QString &text, bool byOperator)
{
    for (size_t i = 0; i < RelationOps().size(); ++i)
        if ((byOperator ? RelationOps()[i].Field : RelationOps()[i].Caption) == text)
            return int(i);
    return -1;
}

// Gathers the input of all steps into a definition, resolving shown report, column and row choices
// into table names, field names and stored row numbers. It saves nothing itself. A TAnalyseRefusal
// leaves no partial result with the caller.
TAnalyseDefinition BuildAnalyseDefinition(TAnalyseYearDb &files, const TAnalyseInput &input, int loginYear)
{
    const TStepOne &step = input.StepOne;
    const TAxisChoice x = SplitAxisText(step.XText.trimmed());
    const TAxisChoice series = SplitAxisText(step.SeriesText.trimmed());
    if (x.Dim < 0 || series.Dim < 0)
        throw TAnalyseRefusal(QStringLiteral("分类(X)轴或系列未设置！"));
    TAnalyseDefinition d;
    d.CurYear = loginYear;
    d.GatherName = step.Name.trimmed();
    d.Remark = input.Remark;
    const TCaptionField &xField = AnalyseAxisFields()[size_t(x.Dim)];
    const TCaptionField &seriesField = AnalyseAxisFields()[size_t(series.Dim)];
    d.GatherCol = xField.Field;
    d.GatherColName = xField.Caption;
    d.GatherLevel = x.Level;
    const TAxisRange xRange = AxisRange(x.Dim, step.XStart, step.XEnd, input.UnitTypeNames);
    d.GatherMin = xRange.Min;
    d.GatherMax = xRange.Max;
    d.ReferCol = seriesField.Field;
    d.ReferColName = seriesField.Caption;
    d.ReferLevel = series.Level;
    const TAxisRange seriesRange =
        AxisRange(series.Dim, step.SeriesStart, step.SeriesEnd, input.UnitTypeNames);
    d.ReferMin = seriesRange.Min;
    d.ReferMax = seriesRange.Max;
    d.TopNum = input.TopNum;
    d.OrderValue = input.OrderValue;

    for (int i = 0; i < input.Values.size(); ++i) {
        const TColValue &value = input.Values[i];
        // The row is passed over, but i keeps counting, so ValueBases, Conditions and RowBases
        // stay aligned with the value rows and messages name the row as numbered in the grid.
        if (value.Ids[0] == QLatin1String("0"))
            continue;
        const int year = value.Texts[0].toInt();
        const int budgetType = value.Ids[1].toInt();
        const std::optional<TConnection> db = TryOpenYearDatabase(files, year, budgetType);
        if (!db)
            throw TAnalyseRefusal(YearDatabaseMissing(year, budgetType));
        TAnalyseValueRow row;
        row.GatherValue = Member(value, x.Dim);
        row.ReferValue = Member(value, series.Dim);
        row.YearId = value.Ids[0].toInt();
        row.ReportId = value.Ids[2];
        row.BudgetType = value.Ids[1];
        row.TableName = ReportTable(*db, value.Ids[2]);
        row.ColField = ColumnField(*db, value.Ids[2], LeadingNumber(value.Texts[3]));
        // The report or column may have been removed since it was chosen, so both are looked up
        // again before being stored.
        if (row.TableName.isEmpty() || row.ColField.isEmpty())
            throw TAnalyseRefusal(QStringLiteral("第%1行的报表或分析列已不存在，请调整！").arg(i + 1));
        row.ColName = value.Texts[3];
        row.RowNum = LeadingNumber(value.Texts[4]).toInt() + input.ValueBases.value(i) - 1;
        row.SortType = input.SortType;
        const QList<TConditionRow> conditions = input.Conditions.value(i);
        // An empty relation in the first row is read as "no conditions". CheckConditionPages lets
        // that through only for a single blank row, so no filled row is lost once it has passed.
        if (conditions.isEmpty() || conditions.first().Relation.trimmed().isEmpty()) {
            d.Rows << row;
            continue;
        }
        for (int j = 0; j < conditions.size(); ++j) {
            const TConditionRow &shown = conditions[j];
            if (shown.Blank())
                continue;
            TAnalyseCondition c;
            const QString column = shown.Column.trimmed();
            c.ColName = column;
            if (column == UnitCodeCaption())
                c.ColField = QStringLiteral("UnitCode");
            else if (column == UnitTypeCaption())
                c.ColField = AnalyseAxisFields()[2].Field;
            else if (column == AtBJCaption())
                c.ColField = AnalyseAxisFields()[3].Field;
            // Still empty means the column is none of the unit attributes, so it is a numbered
            // report column. Only such a condition gets a fixed row number, counted from its
            // page's own base in RowBases.
            if (c.ColField.isEmpty()) {
                c.ColField = ColumnField(*db, value.Ids[2], LeadingNumber(column));
                if (c.ColField.isEmpty())
                    throw TAnalyseRefusal(
                        QStringLiteral("第%1行第%2个条件的条件列已不存在，请调整！").arg(i + 1).arg(j + 1));
                c.RowNum = LeadingNumber(shown.Row).toInt() + input.RowBases.value(i) - 1;
                c.ConditionValue = shown.Value.trimmed();
            } else {
                // Unit attributes may be stored in another form than shown; ShownCondition turns
                // "01" and "True" back into names when the definition is loaded.
                c.ConditionValue =
                    StoredConditionValue(c.ColField, shown.Value.trimmed(), input.UnitTypeNames);
            }
            c.Relation = StoredRelation(shown.Relation.trimmed());
            c.RelationNext = StoredConnector(shown.Connect.trimmed());
            row.Conditions << c;
        }
        d.Rows << row;
    }
    return d;
}

// Rebuilds the shown texts of a saved value row. Report and fixed row are read from the yearly
// database, while the column text is the one saved with the row and is not looked up again.
std::optional<TValueRowTexts> LoadedValueRowTexts(TAnalyseYearDb &files, int year, int budgetType,
                                                  const TAnalyseValueRow &row)
{
    const std::optional<TConnection> db = TryOpenYearDatabase(files, year, budgetType);
    if (!db)
        return std::nullopt;
    TValueRowTexts texts;
    TAdoQuery q(*db);
    q.Open(QStringLiteral("select RepNum, ShowStr from ReportM where Id=?"), {row.ReportId.toInt()});
    // A report that is gone shows as a single space, in place of number, space and caption.
    texts.Report = q.IsEmpty() ? QStringLiteral(" ") : q.Fields(0).toString() + u' ' + q.Fields(1).toString();
    texts.Column = row.ColName;
    // The same base ValueCellChoices takes from its first record, so loaded and newly chosen rows
    // carry equal numbers. Without fixed rows it is 0.
    texts.Base = (*db)
                     ->Value(QStringLiteral("select Min(RowNum) from ReportFiexedRow where ReportId=?"),
                             {row.ReportId.toInt()})
                     .toInt();
    texts.Row = *FixedRowText(files, year, budgetType, row.ReportId, row.RowNum, texts.Base);
    return texts;
}

std::optional<QString> FixedRowText(TAnalyseYearDb &files, int year, int budgetType, const QString &reportId,
                                    int rowNum, int base)
{
    const std::optional<TConnection> db = TryOpenYearDatabase(files, year, budgetType);
    if (!db)
        return std::nullopt;
    const QVariant showStr =
        (*db)->Value(QStringLiteral("select ShowStr from ReportFiexedRow where ReportId=? and RowNum=?"),
                     {reportId.toInt(), rowNum});
    // A fixed row that is gone shows as row 0 would.
    const int shownRowNum = showStr.isNull() ? 0 : rowNum;
    // With base 5, stored row 7 shows as 3 followed by its caption, and a missing row as -4 with
    // no caption.
    return QString::number(shownRowNum - base + 1) + u' ' + showStr.toString();
}

// The way back from a stored condition to a grid row. fixedRowText is used for report-column
// conditions only, as unit attributes leave that cell empty.
TConditionRow ShownCondition(const TAnalyseCondition &c, const QString &fixedRowText,
                             const QStringList &unitTypeNames)
{
    TConditionRow row;
    row.Column = c.ColName;
    // An operator that is not in RelationOps leaves the relation cell empty, which
    // CheckConditionPages then reports as incomplete.
    const int relation = RelationIndex(c.Relation, true);
    row.Relation = relation < 0 ? QString() : RelationOps()[size_t(relation)].Caption;
    // Only "01" and "True" select the first name; any other stored value shows as the second.
    if (c.ColName == UnitTypeCaption())
        row.Value = c.ConditionValue == QLatin1String("01") ? unitTypeNames.value(0) : unitTypeNames.value(1);
    else if (c.ColName == AtBJCaption())
        row.Value = c.ConditionValue == QLatin1String("True") ? AtBJNames().value(0) : AtBJNames().value(1);
    else
        row.Value = c.ConditionValue;
    if (!IsUnitAttribute(c.ColName))
        row.Row = fixedRowText;
    // An empty connector stays empty. Any text other than the first connector's field shows as the
    // last one.
    if (c.RelationNext == ConnectOps().front().Field)
        row.Connect = ConnectOps().front().Caption;
    else if (!c.RelationNext.isEmpty())
        row.Connect = ConnectOps().back().Caption;
    return row;
}

// Tells whether saved value rows still suit the axes now chosen. Rows are laid out per year and
// budget type, so the dimensions must agree and a year axis must also keep its range. The bounds
// are compared as text.
bool SavedRowsFit(const TAnalyseDefinition &saved, const TStepOne &step)
{
    // A unit axis matches by its dimension alone: changing the level leaves the value rows as they
    // are.
    const auto matches = [](const QString &text, const QString &caption) {
        return text == caption || AxisDimension(text) == caption;
    };
    const QString x = step.XText.trimmed();
    const QString series = step.SeriesText.trimmed();
    if (x == AxisYearText())
        return x == saved.GatherColName && saved.GatherMin == step.XStart.trimmed() &&
               saved.GatherMax == step.XEnd.trimmed() && matches(series, saved.ReferColName);
    if (series == AxisYearText())
        return matches(x, saved.GatherColName) && saved.ReferMin == step.SeriesStart.trimmed() &&
               saved.ReferMax == step.SeriesEnd.trimmed() && series == saved.ReferColName;
    return matches(x, saved.GatherColName) && matches(series, saved.ReferColName);
}
