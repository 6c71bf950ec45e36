#pragma once

// The report-sheet query of the query window without the window: the
// applied reports it offers, the report drawn into the query sheet from its
// cached sheet, and the sheet filled with one unit's list rows (with the
// totals row the report asks for) or, for a fixed-row report, one unit's
// figures or per report row the sums over a subtree, the units of chosen
// provinces or the units that meet a definition's conditions. Amounts are
// rounded to the report's decimals and never scaled by its money unit.

#include "core/Session.h"
#include "entry/DataSheet.h"
#include "query/QueryConditions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class TCell5;

// A report of the query window's list (one ReportM row).
struct TcbData {
    QString Id, RepType, ShowStr, RepNum, UnitType, TotalType, TableName;
    int TotalShowCol = 0, MoneyUnit = 0, StartRow = 0, TailRow = 0;
    QString AdaptScope;
    // How the list shows it: RepNum, a blank and ShowStr.
    QString Text() const { return RepNum + QLatin1Char(' ') + ShowStr; }
};

// Applied reports of year yearId (Years.id) that are not covers, by RepNum; a final
// accounts list holds only the output reports and those of page 11 on; db is
// the yearly database of that budget type (1 budget, 2 final accounts). With
// unitType other than "0" only reports for any unit or for that type. Throws
// AppError when ReportM cannot be read.
QList<TcbData> LoadReportList(TConnection db, int yearId, int budgetType, const QString &unitType);
// The ReportM row of a report; nullopt when there is none. Throws AppError.
std::optional<TcbData> ReadQueryReport(TConnection db, const QString &reportId);

// What a query covers.
struct TQueryTarget {
    // The unit chosen (its Id), empty for the root of the tree.
    QString UnitId;
    bool UnitIsLeaf = false;
    // Codes whose subtrees are summed: the chosen unit's (or its ancestor's
    // chosen in the picker), or with the root every first-level unit's.
    QStringList Codes;
    // Ticked province names; empty for no province filter.
    QStringList Provinces;
    // A definition's conditions; empty for none.
    TQueryConditions Conditions;
};

class TQuerySheet : public TEntrySheet
{
public:
    // The business year and the databases of the query window's login.
    TQuerySheet(TCell5 &cell, const TSession &session);

    // The report on screen, and the yearly database it is read from.
    TcbData Report;
    // Sheet rows of the last result: data rows and the count of records.
    int FResultRows = 0;

    // Draws the report into the sheet (from its cached sheet when there is
    // one) and puts the sheet in browse mode. Throws AppError; the sheet is
    // then reset.
    // budgetType: 1 budget, 2 final accounts, the type of db.
    void LoadSelectedReport(const TcbData &report, TConnection db, int budgetType);

    // Fills the drawn report for target. Throws AppError with the reason
    // (a condition the statements cannot use, a failed statement); the
    // window shows "查询数据失败！请稍后再试。" or that reason. Units are
    // those of business year year.
    void RunReportSheetQuery(const TQueryTarget &target, int year);

private:
    void prepareSheet();
    void fillFixedSums(const TQueryTarget &target, int year);
    TSqlFragment unitFilter(const TQueryTarget &target, int year) const;
};

// Statement of the simple tab's unit tree for the unit chosen in the picker
// (empty code: every unit): its ancestors and its whole subtree; with a
// report for one unit type or with ticked provinces, only the subtree's leaf
// units of that type and provinces, with all their ancestors.
TSqlFragment UnitTreeSQL(const QString &unitCode, const QString &unitType, const QStringList &provinces,
                         int year);
