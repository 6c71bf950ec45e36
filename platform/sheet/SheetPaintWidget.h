#pragma once

#include "platform/sheet/SheetTypes.h"

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

class QPainter;
class TCell5;

// Cell drawing shared by the sheet view and the printout, so that paper shows
// what the screen shows. It draws with QtGui, which only the windows library
// links; hence the file name.
namespace sheet
{

// A block of consecutive rows and columns drawn with (col1, row1) at origin,
// clipped to clip. Merged ranges that reach outside the block are drawn whole
// and clipped, so a merge split by a frozen pane or a page break still shows
// the right part of its text.
struct SheetBand {
    int col1 = 1, row1 = 1, col2 = 0, row2 = 0; // inclusive; empty when col2 < col1
    QPointF origin;
    QRectF clip;
};

struct SheetPaintOptions {
    double scale = 1.0;    // logical pixels to painter units (zoom)
    bool printing = false; // paper: no read-only tint, no grid lines
    bool gridLines = true;
};

class SheetPainter
{
public:
    SheetPainter(const TCell5 &cell, int sheet, SheetPaintOptions options);

    void paintBand(QPainter &painter, const SheetBand &band) const;

    // Width of a column / height of a row in logical pixels (0 outside the sheet).
    int colWidth(int col) const;
    int rowHeight(int row) const;

private:
    double colOffset(const SheetBand &band, int col) const; // x of the column's left edge
    double rowOffset(const SheetBand &band, int row) const;
    void paintCellFace(QPainter &painter, const QRectF &rect, int col, int row) const;
    void paintBorders(QPainter &painter, const QRectF &rect, int col, int row, const CellRange &merge) const;

    const TCell5 &cell;
    const SheetData &data;
    int sheetIndex;
    SheetPaintOptions opt;
};

// The font of a cell format at a scale (pixel sizes, 96 logical pixels an inch).
QFont CellFont(const CellFormat &format, double scale);
QFont CellFont(int fontIndex, int sizePt, int style, double scale);
// 0xRRGGBB, or an invalid colour for -1.
QColor RgbColor(int rgb);

} // namespace sheet
