#pragma once

// The audit of the sheet of the data-entry window before a save and on the
// 审核 button: cell by cell over the headless sheet model.

#include "core/Database.h"
#include "entry/ColumnInfo.h"
#include "platform/sheet/TCell5.h"

#include <QString>

#include <optional>

// Integer text check: 0 valid, 1 negative in a budget login or below -32767,
// 2 above 32767, 3 a character other than a digit after an optional sign.
int CheckIntegerText(const QString &text, bool budgetLogin);
// Decimal text check: 0 valid, 1 a character other than digits and ".", 2
// more than 14 integer digits, 3 more decimal places than `decimals`, 4
// negative in a budget login.
int CheckDecimalText(const QString &text, int decimals, bool budgetLogin);

// The check every value of a column passes before it is stored, typed into
// the sheet or imported: integers and auto numbers by CheckIntegerText,
// amounts by CheckDecimalText with `decimals` places, texts (but standard
// duties, which come from their list) by their size in GBK bytes. The
// message to show, nothing when the value passes. Dates, ID numbers and
// references have checks of their own.
std::optional<QString> CheckColumnValue(const TColumnInfo &column, const QString &text, int decimals,
                                        bool budgetLogin);

// What the audit reads of the data-entry window.
struct TSheetAuditState {
    // current unit
    int UnitId = 0;
    QString UnitCode;
    QString UnitName;
    QString UnitType;
    bool UnitAtBJ = false;
    // current report
    QString TableName;
    int ReportId = 0;
    int RepType = 0;
    int StartRow = 0;
    int MoneyUnit = 0;
    int Decimals = 2;
    QString TabCaption;
    QString FloatFormat = QStringLiteral("0.00");
    // rows
    int FirstDataRow = 0;
    int LastDataRow = 0;
    int EditFirst = 0;
    int EditLast = 0;
    int RowCount = 0;
    int EditState = 0; // 0 browsing, 1 editing, 2 rows added
    bool Saving = false;
    // login
    TConnection Db; // the year's database
    bool BudgetLogin = true;
    int BusinessYear = 0;
    int YearId = 0;       // Years.id of BusinessYear
    TColumnInfos Columns; // sheet column c has entry c - 1
    int Sheet = -1;       // sheet of the workbook; -1 the current one
};

struct TSheetAuditResult {
    bool Passed = true;        // no finding (possibly identical persons are no finding)
    bool PossibleSame = false; // possibly identical persons were written
    // The window asks "当前单位可能存在重复的人！是否继续保存？" and stops the
    // save on No.
    bool AskContinue = false;
    QString ListingFile; // the listing, when it was kept (findings or possibly same persons)
    int ErrorCol = 0;    // first erroneous cell, 0 when none
    int ErrorRow = 0;
    bool ShowListing() const { return !ListingFile.isEmpty(); }
};

// Name of the sheet audit's listing: unit name "[" code "]" tab caption
// "错误数据.txt", made safe.
QString SheetListingName(const TSheetAuditState &state);

// Fixed-row reports and covers.
TSheetAuditResult CheckData(TCell5 &cell, const TSheetAuditState &state);
// List reports over all data rows (allRows) or the rows open for editing;
// cleans and normalises the audited cells as it goes.
TSheetAuditResult CheckFloatData(TCell5 &cell, const TSheetAuditState &state, bool allRows);
