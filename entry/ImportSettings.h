#pragma once

// Import settings of a list report (table ImportSet): where its rows come
// from when taken over from an earlier year, and which source column fills
// which column. What the settings dialog reads and writes, without the
// dialog.

#include "core/BudgetType.h"
#include "core/Database.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

// A report column as the settings' lists carry it.
struct TThisItemData {
    QString Id, FName;
    int FieldType = 0, SizeNum = 0, ColNum = 0;
    bool IsCheckOnce = false, IsQuate = false;
    QString Caption; // trimmed
};

// A source report offered for the settings.
struct TRptData {
    QString Id, TableName;
    QString Text; // RepNum + " " + ShowStr
};

// One stored row of ImportSet.
struct TImportSetRow {
    QString AimColName;
    int SourceYear = 0, SourceDataType = 0;
    QString SourceRepTab, SourceColName;
};

// The report whose settings are edited: the login's year, its budget type
// and data table.
struct TImportTarget {
    int Year = 0;
    TBudgetType BudgetType = TBudgetType::Budget;
    QString Table;
};

// The seven items of a column joined by "|" (Id, FName, FieldType, SizeNum,
// IsCheckOnce, IsQuate, ColNum; yes/no as "-1"/"0") and its reading back.
QString ColumnCode(const TThisItemData &column);
TThisItemData ParseColumnCode(const QString &code);
// A matched pair: target code + "<=>" + source code.
QString PairCode(const TThisItemData &target, const TThisItemData &source);
// False when code is not a pair code.
bool SplitPairCode(const QString &code, TThisItemData &target, TThisItemData &source);

// Which columns of a report a list offers.
struct TColumnFilter {
    int FieldType = 0;      // 0: every type but auto numbers
    QStringList ExcludeIds; // columns already matched
    int LoginYear = 0;      // with TargetTable: the 2010 attachment two has no
    QString TargetTable;    // column "ee" to import
};
// Columns of report reportId of db that take part in an import (no
// calculated and no auto-number columns), in ColNum order. Throws AppError.
QList<TThisItemData> ReadImportColumns(TConnection db, const QString &reportId, const TColumnFilter &filter);

// Years offered as sources (of the system database): "2025年", up to the
// year after the login's. Throws AppError.
QStringList ImportSourceYears(TConnection systemDb, int loginYear);
// Whether a source year and type can offer reports at all: the budgets of
// 2006 and 2007 cannot, nor the target's own year and type.
bool OffersSourceReports(int sourceYear, int sourceType, const TImportTarget &target);
// Opens source on the source year's database of that type (another year's
// file, which the caller closes when done); false when the year has no such
// database or it cannot be opened. Throws AppError when the system
// database cannot be read.
bool OpenImportSource(TConnection systemDb, TDatabase &source, int sourceYear, int sourceType);
// Applied list reports of the source database with the target's money unit.
// Throws AppError.
QList<TRptData> ReadSourceReports(TConnection source, int sourceYear, int sourceType, int moneyUnit);

// Stored rows of the target, optionally only those naming one source.
// Throws AppError.
QList<TImportSetRow> ReadImportSet(TConnection systemDb, const TImportTarget &target);
QList<TImportSetRow> ReadImportSet(TConnection systemDb, const TImportTarget &target, int sourceYear,
                                   int sourceType, const QString &sourceTable);

// The message of the first required column of the target report that no
// pair fills: identity-number columns, the standard-duty column of attachment
// three inside the capital, date columns; the report is read from the year's
// database yearDb. Throws AppError.
std::optional<QString> MissingRequiredMatch(TConnection yearDb, const QString &reportId,
                                            const TImportTarget &target, const QStringList &matchedTargetIds);

// Replaces the target's rows by one row per pair (target FName, source
// FName), in order, in one transaction. Throws AppError; nothing changes then.
void SaveImportSet(TConnection systemDb, const TImportTarget &target, int sourceYear, int sourceType,
                   const QString &sourceTable, const QList<QPair<QString, QString>> &pairs);
// Deletes the target's rows. Throws AppError.
void DeleteImportSet(TConnection systemDb, const TImportTarget &target);
