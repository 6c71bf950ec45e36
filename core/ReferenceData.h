#pragma once

// Reference routines that read the year's databases: the attachment tables of
// final accounts, whether reports are applied, and which units have rows in
// a report data table. Values are always bound; codes are matched by range,
// never by pattern text.

#include "core/Session.h"

#include <QString>

class TAdoQuery;

// Attachment kinds.
enum AttachKind : int { AttachOne = 0, AttachTwoThree = 1 };

// The one place that decides which attachment table holds a unit's data:
// kind 0 by the capital flag alone ("nnnfujianoneone" inside the capital,
// "wwwfujianonetwo" outside), kind 1 by the capital flag and the unit type
// (inside: "nnnfujiantwoone" for '01', "wwwfujiantwotwo" for '02'; outside:
// "nnnfujianthreeone" for '01', "wwwfujianthreetwo" for '02'), each followed
// by the year. Empty for any other kind or unit type.
QString AttachTableName(int kind, bool isAtBJ, const QString &unitTypeCode, int year);

// Reads the unit of the business year on db and names its attachment table;
// empty when the unit has no row in that year. Throws AppError when the
// unit cannot be read.
QString GetUnitAttachTable(TConnection db, const QString &unitId, int kind, int year);

// Whether the final-accounts report with this data table (ReportM on db) is
// applied in the year of yearId. Throws AppError when it cannot be read.
bool IsReportApplied(TConnection db, const QString &tableName, int yearId);

// In a final-accounts login, attachment one needs the reports it takes data
// from to be applied; false with the message for the first one missing, or
// with "sql执行失败！" and SQLite's reason when they cannot be read.
bool CheckAttachSourcesApplied(const TSession &session, const QString &tableName, QString &msg);

// Upper bound of the codes that begin with prefix: code >= prefix and
// code < CodeRangeEnd(prefix).
QString CodeRangeEnd(const QString &prefix);

// The one rule of what makes a row of a fixed-row report (ReportId on db)
// count as data: an integer, single or double column not 0, or a
// text or date column other than the caption column holding more than
// blanks. Returns the " or "-joined condition over the columns (prefixed
// with alias and a dot when alias is given), empty when the report has no
// such column. leaveOutTotals leaves out paytotal and appropay. Throws
// AppError when the columns cannot be read.
QString FixedRowDataCondition(const QVariant &reportId, TConnection db, bool leaveOutTotals,
                              const QString &alias = QString());

// Finds the first leaf unit of the session's year, the unit unitCode itself
// (subtree other than 1) or any unit whose code begins with unitCode
// (subtree 1), whose rows in tableName hold data (wantData) or hold none
// (!wantData). found receives its code, a blank and its name, or stays
// empty. unitType other than "0" skips units of another type. A fixed-row
// report counts the rows of FixedRowDataCondition; one without such columns
// never has data. Rows are counted on db; the report's columns are read on
// db when it is one of the year's databases, else on the database of the
// session's budget type. Throws AppError when the units, the columns or the
// rows cannot be read: a failure never passes for a unit with or without data.
void UnitsHaveReportData(const TSession &session, const QString &unitCode, const QString &reportId,
                         const QString &repType, QString &found, bool wantData, int subtree, TConnection db,
                         const QString &tableName, const QString &unitType);

// Walks the units of `units` (opened by the caller with UnitCode, Name and
// UnitTypeCode) from the first row and appends the name of every unit with
// data (wantData) or without, each followed by "\r", to list. The columns
// paytotal and appropay do not count as data here. True when list is empty
// afterwards. Throws AppError when the rows cannot be counted.
bool CheckUnitsData(const QString &reportId, const QString &repType, const QString &unitType, bool wantData,
                    TConnection db, QString &list, TAdoQuery &units, const QString &tableName);
