#pragma once

#include "query/AnalyseChart.h"
#include "query/AnalyseTables.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// What the analysis wizard decides apart from its window: the axis choices,
// the check of its first step, and the value rows the axes call for.

// What the analysis wizard hands back to the window that opened it: the
// definition to draw, and whether it was saved only for this drawing.
struct TAnalyseGuideResult {
    bool Ok = false;
    QString Name;
    int Id = 0;
    bool Temporary = false;
};

// Axis texts as the combos show them.
QString AxisYearText();       // 年度
QString AxisBudgetTypeText(); // 预算/决算
// The part of an axis text before its first "-": "预算单位-基层" -> "预算单位".
QString AxisDimension(const QString &axisText);

// Items of an axis combo given the other combo's text. The series never
// offers the budget units and offers only 单位性质 and 是否在京 while X is a
// unit level; X offers one "预算单位-<level name>" per level of codeLevels
// unless the series is 年度 or 预算/决算. The other combo's dimension is left out.
QStringList AxisItems(bool forSeries, const QString &otherText, const QString &codeLevels);

// Smallest and largest business year of table Years; the current calendar
// year for both when there is none. AppError when Years cannot be read.
struct TYearSpan {
    int First = 0;
    int Last = 0;
};
TYearSpan YearSpan(TConnection systemDb);

// Step one as the user left it. A year text is empty when its field is.
struct TStepOne {
    QString Name;
    QString XText;
    QString SeriesText;
    QString XStart, XEnd;
    QString SeriesStart, SeriesEnd;
};
// The message that keeps the wizard on step one, or nothing when it may be
// left. AppError when a table of the system database cannot be read.
std::optional<QString> CheckStepOne(TAnalyseYearDb &files, const TStepOne &step, int loginYear);

// One value row as step one's axes call for it: a year and a budget-type
// label (empty when the row's budget type is chosen in the grid).
struct TValueRowSeed {
    int Year = 0;
    QString Label;
};
// Year-major, 预算 before 决算: the order the rows are saved and drawn in.
QList<TValueRowSeed> ValueRowSeeds(const TStepOne &step, int loginYear);

// Identifiers and texts of one value row, indexed by value-grid column:
// Ids 0 Years.Id ("0" without a database of the row's budget type), 1 budget
// type "1"/"2", 2 ReportM.Id, 3 ReportCol.Id, 4 RowID of the fixed row;
// Texts as the grid shows them.
struct TColValue {
    std::array<QString, 6> Ids;
    std::array<QString, 6> Texts;
};

// Years.Id of a year as text; "0" when the year has no row. AppError when
// Years cannot be read.
QString YearIdText(TConnection systemDb, int year);
// Whether the year has a yearly database of budgetType (1 budget, 2 final
// accounts) registered. AppError when the table cannot be read.
bool HasYearDatabase(TConnection systemDb, int year, int budgetType);

// What a value-row cell offers: column 2 the fixed-row reports, 3 the numeric
// columns of reportId, 4 its fixed rows numbered from 1 (Base is the RowNum
// that number 1 stands for). Nothing when the yearly database cannot be
// opened; AppError when a table cannot be read.
struct TChoice {
    QString Id;
    QString Text;
};
struct TChoices {
    QList<TChoice> Items;
    int Base = 0;
};
std::optional<TChoices> ValueCellChoices(TAnalyseYearDb &files, int column, int year, int budgetType,
                                         const QString &reportId);

// ---- step three: the conditions of each value row ----

// Captions of the unit attributes a condition may test.
QString UnitCodeCaption(); // 单位编码
QString UnitTypeCaption(); // 单位性质
QString AtBJCaption();     // 是否在京
bool IsUnitAttribute(const QString &columnText);

// Page caption of a value row: year, budget type label and report number
// joined by "-".
QString ConditionPageCaption(const TColValue &value);

// Choice lists of a condition page, TAB-separated: the unit attributes and
// the report's numeric columns that are not fixed ones; the report's fixed
// rows numbered from 1, Base being the RowNum that number 1 stands for.
// Nothing when the year's database cannot be opened.
struct TConditionLists {
    QString Columns;
    QString Rows;
    int Base = 0;
};
std::optional<TConditionLists> ConditionPageLists(TAnalyseYearDb &files, int year, int budgetType,
                                                  const QString &reportId);
// kind 1: the relation captions; any other kind: the connector captions.
QString ConditionChoiceList(int kind);

// One row of a condition grid as shown: condition column, fixed row,
// relation caption, value and connector.
struct TConditionRow {
    QString Column, Row, Relation, Value, Connect;
    bool Blank() const;
};
struct TConditionPage {
    QString Caption;
    bool HasGrid = true;
    QList<TConditionRow> Rows;
};
// The first refused row of the pages, in page and row order, with its
// message; nothing when every page may be stored.
struct TConditionProblem {
    int Page = 0;
    QString Message;
};
std::optional<TConditionProblem> CheckConditionPages(const QList<TConditionPage> &pages);

// ---- saving and loading a definition ----

// Index into AnalyseAxisFields and, for the budget units, the level; -1 for
// what the text does not name.
struct TAxisChoice {
    int Dim = -1;
    int Level = -1;
};
TAxisChoice SplitAxisText(const QString &text);
// Index of a relation in RelationOps by caption or by SQL operator; -1 for none.
int RelationIndex(const QString &text, bool byOperator);

// The wizard as it stands at 保存: step one, the ranking settings, the value
// rows with their bases and the conditions of each value row's page.
struct TAnalyseInput {
    TStepOne StepOne;
    QString Remark;
    int TopNum = -1;
    int SortType = 1;
    QString OrderValue;
    QList<TColValue> Values;
    QList<int> ValueBases;
    QList<QList<TConditionRow>> Conditions; // one list per value row
    QList<int> RowBases;
    QStringList UnitTypeNames;
};
// The definition the wizard stores, every report column looked up in its
// year's database. TAnalyseRefusal with the reason when a value row's
// database or report column cannot be found, AppError when a read fails:
// nothing may be stored then.
TAnalyseDefinition BuildAnalyseDefinition(TAnalyseYearDb &files, const TAnalyseInput &input, int loginYear);

// What a loaded value row shows in the value grid.
struct TValueRowTexts {
    QString Report;
    QString Column;
    QString Row;
    int Base = 0;
};
// Nothing when the year's database cannot be opened.
std::optional<TValueRowTexts> LoadedValueRowTexts(TAnalyseYearDb &files, int year, int budgetType,
                                                  const TAnalyseValueRow &row);
// A saved condition as its grid row shows it; fixedRowText is the shown
// fixed row of a report column.
TConditionRow ShownCondition(const TAnalyseCondition &condition, const QString &fixedRowText,
                             const QStringList &unitTypeNames);
// The shown text of a report's fixed row ("n ShowStr", n counted from base);
// nothing when the year's database cannot be opened.
std::optional<QString> FixedRowText(TAnalyseYearDb &files, int year, int budgetType, const QString &reportId,
                                    int rowNum, int base);
// Whether the saved value rows fit step one as it stands now.
bool SavedRowsFit(const TAnalyseDefinition &saved, const TStepOne &step);
