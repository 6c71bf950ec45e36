#pragma once

// Cell formulas of fixed-row reports computed from the report data tables,
// and the edit conditions that decide whether a calculated cell is written.
//
// Every place that computes a formula (this engine when it writes, the data
// audit and the sheet audit when they compare) goes through
// CombineFormulaTerms, which combines the terms in order and rounds the
// result once, so the three never disagree about the same numbers.

#include "core/AppSvr.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

// The text form of each field of one Unit row, by field name (any case), as
// edit conditions compare them (yes/no fields read "True"/"False").
class TUnitRecord
{
public:
    TUnitRecord() = default;
    // The current row of an open query of Unit rows.
    static TUnitRecord FromQuery(const TAdoQuery &query);
    // Reads the Unit row of unitId on the system connection; an empty record
    // when there is none.
    static TUnitRecord Read(int unitId);

    std::optional<QString> Field(const QString &name) const;
    bool IsEmpty() const { return fields.isEmpty(); }

private:
    QHash<QString, QString> fields; // lower-case name -> text
};

// Edit condition of a calculated cell against the unit; an empty condition
// holds. A field the record lacks throws AppError.
bool EvalEditCondition(const QString &condition, const TUnitRecord &unitRecord);
bool EvalEditCondition(const QString &condition, const TAdoQuery &unitRecord);

// One term of a formula as read: its value (already in the owning report's
// money unit) and the operator between it and the next term.
struct FormulaTermValue {
    double Value = 0;
    QString Method; // "+", "-"; anything else leaves the next term out
};
// The formula's value: the first term starts it, each further term is added
// or subtracted by the operator of the term before it; rounded once to
// `decimals` places with RoundFloat.
double CombineFormulaTerms(const QVector<FormulaTermValue> &terms, int decimals = 2);

// A formula cell of a fixed-row report whose value was just written: its
// column (ReportCol.Id) and fixed row (ReportFiexedRow.RowId).
struct FormulaCellKey {
    int ColId = 0;
    int RowId = 0;
    bool operator==(const FormulaCellKey &) const = default;
};
using FormulaCellKeys = QVector<FormulaCellKey>;

// After the rows of report `reportId` (data table sourceTable, money unit
// sourceMoneyUnit) of a unit changed: recomputes every cross-report formula
// cell reading that report and writes it into its owning report's table, then
// the same-report formulas that read the cells written. Runs inside the
// caller's transaction on `index` (1 budget, 2 final accounts); statement
// errors and edit conditions naming a field the unit lacks throw AppError, so
// the caller's transaction rolls back.
void CalcUnitFormulas(int unitId, int reportId, int sourceMoneyUnit, int index, const QString &sourceTable);

// Recomputes the formula cells of report reportId (data table tableName,
// sheet start row startRow) that read the cells in `dependencies`, writes
// them, and repeats for the cells written; a cell is computed at most once per
// call, so a cycle in a template ends.
void CalcDependentFormulas(int unitId, int reportId, int startRow, const QString &tableName,
                           const FormulaCellKeys &dependencies, int index, const TUnitRecord &unitRecord);

// Expected value of a cross-report formula cell for the audit.
struct QuotedFormulaValue {
    double Value = 0; // rounded once (CombineFormulaTerms)
    QString Problem;  // why it could not be computed: missing report, column, row
    bool Ok() const { return Problem.isEmpty(); }
};
// formId: ReportForm.Id of the cell; moneyUnit: the owning report's money
// unit; tableSuffix: "Tmp" to read the receiver's work copies.
QuotedFormulaValue CalcQuotedFormulas(int formId, int reportId, int unitId, int moneyUnit, int index,
                                      const QString &tableSuffix = QString());
