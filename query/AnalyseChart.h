#pragma once

#include "core/Session.h"
#include "core/Vocabulary.h"
#include "platform/AppError.h"
#include "query/AnalyseTables.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <array>

// What the analysis window draws for a saved analysis: the bars of each
// series over the category (X) labels, computed from the report data of the
// years and budget types the value rows name. Nothing here changes data;
// the yearly databases are read through a TAnalyseYearDb.

// The five dimensions, caption and field: 年度 CurYear, 预算/决算 BudgetType,
// 单位性质 UnitTypeCode, 是否在京 IsAtBJ, 预算单位 UnitCode.
const std::array<TCaptionField, 5> &AnalyseAxisFields();
const QStringList &BudgetTypeNames(); // 预算, 决算
const QStringList &AtBJNames();       // 京内, 京外
// UT_Name of table UnitType in the order the table returns its rows; the
// first stands for unit type '01', the second for any other code.
QStringList ReadUnitTypeNames(TConnection systemDb);

struct TChartSeries {
    QString Title;
    QList<double> Values; // one per category
};

struct TAnalyseChartData {
    QString Title; // the definition's description
    QStringList Categories;
    QList<TChartSeries> Series;
    int PointsPerPage = 0; // 0: every point on one page
};

// Computes the chart of definition analyseId. Throws TAnalyseRefusal with a
// message for the user when the definition is gone or malformed, names a
// year whose database is missing, a report table or column that its database
// does not hold, and AppError when a statement fails. The definitions, unit
// names and code levels of a ranking are the session's.
TAnalyseChartData BuildAnalyseChart(const TSession &session, int analyseId, const QStringList &unitTypeNames);

// A value row's filter on its budget units, over Unit AS a: empty when the row
// has no conditions. A report-column condition holds for a unit whose row of
// that fixed row satisfies it.
struct TUnitFilter {
    QString Sql;
    QVariantList Params;
};
TUnitFilter ConditionFilter(const TAnalyseValueRow &row, const QString &tableExpression);

// What an analysis refuses in its own words (a definition that is gone or
// malformed, a year's database or a report table that is missing): the
// window shows it as it is. Any other AppError is a statement that failed.
class TAnalyseRefusal : public AppError
{
public:
    using AppError::AppError;
};

// The yearly databases of any business year as an analysis reads them: the
// system database tells where each lies, and the file is opened on a
// database of this object's own, which stays on the last one opened until
// another is asked for and closes with the object.
class TAnalyseYearDb
{
public:
    explicit TAnalyseYearDb(TConnection systemDb) : FSystemDb(systemDb) {}
    TConnection SystemDb() const { return FSystemDb; }
    // The yearly database of a year and budget type (1 budget, 2 final
    // accounts); the file must lie in the program folder. TAnalyseRefusal
    // naming the year and budget type when it is not there or does not
    // open; AppError when the system database cannot be read.
    TConnection Open(int year, int budgetType);

private:
    TConnection FSystemDb;
    TDatabase FOwn;
};

// The table expression of a value row's report data table: a final-accounts
// annex-one table reads the two split tables of its year.
QString MapAnnexTable(const QString &tableName, int year, int budgetType);

// Prefix width of a unit level under the code rule: the sum of its first
// level digits; 0 for level 0 (each unit by itself).
int CodePrefixWidth(const QString &codeRule, int level);
