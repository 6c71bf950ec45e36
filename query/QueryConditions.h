#pragma once

// Conditions of a query definition: the records the query window keeps for
// the definition on screen, the condition fragment they make for the
// statements over a report data table (alias a) joined to table Unit (alias
// b), the unit codes whose rows meet them and the unit tree they show.
// Every value is bound as a parameter; column names come from the report's
// ReportCol rows or table Unit and nowhere else. db is the yearly database of
// the report (its budget type's).

#include "core/FieldTypes.h"
#include "core/Session.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVector>

struct TSavedQueryCondition;

// Columns whose values a condition compares as numbers, the program's own
// numbering included.
inline bool isNumberType(int fieldType)
{
    return fieldType == kFieldInteger || fieldType == kFieldSingle || fieldType == kFieldDouble ||
           fieldType == kFieldAutoNumber;
}

struct TQueryCondition {
    QString ColField;        // ReportCol.FName, or a column of table Unit
    QString Relation;        // "=", "<>", "<", ">", ">=", "<=", "LIKE"
    QString ConditionValue;  // "01"/"02" for a unit type, "True"/"False" for yes/no
    QString ConnectRelation; // "AND", "OR", empty on the last one
    int FieldType = 2;       // ReportCol.FieldType; 2 for a unit column
    int RowNum = -1;         // sheet row of a fixed-row report's condition; 0 or -1 otherwise
};
using TQueryConditions = QVector<TQueryCondition>;

// A piece of SQL with its "?" parameters in order.
struct TSqlFragment {
    QString Sql;
    QVariantList Params;
    bool isEmpty() const { return Sql.isEmpty(); }
};

// The condition records of a saved definition (SelCon_Con in SeqNum order,
// typed by the report's columns of the definition's budget type). Throws
// AppError when the definition or its rows cannot be read.
TQueryConditions LoadSavedConditionRows(const TSession &session, int definitionId);
// Condition records of stored condition rows, typed by the report's columns
// (a row naming no report column is a unit column). Throws AppError when the
// report's columns cannot be read.
TQueryConditions TypedConditions(TConnection db, const QVector<TSavedQueryCondition> &rows, int reportId);

// The fragment, empty for no conditions. Terms are applied from left to
// right whatever their connector: ((t1 k1 t2) k2 t3). Throws AppError, with
// the text the window shows, for a column that is neither one of the
// report's nor of table Unit, a relation or connector that is not ours, or a
// value that a number column cannot compare with.
TSqlFragment BuildConditionSQL(TConnection db, const TQueryConditions &conditions, int reportId, int repType);

struct TMatchingUnits {
    bool HasConditions = false;
    QStringList Codes; // trimmed, in code order
};
// Units of the current year with a row of tableName that meets the
// conditions. Throws AppError (see BuildConditionSQL, or the statement's reason).
TMatchingUnits MatchingUnitCodes(TConnection db, const TQueryConditions &conditions, int reportId,
                                 int repType, const QString &tableName);

// Statement of the query window's unit tree for a definition: every unit of
// the year (no conditions; for a report of one unit type, its leaf units of
// that type with their ancestors), or the units with matching rows and their
// ancestors. Throws AppError like BuildConditionSQL.
TSqlFragment ResultUnitTreeSQL(TConnection db, const TQueryConditions &conditions, int reportId, int repType,
                               const QString &unitType, const QString &tableName, int year);

// The units of the year that codesSql (a statement of one column UnitCode)
// selects, with all their ancestors, in code order.
TSqlFragment UnitsWithAncestors(const QString &codesSql, const QVariantList &params, int year);
