#pragma once

// What the query window and its wizard share: the report being queried and
// the budget type it is read in, and the wizard's working state, which
// outlives the dialog so that the query built from it can read it after the
// dialog has closed. One wizard is open at a time.

#include <QString>
#include <QStringList>
#include <QVector>

#include "query/ResultQuery.h"
#include "query/SavedQuery.h"

#include <array>
#include <functional>
#include <optional>

// The current report of the query window: its Id, kind ("0" fixed rows, "1"
// floating rows) and data table; the budget type it is queried in (1 budget,
// 2 final accounts).
extern QString gQueryReportId;
extern QString gQueryRepType;
extern QString gQueryTableName;
extern int gQueryBudgetType;

// A report column that can be a result cell or a condition, as ReportCol
// holds it (IsFiexedCol "True"/"False").
struct TGuideColumn {
    QString ColNum, FName, FieldType, Caption, DateStyle, IsFiexedCol;
    // The heading the wizard's grids show: ColNum, a blank and Caption.
    QString Heading() const { return ColNum + QLatin1Char(' ') + Caption; }
    bool Fixed() const { return IsFiexedCol == QStringLiteral("True"); }
};

// A chosen result cell: the column's heading, the fixed row's caption (fixed
// rows only) and the title shown over the result.
struct TGuideTitle {
    QString Column, Row, Title;
};

extern QVector<TGuideTitle> GuideTitles;
// Element i is the column of GuideTitles[i] once step 3 is reached.
extern QVector<TGuideColumn> GuideResultCols;
extern QVector<TGuideColumn> GuideAllCols;
// Sort entries: title and row.
extern QVector<QStringList> GuideSortCols;

struct TQueryGroupField {
    const char16_t *Caption;
    const char *Field;
};
inline constexpr std::array<TQueryGroupField, 3> QueryGroupFields{{
    {u"单位性质", "UnitTypeCode"},
    {u"是否在京", "IsAtBJ"},
    {u"预算单位", "UnitCode"},
}};

// The columns of a report that can be result cells: every column, except in
// a fixed-row report the text columns that are not fixed ones, by ColNum.
// keyColNum gets the last column marked check-once (empty when none).
// Throws AppError when the template tables cannot be read.
QVector<TGuideColumn> ReadGuideColumns(const QString &reportId, int budgetType, QString *keyColNum);
// Captions of a fixed-row report's rows as the wizard offers them ("n
// ShowStr", n counted from 1), in row order. Throws AppError.
QStringList ReadFixedRowCaptions(const QString &reportId, int budgetType, int startRow);

// A ticked cell of the result grid: its column heading and, for fixed rows,
// the row's caption.
struct TTickedCell {
    QString Heading;
    QString RowCaption;
};
// Rebuilds the titles from the ticks with their default texts; nothing
// changes when nothing is ticked. A floating-row report also takes the
// result columns from GuideAllCols (ticked column positions, from 0).
void TitlesFromFloatingTicks(const QVector<int> &tickedColumns);
void TitlesFromFixedTicks(const QVector<TTickedCell> &ticked);

// The first fault of the titles (an empty one, two equal ones); nothing when
// every title is fit.
std::optional<QString> CheckGuideTitles(const QVector<TGuideTitle> &titles);
// GuideResultCols parallel to GuideTitles, by the ColNum of each heading.
void ResultColsFromTitles();
// Takes a column out of the result cells (grouping by the key column shows
// it in the group column already).
void RemoveResultColumn(const QString &colNum);
// The ColNum a heading or choice text starts with.
QString LeadingNumber(const QString &text);

// Choices of the condition grid's column 0, TAB-separated: the unit
// attributes (单位性质 for fixed-row reports only), then the report columns
// that are not fixed ones. A floating-row report without result cells offers
// its unit attributes only.
QString ConditionColumnChoices(const QString &repType, bool withResultCells,
                               const QVector<TGuideColumn> &columns);
// Group entries of step 3: for a floating-row report the key column's title
// (when given), 是否在京 and 预算单位-基层; otherwise 单位性质, 是否在京 and one
// 预算单位 entry per level of the code rule, 基层 first.
QStringList GroupEntries(const QString &repType, const QString &keyTitle, const QString &codeLevels);
// The unit column and level a group entry stands for; an empty field for an
// entry that is none of them.
struct TGroupChoice {
    QString Field;
    int Level = 0;
};
TGroupChoice GroupChoice(const QString &entry, const QString &keyTitle, const QString &keyFName);
// Puts the key column's title row (and its result column) first.
void MoveKeyColumnFirst(const QString &keyColNum);

// ---- conditions of step 3 ----
// One row of the condition grid as shown: condition column, fixed row,
// relation, value and connector.
struct TGuideCondition {
    QString Column, Row, Relation, Value, Connect;
    bool Empty() const;
};
// 0 a fit value, 1 not an integer, 2 not a number, 3 not a date of the
// column's date style. Only the characters are looked at.
int CheckConditionValue(const QString &value, const QString &fieldType, const QString &dateStyle);
// The fault of the top-N text as typed (whether or not 筛选前 is ticked):
// empty, or a number below 0.
std::optional<QString> CheckTopNumberText(const QString &text);
// The first fault of the conditions with its message; a first empty row
// means no conditions. yesNo tells the ColNums of yes/no columns queried as
// such.
std::optional<QString> CheckGuideConditions(const QVector<TGuideCondition> &rows, const QString &repType,
                                            const std::function<bool(const QString &)> &yesNo);
// The rows up to the first empty one in their stored form; a relation or
// connector without a stored form stays empty, which saving refuses.
QVector<TSavedQueryCondition> StoredGuideConditions(const QVector<TGuideCondition> &rows,
                                                    const QString &repType, int startRow,
                                                    const std::function<bool(const QString &)> &yesNo);

// ---- running the wizard's definition ----
// GuideSortCols from the sort-field text (titles separated by ";"): each
// title with the row of its result cell; a title that is no result cell's
// leaves an empty entry.
void ParseSortFields(const QString &sortText);

// What step 3 holds besides the module arrays: the group entry with the key
// column it may name, the top N (0 for none), the direction and the ticked
// sort titles.
struct TGuideRunSettings {
    QString GroupText;
    QString KeyTitle, KeyFName, KeyColNum;
    int TopNum = 0;
    bool Descending = false;
    QString SortText;
    int StartRow = 0;
};
// The result query of the wizard's result cells (GuideTitles with their
// columns) over the report of gQueryReportId in gQueryBudgetType. A list
// grouped by its key column does not repeat the key among the cells; a
// fixed-row report sorts by the titles in GuideSortCols.
TResultQuery GuideResultQuery(const TGuideRunSettings &settings, const TQueryConditions &conditions);

// A definition run once from the wizard without being saved: with result
// cells its result query, without them the report and the conditions that
// choose the units of the query window's tree.
struct TGuideRun {
    bool WithResultCells = false;
    QString ReportId;
    int BudgetType = 1;
    TQueryConditions Conditions;
    TResultQuery Query;
};
