#pragma once

// Writes of the template designer and its dialogs into the template tables
// of a yearly database: saving the designed sheet, deleting a template,
// cancelling every applied template, creating a template and changing its
// properties and page. Every function works on the yearly database it is
// given (that of the template's budget type); every write is one transaction
// there and throws AppError with the reason; nothing is left half written.

#include "core/BudgetType.h"
#include "core/Database.h"
#include "templates/Designer.h"

#include <QList>
#include <QString>

#include <optional>

class TCell5;

// Writes sheet 0 of cell, with the design tags its cells carry, as the whole
// layout of the template. The sheet itself is not changed, so a failed save
// leaves the design on screen as it was. Cross-report terms of other
// templates that read this one follow its columns by name and its rows by
// layout.RowOfStoredRow. yearId: Years.id of the year whose templates
// cross-report terms name.
void SaveTemplate(TConnection db, const TCell5 &cell, const DesignLayout &layout, int yearId);

// Formula cells of other templates that read rows of this template by row
// number (cross-report terms), with the row each reads as stored.
QList<RowReader> ReadersOfRows(int reportId, TConnection db);

// Formula cells of other templates that read columns of this template
// (cross-report terms), with the identifier of the column each reads.
QList<ColReader> ReadersOfCols(int reportId, TConnection db);

// Head, tail and column rows the template holds (a copy replaces them).
int LayoutRowCount(int reportId, TConnection db);

// Why the template cannot be deleted; nullopt when it can.
std::optional<QString> DeleteRefusal(int reportId, bool isPacked, bool isApplied, TConnection db);
void DeleteTemplate(int reportId, TConnection db);

struct AppliedTemplate {
    int Id = 0;
    QString TableName;
};
// Drops the data tables of the applied templates and clears their applied and
// packed flags; empties the import settings, saved queries and analyses of
// the year and budget type.
void CancelAppliedTemplates(const QList<AppliedTemplate> &applied, TConnection db, TBudgetType type, int year,
                            int yearId);

// ---- report properties ------------------------------------------------------

struct ReportProperties {
    QString Caption;
    int RepType = 1;
    QString ShowStr;
    QString RepNum;
    int MoneyUnit = -1;
    QString Remark;
    int BudgetType = 1; // stored form: 1 budget, 2 final accounts
    int AdaptScope = 0;
    QString UnitType = QStringLiteral("0");
    int TotalType = 0;
};

// Problem of a new template's identifier in db, the yearly database of
// props.BudgetType, for the year yearId; nullopt when it may be created.
std::optional<QString> CheckNewReport(TConnection db, const ReportProperties &props, int yearId);
// Inserts the template into db with the default size, row heights, column
// widths and hidden fields in the business year (year, Years.id yearId);
// returns its id.
int CreateReport(TConnection db, const ReportProperties &props, int orderNumber, int year, int yearId);
std::optional<ReportProperties> ReadReportProperties(int reportId, TConnection db);
// Changes what the dialog may change; identifier and kind stay.
void UpdateReportProperties(int reportId, TConnection db, const ReportProperties &props);

// ---- page setup -------------------------------------------------------------

struct PageSetup {
    int SheetSize = 9; // 8 A3, 9 A4, 11 A5
    int PaperOrient = 1;
    int BorderTop = 0, BorderLeft = 0, BorderBottom = 0, BorderRight = 0;
};
std::optional<PageSetup> ReadPageSetup(int reportId, TConnection db);
void WritePageSetup(int reportId, TConnection db, const PageSetup &setup);
