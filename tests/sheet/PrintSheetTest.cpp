/*
 * Checks the way from a sheet to paper: splitting it into pages, writing a PDF, choosing a
 * printer, showing the preview and painting cells. A helper fills a sheet whose page breaks can be
 * worked out by hand, and SetupPrinter carries the sheet's page settings to the printer before
 * anything is measured. The tests that print or preview from the model install the SheetWidget
 * hooks first. Dialogs are answered from code, by an override for printing and by a timer for the
 * preview.
 */
#include "platform/sheet/SheetPaintWidget.h"
#include "platform/sheet/SheetPrintWidget.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

using namespace sheet;

namespace
{

// A report of `rows` data rows under a two-row head, `cols` columns wide.
void fillSheet(TCell5 &cell, int rows, int cols)
{
    // One more than asked for, because the counts include row and column 0.
    cell.SetColCount(cols + 1, 0);
    cell.SetRowCount(rows + 1, 0);
    cell.MergeCells(1, 1, cols, 1, 0);
    cell.SetCellString(1, 1, 0, QStringLiteral("住房改革支出决算表"));
    for (int c = 1; c <= cols; ++c)
        cell.SetCellString(c, 2, 0, QStringLiteral("栏%1").arg(c));
    // The value tells its place: row 3, column 2 holds 302.
    for (int r = 3; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            cell.SetCellDouble(c, r, 0, r * 100 + c);
    // The grid starts at row 2, so the merged title row gets no side lines.
    cell.DrawRangeBorder(1, 2, cols, rows, RangeGrid, 2, -1, 0);
}

int pdfPageCount(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray pdf = f.readAll();
    // Counts the page objects in the raw file. The \b keeps out the page tree, whose type is
    // /Pages, and Latin-1 turns every byte into one character, so binary parts do no harm.
    return int(QString::fromLatin1(pdf).count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))));
}

// A4 with 20 mm margins: 642 x 971 logical pixels; rows are 18, columns 72.
TEST(PrintSheet, PagesGoDownThenAcrossAndRepeatHeaderRows)
{
    struct Case {
        const char *name;
        int rows, cols;
        int orient;
        bool header;
        int pages;
        int pageRows; // rows on the first page
        int pageCols; // columns on the first page
    };
    // 971 / 18 gives 53 whole rows and 642 / 72 gives 8 whole columns. Landscape swaps the sides:
    // 642 / 18 gives 35 rows, so 100 rows need three pages. Twelve columns need two pages across
    // and two down, four in all.
    const std::vector<Case> cases = {
        {"fits one page", 40, 5, OrientPortrait, false, 1, 40, 5},
        {"two pages down", 100, 5, OrientPortrait, false, 2, 53, 5},
        {"landscape is shorter", 100, 5, OrientLandscape, false, 3, 35, 5},
        {"too wide splits across", 100, 12, OrientPortrait, false, 4, 53, 8},
        {"header rows take room on later pages", 100, 5, OrientPortrait, true, 2, 53, 5},
    };
    for (const Case &c : cases) {
        TCell5 cell;
        fillSheet(cell, c.rows, c.cols);
        cell.SetPaperOrient(c.orient, 0);
        if (c.header)
            cell.SetPrintHeaderRows(1, 2, 0);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        // Must come before the layout is read, as it applies the sheet's orientation and margins
        // to the printer.
        SetupPrinter(printer, cell, 0);
        // At 96 dots per inch the paint area is in the logical pixels that row heights and column
        // widths use.
        const QRectF paint = printer.pageLayout().paintRectPixels(96);
        const QList<PrintPage> pages = PaginateSheet(cell, 0, paint.size());
        ASSERT_EQ(pages.size(), c.pages) << c.name;
        EXPECT_EQ(pages[0].row2 - pages[0].row1 + 1, c.pageRows) << c.name;
        EXPECT_EQ(pages[0].col2 - pages[0].col1 + 1, c.pageCols) << c.name;
        // The first page contains the header rows as ordinary rows, so there is nothing to repeat.
        EXPECT_FALSE(pages[0].repeatHeader) << c.name;
        if (c.header) {
            EXPECT_TRUE(pages[1].repeatHeader) << c.name;
            // Page one ends at row 53. The repeated rows are not part of row1 to row2, which is
            // why the count of cells below still comes out even.
            EXPECT_EQ(pages[1].row1, 54) << c.name;
        }
        // Every data cell is on exactly one page.
        int cells = 0;
        for (const PrintPage &p : pages)
            cells += (p.row2 - p.row1 + 1) * (p.col2 - p.col1 + 1);
        EXPECT_EQ(cells, c.rows * c.cols) << c.name;
    }
}

