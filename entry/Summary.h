#pragma once

// Summary sheets (数据汇总): for the units ticked in the picker, the sums over
// those units and every unit below them, drawn from the template tables
// onto the current sheet of the data-entry window. Read-only, never saved.
// Every sum lands on the sheet row of its RowNum and the sheet column of its
// field, whatever order the database returns it in.

#include "entry/DataSheet.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

struct TSqlPart {
    QString Sql;
    QVariantList Params;
};

// Rows whose unit is one of codes or lies below one (its code begins with
// it), each code a range on `column`; codes ticked twice or nested count each
// row once. Empty codes give a condition no row meets.
TSqlPart UnitCodeCondition(const QStringList &codes, const QString &column = QStringLiteral("UnitCode"));

// The rows that a summary of sheet.FTableName over the subtrees of
// sheet.FUnitCodes reads, with the columns given: one SELECT of the report's
// own table, or for a final-accounts attachment the UNION ALL of its applied
// companion tables (fixed: attachment one; list: two and three). Throws
// AppError (kNoCompanionApplied) when no companion is applied.
TSqlPart SummarySource(const TEntrySheet &sheet, bool fixed, const QStringList &columns);

// Items of the summary cell tag (numbered from 1).
enum SummaryTagItem : int {
    kSumFName = 1,
    kSumIsFiexedCol = 3,
    kSumColNum = 7,
    kSumFieldType = 8,
    kSumCellEditType = 14,
    kSumCellIsCanculate = 15,
    kSumCellShowStr = 17,
};

// Lays out the current sheet for sheet.FReportId from the template tables:
// sizes, head and tail cells (unit-bound ones listing every chosen unit,
// kept in FHeadTailText), serial numbers, every cell locked, page setup.
// False when the report does not exist (nothing drawn). Throws AppError.
bool BuildSummarySheet(TEntrySheet &sheet);

// Fills the fixed summary on a sheet laid out by BuildSummarySheet: caption
// cells, summary cell tags, and the sums over the chosen units' subtree of
// every number column by RowNum. Throws AppError (the sheet is then only
// partly filled and must not count as loaded).
void FillFixedSummary(TEntrySheet &sheet);

// The statement of a list summary: one row per unit of the chosen subtrees
// that has rows, its name in the first text column, its sums in the number
// columns, numbered in the serial column, in unit code order. Final-accounts
// attachment two and three sum their applied companion tables instead.
// Throws AppError, with "对应汇总的明细表没有应用,请确认" when no companion
// is applied.
TSqlPart ListSummaryStatement(const TEntrySheet &sheet);

// The message of a summary that cannot run because no companion table of a
// final-accounts attachment is applied.
extern const QString kNoCompanionApplied;
