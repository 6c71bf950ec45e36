/*
 * Splits a sheet into page-sized blocks of cells and paints them through Qt onto a printer or into
 * a preview. RunSheetPrint resolves the sheet, prepares a QPrinter with SetupPrinter and shows the
 * preview window or a print dialog; the drawing itself is left to RenderSheet. RenderSheet takes
 * the paint area from the printer as it then stands and hands it to PaginateSheet, so a paper size
 * changed in the dialog moves the page breaks too. The replacement for the print dialog is the one
 * piece of state kept between calls.
 */
#include "platform/sheet/SheetPrintWidget.h"

#include "platform/sheet/SheetPaintWidget.h"
#include "platform/sheet/TCell5.h"

#include <QDate>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QScreen>

namespace sheet
{
namespace
{

std::function<bool(QPrinter &)> &dialogOverride()
{
    static std::function<bool(QPrinter &)> chooser;
    return chooser;
}

struct HeaderRows {
    int first = 1, last = 0;
    bool any() const { return last >= first; }
};

// Clamps the stored rows to the printable ones, 1 to rowCount - 1. The defaults 0 and -1 become 1
// and -1, which any() reports as no header; stored rows 0 to 2 become 1 to 2.
HeaderRows printHeaderRows(const SheetData &s)
{
    HeaderRows h;
    h.first = std::max(1, s.printHeaderFirst);
    h.last = std::min(s.printHeaderLast, s.rowCount - 1);
    return h;
}

// PaginateSheet and RenderSheet both ask this, so the space held back and the footer drawn in it
// always go together.
bool hasFooter(const SheetData &s)
{
    return !s.footerLeft.isEmpty() || !s.footerCentre.isEmpty() || !s.footerRight.isEmpty();
}

} // namespace

QList<PrintPage> PaginateSheet(const TCell5 &cell, int sheet, QSizeF area)
{
    QList<PrintPage> pages;
    if (cell.ResolveSheet(sheet) < 0)
        return pages;
    const SheetData &s = cell.Sheet(sheet);
    // Row 0 and column 0 are not printed, so a count below 2 leaves nothing to print.
    if (s.rowCount < 2 || s.colCount < 2)
        return pages;
    const SheetPainter sizes(cell, sheet, {});
    double height = area.height() - (hasFooter(s) ? FooterHeight : 0);
    const double width = area.width();

    std::vector<std::pair<int, int>> colGroups;
    for (int c = 1; c < s.colCount;) {
        int last = c;
        // The first column is taken without a width check, so every group moves on by at least one
        // column and the loop ends. With columns of 72 and a width of 200, two fit (144) and a
        // third (216) starts the next group.
        double used = sizes.colWidth(c);
        while (last + 1 < s.colCount && used + sizes.colWidth(last + 1) <= width)
            used += sizes.colWidth(++last);
        colGroups.push_back({c, last});
        c = last + 1;
    }

    const HeaderRows header = printHeaderRows(s);
    double headerHeight = 0;
    for (int r = header.first; r <= header.last; ++r)
        headerHeight += sizes.rowHeight(r);

    std::vector<std::pair<std::pair<int, int>, bool>> rowGroups;
    for (int r = 1; r < s.rowCount;) {
        // Header rows are repeated once the page starts below them, and only
        // when they leave room for at least some of the body.
        const bool repeat = header.any() && r > header.last && headerHeight < height / 2;
        // With a height of 700 and two header rows of 18, a page that repeats them has 664 left
        // for its body. The page that starts at row 1 prints the header as ordinary rows and keeps
        // the full 700.
        const double avail = height - (repeat ? headerHeight : 0);
        int last = r;
        double used = sizes.rowHeight(r);
        while (last + 1 < s.rowCount && used + sizes.rowHeight(last + 1) <= avail)
            used += sizes.rowHeight(++last);
        rowGroups.push_back({{r, last}, repeat});
        r = last + 1;
    }

    for (const auto &[c1, c2] : colGroups) {
        for (const auto &[rows, repeat] : rowGroups) {
            PrintPage page;
            page.col1 = c1;
            page.col2 = c2;
            page.row1 = rows.first;
            page.row2 = rows.second;
            page.repeatHeader = repeat;
            pages << page;
        }
    }
    return pages;
}

void SetupPrinter(QPrinter &printer, const TCell5 &cell, int sheet)
{
    const SheetData &s = cell.Sheet(sheet);
    // A4 also stands for any paper code other than A3 and A5.
    QPageSize::PageSizeId size = QPageSize::A4;
    if (s.paperSize == PaperA3)
        size = QPageSize::A3;
    else if (s.paperSize == PaperA5)
        size = QPageSize::A5;
    // Margins are kept in tenths of a millimetre.
    const QMarginsF margins(s.marginLeft / 10.0, s.marginTop / 10.0, s.marginRight / 10.0,
                            s.marginBottom / 10.0);
    QPageLayout layout(QPageSize(size),
                       s.paperOrient == OrientLandscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       margins, QPageLayout::Millimeter);
    // In standard mode the painter's origin is the corner inside the margins; RenderSheet relies
    // on this when it draws from (0, 0).
    layout.setMode(QPageLayout::StandardMode);
    printer.setFullPage(false);
    printer.setPageLayout(layout);
    if (!s.label.isEmpty())
        printer.setDocName(s.label);
}

int RenderSheet(QPrinter &printer, const TCell5 &cell, int sheet)
{
    if (cell.ResolveSheet(sheet) < 0)
        return 0;
    const SheetData &s = cell.Sheet(sheet);
    // Everything is laid out in logical pixels, 96 an inch, like the screen.
    const double scale = printer.resolution() / 96.0;
    // Device pixels are turned back into logical ones for paging: at 1200 dots an inch the scale
    // is 12.5, and A4 with 20 mm side margins gives about 642 logical pixels of width.
    const QRectF paint = printer.pageLayout().paintRectPixels(printer.resolution());
    const QSizeF area(paint.width() / scale, paint.height() / scale);
    const QList<PrintPage> pages = PaginateSheet(cell, sheet, area);

    QPainter p;
    if (!p.begin(&printer))
        return 0;
    // The painter alone carries the scale. The options and the footer font stay at 1.0, or the
    // enlargement would be applied twice.
    p.scale(scale, scale);
    SheetPaintOptions opt;
    opt.printing = true;
    opt.gridLines = false;
    SheetPainter painter(cell, sheet, opt);
    const HeaderRows header = printHeaderRows(s);
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    const QFont footerFont = CellFont(0, 9, 0, 1.0);

    for (int i = 0; i < pages.size(); ++i) {
        // begin() has already opened the first page, so newPage() is only called between pages. A
        // failure here returns 0 even if earlier pages were drawn.
        if (i > 0 && !printer.newPage())
            return 0;
        const PrintPage &page = pages[i];
        double width = 0;
        for (int c = page.col1; c <= page.col2; ++c)
            width += painter.colWidth(c);
        double y = 0;
        if (page.repeatHeader) {
            double h = 0;
            for (int r = header.first; r <= header.last; ++r)
                h += painter.rowHeight(r);
            SheetBand band{page.col1,   header.first,  page.col2,
                           header.last, QPointF(0, 0), QRectF(0, 0, width, h)};
            painter.paintBand(p, band);
            // The body starts directly below the repeated header, or at 0 without one.
            y = h;
        }
        double h = 0;
        for (int r = page.row1; r <= page.row2; ++r)
            h += painter.rowHeight(r);
        SheetBand band{page.col1, page.row1, page.col2, page.row2, QPointF(0, y), QRectF(0, y, width, h)};
        painter.paintBand(p, band);

        if (hasFooter(s)) {
            p.setFont(footerFont);
            p.setPen(Qt::black);
            const QRectF foot(0, area.height() - FooterHeight, area.width(), FooterHeight);
            const auto text = [&](const QString &t) {
                return TCell5::FormatFooterText(t, i + 1, int(pages.size()), date);
            };
            p.drawText(foot, Qt::AlignLeft | Qt::AlignBottom, text(s.footerLeft));
            p.drawText(foot, Qt::AlignHCenter | Qt::AlignBottom, text(s.footerCentre));
            p.drawText(foot, Qt::AlignRight | Qt::AlignBottom, text(s.footerRight));
        }
    }
    p.end();
    return int(pages.size());
}

int RunSheetPrint(TCell5 &cell, int, int sheet, bool preview)
{
    const int index = cell.ResolveSheet(sheet);
    if (index < 0)
        return 0;
    cell.EndEdit();
    QPrinter printer(QPrinter::HighResolution);
    SetupPrinter(printer, cell, index);
    if (preview) {
        QPrintPreviewDialog dialog(&printer);
        dialog.setWindowTitle(QStringLiteral("打印预览"));
        // Qt opens the preview at a size where a page is a thumbnail; most of
        // the screen and the page's full width make the text readable.
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            dialog.resize(area.width() * 4 / 5, area.height() * 9 / 10);
            dialog.move(area.center() - dialog.rect().center());
        }
        if (auto *pages = dialog.findChild<QPrintPreviewWidget *>())
            pages->fitToWidth();
        // The preview asks for its pages again when the layout changes, so each request paginates
        // afresh for the printer it passes. Capturing cell by reference holds because exec()
        // returns before the dialog goes away.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                         [&cell, index](QPrinter *target) { RenderSheet(*target, cell, index); });
        dialog.exec();
        // Reports that the preview was shown, whether or not anything was printed from it.
        return 1;
    }
    // An empty function selects the normal dialog. A false result from the replacement ends the
    // call with 0, just as a cancelled dialog does.
    if (dialogOverride()) {
        if (!dialogOverride()(printer))
            return 0;
    } else {
        QPrintDialog dialog(&printer);
        if (dialog.exec() != QDialog::Accepted)
            return 0;
    }
    return RenderSheet(printer, cell, index) > 0 ? 1 : 0;
}

void SetPrintDialogOverride(std::function<bool(QPrinter &)> chooser)
{
    dialogOverride() = std::move(chooser);
}

void InstallPrintHandler()
{
    TCell5::SetPrintHandler([](TCell5 &cell, int mode, int sheet, bool preview) {
        return RunSheetPrint(cell, mode, sheet, preview);
    });
}

} // namespace sheet
