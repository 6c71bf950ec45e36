#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the analysis wizard decides apart from its window: the axis choices,
// the check of its first step, and the value rows the axes call for.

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
// year for both when there is none.
struct TYearSpan {
    int First = 0;
    int Last = 0;
};
TYearSpan YearSpan();

// Step one as the user left it. A year text is empty when its field is.
struct TStepOne {
    QString Name;
    QString XText;
    QString SeriesText;
    QString XStart, XEnd;
    QString SeriesStart, SeriesEnd;
};
// The message that keeps the wizard on step one, or nothing when it may be
// left. Opening a year's databases leaves the scratch connection on the last
// one tried.
std::optional<QString> CheckStepOne(const TStepOne &step, int loginYear);

// One value row as step one's axes call for it: a year and a budget-type
// label (empty when the row's budget type is chosen in the grid).
struct TValueRowSeed {
    int Year = 0;
    QString Label;
};
// Year-major, 预算 before 决算: the order the rows are saved and drawn in.
QList<TValueRowSeed> ValueRowSeeds(const TStepOne &step, int loginYear);

// Years.Id of a year as text; "0" when the year has no row.
QString YearIdText(int year);
// Whether the year has a yearly database of budgetType (1 budget, 2 final
// accounts) registered.
bool HasYearDatabase(int year, int budgetType);

// What a value-row cell offers: column 2 the fixed-row reports, 3 the numeric
// columns of reportId, 4 its fixed rows numbered from 1 (Base is the RowNum
// that number 1 stands for). Nothing when the yearly database cannot be
// opened; it is read on the scratch connection, which stays on it.
struct TChoice {
    QString Id;
    QString Text;
};
struct TChoices {
    QList<TChoice> Items;
    int Base = 0;
};
std::optional<TChoices> ValueCellChoices(int column, int year, int budgetType, const QString &reportId);
