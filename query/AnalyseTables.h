#pragma once

#include "core/Database.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Saved summary analyses: the header TotalAnalyse, its value rows
// TotalAnalyse_rel and their conditions TotalAnalyse_Con, all in the system
// database. Nothing in the database ties the three tables together, so a
// definition is always written and removed whole here. db is the system
// database.

// One condition of a value row. ColField is "UnitCode", "UnitTypeCode" or
// "IsAtBJ" for a unit attribute (RowNum 0), else a report column's FName with
// the sheet row of its fixed row.
struct TAnalyseCondition {
    int SeqNum = 0;
    QString ColField;
    QString ColName;
    int RowNum = 0;
    QString Relation;       // SQL operator: =, <>, <, >, >=, <=, LIKE
    QString ConditionValue; // stored form (see StoredConditionValue)
    QString RelationNext;   // "AND", "OR" or empty
};

// One value row: one report cell of one year and budget type.
struct TAnalyseValueRow {
    int Id = 0;
    int SeqNum = 0;
    QString GatherValue;
    QString ReferValue;
    int YearId = 0;
    QString ReportId;
    QString TableName;
    QString BudgetType; // "1" budget, "2" final accounts
    QString ColField;
    QString ColName;
    int RowNum = 0;
    int SortType = 1; // 1 ascending, 2 descending
    QList<TAnalyseCondition> Conditions;
};

struct TAnalyseDefinition {
    int Id = 0;
    int CurYear = 0;
    QString GatherName;
    QString Remark;
    QString ReferCol;
    QString ReferColName;
    QString ReferMax;
    QString ReferMin;
    int ReferLevel = -1;
    QString GatherCol;
    QString GatherColName;
    QString GatherMax;
    QString GatherMin;
    int GatherLevel = -1;
    int TopNum = -1; // -1 no ranking, 0 all units, else the units kept
    QString OrderValue;
    QList<TAnalyseValueRow> Rows;
};

// A definition as listed in the combo boxes.
struct TAnalyse {
    QString Id;
    QString Name;
};

// The definitions of one business year, in the order the table returns them.
// Throws AppError with SQLite's text when the table cannot be read.
QList<TAnalyse> ListAnalyses(TConnection db, int year);

// A whole definition: value rows by Id, each with its conditions by SeqNum.
// Empty when there is no header of that Id; AppError when a read fails.
std::optional<TAnalyseDefinition> ReadAnalyse(TConnection db, int id);

// Writes a new definition in one transaction on the system database: the
// header, then every value row followed by its own conditions, so Ids grow in
// grid order. SeqNum of rows and conditions are their positions counted from
// 1. Returns the new Id; AppError with nothing written on failure.
int InsertAnalyse(TConnection db, const TAnalyseDefinition &definition);

// Rewrites definition id in one transaction on the system database: its
// header (all but the name and Id) and, replacing the old ones whole, its
// value rows and conditions. AppError with the old definition left as it was
// on failure, also when the definition is gone.
void UpdateAnalyse(TConnection db, int id, const TAnalyseDefinition &definition);

// Whether the year holds a definition of exactly this name.
bool AnalyseNameTaken(TConnection db, const QString &name, int year);

// Removes a definition's conditions, value rows and header, in that order, in
// one transaction on the system database. AppError with nothing removed on
// failure.
void DeleteAnalyse(TConnection db, int id);

// Stored forms of what the wizard grids show.
// The SQL operator of a relation caption ("等于" -> "="); empty for none.
QString StoredRelation(const QString &caption);
// "AND" for 并且, "OR" for 或者, empty for an empty connector.
QString StoredConnector(const QString &caption);
// The stored value of a condition on colField as shown in the grid:
// 单位性质 "01" for the first unit type name, else "02"; 是否在京 "True" for
// 京内, else "False"; anything else as typed.
QString StoredConditionValue(const QString &colField, const QString &shown, const QStringList &unitTypeNames);
// Whether op is one of the stored relation operators.
bool IsStoredRelation(const QString &op);