TEST(PrintSheet, PdfComesOutWithItsPages)
{
    QTemporaryDir dir;
    TCell5 cell;
    fillSheet(cell, 100, 12);
    cell.SetPrintHeaderRows(1, 2, 0);
    // The model's margins are tenths of a millimetre: 200 must arrive at the printer as 20 mm.
    cell.SetPrintMargins(200, 200, 200, 200, 0);
    cell.SetPageFooter(QStringLiteral("&D"), QString(), QStringLiteral("第&P页/共&S页"), 0);
    const QString file = dir.filePath(QStringLiteral("sheet.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    SetupPrinter(printer, cell, 0);
    EXPECT_EQ(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(20, 20, 20, 20));
    const int pages = RenderSheet(printer, cell, 0);
    // 100 rows by 12 columns make two pages down and two across; the file must hold as many as
    // RenderSheet reports.
    EXPECT_EQ(pages, 4);
    EXPECT_EQ(pdfPageCount(file), pages);
}

TEST(PrintSheet, ModelPrintGoesThroughTheChosenPrinter)
{
    SheetWidget::InstallHooks();
    QTemporaryDir dir;
    TCell5 cell;
    fillSheet(cell, 20, 3);
    cell.SetPaperSize(PaperA5, 0);
    const QString file = dir.filePath(QStringLiteral("model.pdf"));
    QPageSize::PageSizeId chosen = QPageSize::Custom;
    // Takes the place of the print dialog. It is called with the printer already set up, so the A5
    // chosen in the model can be read here before the output is sent to a file.
    SetPrintDialogOverride([&](QPrinter &printer) {
        chosen = printer.pageLayout().pageSize().id();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        return true;
    });
    EXPECT_EQ(cell.PrintSheet(1, 0), 1);
    EXPECT_EQ(chosen, QPageSize::A5);
    EXPECT_EQ(pdfPageCount(file), 1);

    SetPrintDialogOverride([](QPrinter &) { return false; }); // cancelled dialog
    EXPECT_EQ(cell.PrintSheet(1, 0), 0);
    // The override outlives this test unless it is removed, and the lambda that used the local
    // variables must not be called later.
    SetPrintDialogOverride(nullptr);
}

TEST(PrintSheet, PreviewShowsThePages)
{
    SheetWidget::InstallHooks();
    TCell5 cell;
    fillSheet(cell, 100, 5);
    int shownPages = -1;
    QSize size;
    QPrintPreviewWidget::ZoomMode zoom = QPrintPreviewWidget::CustomZoom;
    // PrintPreview does not return until its dialog closes. The timer is started first and fires
    // inside the dialog's own event loop, where it takes the readings.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        // Without a dialog the page count stays -1 and the expectations below fail.
        if (!dialog)
            return;
        size = dialog->size();
        if (auto *preview = dialog->findChild<QPrintPreviewWidget *>()) {
            preview->updatePreview();
            shownPages = preview->pageCount();
            zoom = preview->zoomMode();
        }
        // Closes the dialog, which lets PrintPreview return.
        dialog->reject();
    });
    EXPECT_EQ(cell.PrintPreview(0, 0), 1);
    EXPECT_EQ(shownPages, 2);
    // Opened large, a page as wide as the window: its text can be read.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_GE(size.width(), area.width() * 3 / 4);
    EXPECT_GE(size.height(), area.height() * 3 / 4);
    EXPECT_EQ(zoom, QPrintPreviewWidget::FitToWidth);
}

// Locked cells carry the read-only colour on screen only.
TEST(PrintSheet, LockedCellsAreWhiteOnPaper)
{
    TCell5 cell;
    cell.SetColCount(3, 0);
    cell.SetRowCount(3, 0);
    cell.SetCellInputMode(1, 1, 0, InputLocked);
    cell.SetRdonlyCellColor(0x40FF9F);
    for (bool printing : {false, true}) {
        QImage image(200, 60, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        SheetPaintOptions opt;
        opt.printing = printing;
        SheetPainter painter(cell, 0, opt);
        painter.paintBand(p, SheetBand{1, 1, 2, 2, QPointF(0, 0), QRectF(0, 0, 200, 60)});
        // Painting has to be finished before the image is read.
        p.end();
        // Cells are 72 by 18 pixels, so (36, 9) is the middle of the locked cell and (108, 9), 72
        // further right, the middle of the free one beside it.
        const QColor locked = image.pixelColor(36, 9), free = image.pixelColor(108, 9);
        EXPECT_EQ(locked, printing ? QColor(Qt::white) : QColor(0x40, 0xFF, 0x9F)) << printing;
        EXPECT_EQ(free, QColor(Qt::white)) << printing;
    }
}

} // namespace
