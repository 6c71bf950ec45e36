#pragma once

// Definitions with result cells: instead of the report's own sheet they give
// a result table, one column per chosen cell under its title and one row per
// group (fixed-row reports: the cells summed per unit, per unit at a level of
// the code rule, per unit type or per capital flag) or per report row
// (floating-row reports, grouped by a unit attribute or the key column). The
// result can be sorted and limited to the first N groups (fixed rows) or the
// first N rows of each group (floating rows).
//
// Ties and missing values, so that the same query always gives the same
// rows: a missing amount counts as 0 in a sum; in a sorted list a row
// without a value comes after every row with one, whichever the direction;
// rows that sort equal keep the order of their group key (fixed rows) or of
// their entry (floating rows), so the first N are exactly N and the cut
// falls the same way every time.

#include "core/Session.h"
#include "query/QueryConditions.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

class TCell5;

// A chosen result cell: the report column, for fixed-row reports the sheet
// row it is summed over, the title over the result and whether the result is
// sorted by it.
struct TResultCell {
    QString FName;
    int RowNum = -1;
    QString Title;
    bool Sort = false;
};

struct TResultQuery {
    QString ReportId;
    int RepType = 0; // 0 fixed rows, 1 floating rows
    QString TableName;
    int BudgetType = 1;
    // UnitTypeCode, IsAtBJ, UnitCode (with Level, the index of a level name)
    // or a report column (the key column).
    QString GroupField;
    int GroupLevel = 0;
    QString GroupTitle;
    QVector<TResultCell> Cells;
    int TopNum = 0;
    bool Descending = false;
    TQueryConditions Conditions;
};

struct TResultTable {
    // Column 1 is the group, the cells follow.
    QStringList Titles;
    // FieldType of each shown column (the group column is text).
    QVector<int> FieldTypes;
    // Per row: the group key (not shown), then one value per shown column.
    QVector<QVariantList> Rows;
    int Decimals = 2;
};

// The definition a saved query (SelCondition, SelCon_rel, SelCon_Con) stands
// for. Throws AppError when it is not there or cannot be read.
TResultQuery SavedResultQuery(const TSession &session, int definitionId);

// Runs the query. Column and group names are taken only when the report
// still has them; throws AppError with the reason (a lost column, a group
// that is none of the offered ones, a condition the statement cannot use, a
// failed statement), before anything is shown. Units, the code rule and the
// yearly database of the query's budget type are the session's.
TResultTable RunResultQuery(const TSession &session, const TResultQuery &query);

// Writes the table into the sheet from cell (1, 1): titles on row 1, rows
// from row 2, and a 合计 row of sums under the number columns when there is
// any row. Amounts are rounded to the report's decimals.
void ShowResultInCell(TCell5 &cell, const TResultTable &table);
