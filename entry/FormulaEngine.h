#pragma once

// Cell formulas of fixed-row reports computed from the report data tables,
// and the edit conditions that decide whether a calculated cell is written.
//
// Every place that computes a formula (this engine when it writes, the data
// audit and the sheet audit when they compare) goes through
// CombineFormulaTerms, which combines the terms in order and rounds the
// result once, so the three never disagree about the same numbers.

#include "core/Database.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The text form of each field of one Unit row, by field name (any case), as
// edit conditions compare them (yes/no fields read "True"/"False").
class TUnitRecord
{
public:
    TUnitRecord() = default;
    // The current row of an open query of Unit rows.
    static TUnitRecord FromQuery(const TAdoQuery &query);
    // Reads the Unit row of unitId on db (the system database, or a yearly
    // one that links it); an empty record when there is none.
    static TUnitRecord Read(TConnection db, int unitId);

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

// A formula value, or why it could not be computed.
struct QuotedFormulaValue {
    double Value = 0; // rounded once (CombineFormulaTerms)
    QString Problem;  // why it could not be computed: missing report, column, row
    bool Ok() const { return Problem.isEmpty(); }
};

// ---- the shared evaluator ----------------------------------------------------

// One term of a formula cell as the template tables hold it.
struct FormulaTermDef {
    int QuateReportId = 0; // 0: the formula's own report
    QString Table;         // data table read (the referenced report's, or the own one)
    int MoneyUnit = 0;     // money unit of the report read
    QString FName;         // column read; empty when the column is missing
    int QuateColId = 0;    // ReportCol.Id of the column read
    int QuateRowId = 0;    // own report: RowId; other report: RowNum, -1 the whole column
    int RowNum = 0;        // own report: sheet row of QuateRowId (0 when missing)
    QString SingleMethod;  // "sum" or empty
    QString Method;        // operator to the next term
    QString Problem;       // why the term cannot be read (missing report, column, row)
};
// A formula cell with its terms in SeqNum order.
struct FormulaCellDef {
    int FormId = 0;
    int ReportId = 0; // owning report
    int ColId = 0;
    QString FName;   // target column
    QString Caption; // target column caption
    int RowId = 0;
    int RowNum = 0; // target sheet row (0 when the fixed row is missing)
    int EditType = 0;
    QString EditCondition;
    int CanculateType = 0;
    QString OwnerTable; // owning report's data table (without suffix); empty when the report is missing
    int OwnerStartRow = 0;
    int OwnerMoneyUnit = 0;
    QString OwnerTitle; // RepNum, a blank and ShowStr of the owning report
    QVector<FormulaTermDef> Terms;
    // The first problem of the cell or its terms; empty when it can be computed.
    QString Problem() const;
};
// The formula cell as messages name it: its column caption and its row of
// the report (counted from startRow), or the column or row that is gone.
QString FormulaCellName(const FormulaCellDef &cell, int startRow);

// Formula cells of the year's database db whose FormCanculate rows
// satisfy `where` (a condition written by the program on alias c, values as
// parameters), ordered by owning report, cell and SeqNum. Each referenced
// report's table gets tableSuffix.
QVector<FormulaCellDef> LoadFormulaCells(TConnection db, const QString &where, const QVariantList &params,
                                         const QString &tableSuffix = QString());

// A unit's rows of one data table in Id order, with the columns asked for.
struct UnitTableRows {
    QVector<qint64> Ids;
    QVector<int> RowNums;
    QHash<QString, int> Columns;                         // lower-case name -> index into each row of Values
    QVector<QVector<QVariant>> Values;                   // one entry per row
    QHash<int, int> RowOfNum;                            // RowNum -> first row (in Id order) carrying it
    double Number(int row, const QString &column) const; // NULL and missing read 0
    // Appends a row read in Id order and indexes its RowNum.
    void Add(qint64 id, int rowNum, QVector<QVariant> values);
};
// The unit's rows of `table` for the term reader; nullptr when the table does
// not exist.
using UnitRowsLookup = std::function<const UnitTableRows *(const QString &table)>;
// The row of a fixed-row report that stores sheet row `rowNum` (its RowNum
// column), whatever order and ids the unit's rows were stored with; -1 when
// the unit has no such row.
int PositionRow(const UnitTableRows &rows, int rowNum);

// The value of a formula cell for one unit: every term read from its own
// report and row, converted into the owning report's money unit, combined
// and rounded once. Problem set when a term cannot be read.
QuotedFormulaValue EvaluateFormulaCell(const FormulaCellDef &cell, int ownerMoneyUnit,
                                       const QString &ownerTable, const UnitRowsLookup &rowsOf);

// Inserts, for the unit, every fixed row of report reportId (data table
// `table`) whose RowNum it has no row for: the caption column holds the
// row's caption, a text column the row's place among the fixed rows, every
// other column 0. Runs in the caller's transaction on db; returns how
// many rows it inserted.
int InsertMissingFixedRows(TConnection db, int reportId, const QString &table, qint64 unitId,
                           const QString &unitCode);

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
// the same-report formulas that read the cells written. A unit that has rows
// in the owning report but lacks the formula cell's fixed row gets the
// template's missing rows first; a unit with no rows there receives nothing
// (the entry window creates them all when it opens the unit). Runs inside the
// caller's transaction on the year's database db; statement
// errors and edit conditions naming a field the unit lacks throw AppError, so
// the caller's transaction rolls back. Returns, one line each, the cells that
// could not be computed and why (a report, column or row of the template is
// gone, also a row another report's term reads); they keep their stored
// values.
[[nodiscard]] QStringList CalcUnitFormulas(int unitId, int reportId, int sourceMoneyUnit, TConnection db,
                                           const QString &sourceTable);

// Expected value of a cross-report formula cell for the audit. formId:
// ReportForm.Id of the cell; moneyUnit: the owning report's money
// unit; tableSuffix: "Tmp" to read the receiver's work copies.
QuotedFormulaValue CalcQuotedFormulas(int formId, int reportId, int unitId, int moneyUnit, TConnection db,
                                      const QString &tableSuffix = QString());
