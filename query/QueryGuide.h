#pragma once

// The query wizard's logic: its working state (the report a definition is
// over and what its steps have built) and the checks and conversions of its
// three steps. The wizard window owns the state and hands it to these
// functions.

#include <QString>
#include <QStringList>
#include <QVector>

#include "query/ResultQuery.h"
#include "query/SavedQuery.h"

#include <array>
#include <functional>
#include <optional>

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

// What the wizard's steps share while it is open: the report of the
// definition, its Id, kind ("0" fixed rows, "1" floating rows) and data
// table, the budget type it is read in (1 budget, 2 final accounts), and the
// result cells chosen so far.
struct TQueryGuideState {
    QString ReportId;
    QString RepType;
    QString TableName;
    int BudgetType = 1;
    QVector<TGuideTitle> Titles;
    // Element i is the column of Titles[i] once step 3 is reached.
    QVector<TGuideColumn> ResultCols;
    QVector<TGuideColumn> AllCols;
    // Sort entries: title and row.
    QVector<QStringList> SortCols;
};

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
// keyColNum gets the last column marked check-once (empty when none). db is
// the yearly database of the report. Throws AppError when the template
// tables cannot be read.
QVector<TGuideColumn> ReadGuideColumns(TConnection db, const QString &reportId, QString *keyColNum);
// Captions of a fixed-row report's rows as the wizard offers them ("n
// ShowStr", n counted from 1), in row order. Throws AppError.
QStringList ReadFixedRowCaptions(TConnection db, const QString &reportId, int startRow);

// A ticked cell of the result grid: its column heading and, for fixed rows,
// the row's caption.
struct TTickedCell {
    QString Heading;
    QString RowCaption;
};
// Rebuilds the titles from the ticks with their default texts; nothing
// changes when nothing is ticked. A floating-row report also takes the
// result columns from AllCols (ticked column positions, from 0).
void TitlesFromFloatingTicks(TQueryGuideState &state, const QVector<int> &tickedColumns);
void TitlesFromFixedTicks(TQueryGuideState &state, const QVector<TTickedCell> &ticked);

// The first fault of the titles (an empty one, two equal ones); nothing when
// every title is fit.
std::optional<QString> CheckGuideTitles(const QVector<TGuideTitle> &titles);
// ResultCols parallel to Titles, by the ColNum of each heading.
void ResultColsFromTitles(TQueryGuideState &state);
// Takes a column out of the result cells (grouping by the key column shows
// it in the group column already).
void RemoveResultColumn(TQueryGuideState &state, const QString &colNum);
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
void MoveKeyColumnFirst(TQueryGuideState &state, const QString &keyColNum);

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
// means no conditions. Report columns are looked up in columns; yesNo tells
// the ColNums of yes/no columns queried as such.
std::optional<QString> CheckGuideConditions(const QVector<TGuideCondition> &rows, const QString &repType,
                                            const QVector<TGuideColumn> &columns,
                                            const std::function<bool(const QString &)> &yesNo);
// The rows up to the first empty one in their stored form; a relation or
// connector without a stored form stays empty, which saving refuses.
// Report columns are looked up in columns.
QVector<TSavedQueryCondition> StoredGuideConditions(const QVector<TGuideCondition> &rows,
                                                    const QString &repType, int startRow,
                                                    const QVector<TGuideColumn> &columns,
                                                    const std::function<bool(const QString &)> &yesNo);

// ---- running the wizard's definition ----
// SortCols from the sort-field text (titles separated by ";"): each title
// with the row of its result cell; a title that is no result cell's leaves
// an empty entry.
void ParseSortFields(TQueryGuideState &state, const QString &sortText);

// What step 3 holds besides the state: the group entry with the key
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
// The result query of the wizard's result cells (Titles with their columns)
// over the state's report in its budget type. A list grouped by its key
// column does not repeat the key among the cells; a fixed-row report sorts
// by the titles in SortCols.
TResultQuery GuideResultQuery(const TQueryGuideState &state, const TGuideRunSettings &settings,
                              const TQueryConditions &conditions);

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
