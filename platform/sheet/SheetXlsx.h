#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TCell5;
struct lxw_workbook;

namespace sheet
{

// Writes one sheet (sheet >= 0) or every sheet (sheet -1) of the workbook as an
// .xlsx file: values, number formats, formulas with their current values,
// fonts, alignment, borders, colours, merges, sizes and page setup. Row 0 and
// column 0 (column tags and area labels) stay behind, so cell B3 of the sheet
// is B3 in the file. The file is written beside its target and renamed over
// it, so an old file survives a failed export.
// Returns the number of sheets written; 0 on failure with the reason in *error.
int ExportSheetExcel(const TCell5 &cell, const QString &fileName, int sheet, QString *error = nullptr);

// Sheet names Excel accepts, in the order of the labels: at most 31
// characters, none of []:*?/\, no apostrophe at either end, not empty, unique
// regardless of case.
QStringList MakeExcelSheetNames(const QStringList &labels);

// Writes an .xlsx file that fill builds in the workbook it is given, beside
// fileName, and renames it over fileName once whole, so an old file survives
// a failure. fill returns false to give up. False on failure with the reason
// in *error.
bool WriteXlsxFile(const QString &fileName, const std::function<bool(lxw_workbook *)> &fill,
                   QString *error = nullptr);

// Makes TCell5::ExportExcel write through ExportSheetExcel.
void InstallXlsxExport();

} // namespace sheet
