#pragma once

// Page setup, printing and Excel export of the data-entry window's sheets:
// what does not need the window.

#include "core/BudgetType.h"

#include <QString>

class TCell5;
struct ReportTemplate;

// Paper, orientation and margins of a sheet from its report's template
// (the ReportM row already read).
void ApplyPageSetup(TCell5 &cell, const ReportTemplate &report, int sheet = -1);

// The file name proposed for an Excel export: while editing the report on
// screen (its tree text), otherwise the whole workbook named by year, budget
// type and mode (1 summary).
QString ExcelExportBaseName(int year, TBudgetType budgetType, int sumMode, bool editing,
                            const QString &reportText);

// The file an export writes: the workbook is .xlsx, so a name typed with the
// old ".xls" or with no or another suffix gets ".xlsx".
QString ExcelExportFile(const QString &chosen);
