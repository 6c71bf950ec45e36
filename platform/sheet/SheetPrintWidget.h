#pragma once

#include <QList>
#include <QSizeF>
#include <functional>

class QPrinter;
class TCell5;

// Printing and print preview of one sheet through Qt PrintSupport.
namespace sheet
{

// One printed page: rows row1..row2 and columns col1..col2, with the print
// header rows drawn above them when repeatHeader is set.
struct PrintPage {
    int col1 = 1, col2 = 0, row1 = 1, row2 = 0;
    bool repeatHeader = false;
};

// Logical pixels kept free at the foot of each page for the page footer.
constexpr int FooterHeight = 22;

// Splits the sheet into pages of `area` logical pixels (96 an inch): down the
// rows first, then across the columns. Rows and columns 0 are not printed; a
// row or column larger than a page gets a page of its own.
QList<PrintPage> PaginateSheet(const TCell5 &cell, int sheet, QSizeF area);

// Paper size, orientation and margins of the sheet onto the printer.
void SetupPrinter(QPrinter &printer, const TCell5 &cell, int sheet);

// Prints the sheet on an already set-up printer. Locked cells are printed
// without their screen colour. Returns the number of pages, 0 on failure.
int RenderSheet(QPrinter &printer, const TCell5 &cell, int sheet);

// Print (preview false) or preview (true) a sheet as TCell5::PrintSheet and
// PrintPreview do: a print dialog, or the preview window.
int RunSheetPrint(TCell5 &cell, int mode, int sheet, bool preview);

// Replaces the print dialog: the function gets the set-up printer and returns
// false to cancel. Tests use it to print into a PDF file; nullptr restores the
// dialog.
void SetPrintDialogOverride(std::function<bool(QPrinter &)> chooser);

// Makes TCell5::PrintSheet and PrintPreview use RunSheetPrint.
void InstallPrintHandler();

} // namespace sheet
