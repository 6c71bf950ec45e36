#pragma once

// Page setup, printing and Excel export of the data-entry window's sheets:
// what does not need the window.

#include <QString>

class TCell5;

// Paper, orientation and margins of a sheet from the report's template
// (ReportM of connection dataType); a report that cannot be read leaves the
// sheet as it is.
void ApplyPageSetup(TCell5 &cell, int reportId, int dataType, int sheet = -1);

// The file name proposed for an Excel export: while editing the report on
// screen (its tree text), otherwise the whole workbook named by year, budget
// type (1 budget, 2 final accounts) and mode (1 summary).
QString ExcelExportBaseName(int year, int dataType, int sumMode, bool editing, const QString &reportText);

// The file an export writes: the workbook is .xlsx, so a name typed with the
// old ".xls" or with no or another suffix gets ".xlsx".
QString ExcelExportFile(const QString &chosen);
