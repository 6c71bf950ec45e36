/*
 * Paints a rectangular band of one sheet's cells onto a QPainter. paintBand first turns column
 * widths and row heights into edge coordinates and notes which merge covers each cell, then draws
 * in passes: faces with their text, grid lines, and last borders with diagonals. The order
 * matters, because a face fills its whole rectangle and would cover lines already drawn along its
 * edges. Sheet sizes are logical units multiplied by the scale option.
 */
#include "platform/sheet/SheetPaintWidget.h"

#include "platform/sheet/TCell5.h"

#include <QPainter>
#include <QTextOption>
#include <cmath>
#include <vector>

namespace sheet
{

// Red is the highest of the three bytes: 0xFF8000 gives 255, 128, 0. A negative value gives an
// invalid QColor, which paintCellFace tests with isValid() to pick a fallback.
QColor RgbColor(int rgb)
{
    if (rgb < 0)
        return QColor();
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QFont CellFont(int fontIndex, int sizePt, int style, double scale)
{
    QFont font(TCell5::GetFontName(fontIndex));
    // Sizes are points at 96 logical pixels an inch, the unit of widths and heights.
    const double px = (sizePt > 0 ? sizePt : DefaultFontSize) * 96.0 / 72.0 * scale;
    // 9 points at scale 1 are 9 * 96 / 72 = 12 pixels. The floor of 1 is for small scales, as Qt
    // takes only pixel sizes above zero.
    font.setPixelSize(std::max(1, int(std::lround(px))));
    font.setBold(style & FontBold);
    font.setItalic(style & FontItalic);
    font.setUnderline(style & FontUnderline);
    return font;
}

QFont CellFont(const CellFormat &format, double scale)
{
    return CellFont(format.font, format.fontSize, format.fontStyle, scale);
}

namespace
{

// Styles 3 and 4 are solid and wider, 5 to 8 are broken lines of width 1, and other values give a
// thin solid line. Callers skip style 0, which draws nothing. The flat cap ends a line exactly at
// its end points.
QPen borderPen(int style, double scale)
{
    QPen pen(Qt::black);
    pen.setCapStyle(Qt::FlatCap);
    double width = 1;
    switch (style) {
    case 3:
        width = 2;
        break;
    case 4:
        width = 3;
        break;
    case 5:
        pen.setStyle(Qt::DashLine);
        break;
    case 6:
        pen.setStyle(Qt::DotLine);
        break;
    case 7:
        pen.setStyle(Qt::DashDotLine);
        break;
    case 8:
        pen.setStyle(Qt::DashDotDotLine);
        break;
    default:
        break;
    }
    // Keeps borders visible when zoomed out: width 3 at scale 0.25 would be 0.75 and is drawn as
    // 1.
    pen.setWidthF(std::max(1.0, width * scale));
    return pen;
}

} // namespace

SheetPainter::SheetPainter(const TCell5 &cell, int sheet, SheetPaintOptions options)
    : cell(cell), data(cell.Sheet(sheet)), sheetIndex(cell.ResolveSheet(sheet)), opt(options)
{
}

// Columns outside the sheet have width 0, so they take no room in the band. The width list may be
// shorter than the sheet; columns past its end take the default.
int SheetPainter::colWidth(int col) const
{
    if (col < 0 || col >= data.colCount)
        return 0;
    return col < data.colWidths.size() ? data.colWidths[col] : DefaultColWidth;
}

int SheetPainter::rowHeight(int row) const
{
    if (row < 0 || row >= data.rowCount)
        return 0;
    return row < data.rowHeights.size() ? data.rowHeights[row] : DefaultRowHeight;
}

// The left edge of a column, which may lie outside the band; at most one of the loops runs. With
// band.col1 = 5 and col = 3 the second subtracts the widths of columns 3 and 4, which places a
// merge that begins before the band.
double SheetPainter::colOffset(const SheetBand &band, int col) const
{
    double x = band.origin.x();
    for (int c = band.col1; c < col; ++c)
        x += colWidth(c) * opt.scale;
    for (int c = col; c < band.col1; ++c)
        x -= colWidth(c) * opt.scale;
    return x;
}

double SheetPainter::rowOffset(const SheetBand &band, int row) const
{
    double y = band.origin.y();
    for (int r = band.row1; r < row; ++r)
        y += rowHeight(r) * opt.scale;
    for (int r = row; r < band.row1; ++r)
        y -= rowHeight(r) * opt.scale;
    return y;
}

void SheetPainter::paintBand(QPainter &painter, const SheetBand &band) const
{
    if (band.col2 < band.col1 || band.row2 < band.row1 || sheetIndex < 0)
        return;
    const int cols = band.col2 - band.col1 + 1;
    const int rows = band.row2 - band.row1 + 1;

    // One entry more than there are columns or rows: xs[i] is the left edge of the i-th column and
    // xs[i + 1] its right edge, so neighbours share the same coordinate.
    std::vector<double> xs(cols + 1), ys(rows + 1);
    xs[0] = band.origin.x();
    for (int i = 0; i < cols; ++i)
        xs[i + 1] = xs[i] + colWidth(band.col1 + i) * opt.scale;
    ys[0] = band.origin.y();
    for (int i = 0; i < rows; ++i)
        ys[i + 1] = ys[i] + rowHeight(band.row1 + i) * opt.scale;

    // Index of the merge covering each cell of the band; looked up once rather
    // than per cell through the model.
    std::vector<int> mergeOf(size_t(cols) * rows, -1);
    const CellRange bandRange{band.col1, band.row1, band.col2, band.row2};
    for (int m = 0; m < data.merges.size(); ++m) {
        const CellRange &mr = data.merges[m];
        if (!mr.intersects(bandRange))
            continue;
        // Marks only the part of the merge inside the band, which keeps the index within mergeOf.
        for (int r = std::max(mr.row1, band.row1); r <= std::min(mr.row2, band.row2); ++r)
            for (int c = std::max(mr.col1, band.col1); c <= std::min(mr.col2, band.col2); ++c)
                mergeOf[size_t(r - band.row1) * cols + (c - band.col1)] = m;
    }
    // An unmerged cell counts as a range of itself, so the passes below treat both alike.
    auto rangeAt = [&](int c, int r) {
        const int m = mergeOf[size_t(r - band.row1) * cols + (c - band.col1)];
        return m < 0 ? CellRange{c, r, c, r} : data.merges[m];
    };
    // The full rectangle of a range, even where it reaches out of the band: edges inside come from
    // xs and ys, the others are summed up. Because a merge is laid out whole and then clipped, its
    // text stays in place whichever part the band shows.
    auto rectOf = [&](const CellRange &range) {
        const double x1 = range.col1 >= band.col1 ? xs[range.col1 - band.col1] : colOffset(band, range.col1);
        const double y1 = range.row1 >= band.row1 ? ys[range.row1 - band.row1] : rowOffset(band, range.row1);
        const double x2 =
            range.col2 <= band.col2 ? xs[range.col2 + 1 - band.col1] : colOffset(band, range.col2 + 1);
        const double y2 =
            range.row2 <= band.row2 ? ys[range.row2 + 1 - band.row1] : rowOffset(band, range.row2 + 1);
        return QRectF(QPointF(x1, y1), QPointF(x2, y2));
    };

    painter.save();
    painter.setClipRect(band.clip);

    // Faces: a merged range is drawn once, at its first cell inside the band.
    std::vector<QRectF> gridRects;
    for (int r = band.row1; r <= band.row2; ++r) {
        for (int c = band.col1; c <= band.col2; ++c) {
            const CellRange range = rangeAt(c, r);
            // For a merge over columns 2 to 6 and a band starting at column 4, the face is drawn
            // at column 4, yet with the format and text of the merge's first cell.
            if (c != std::max(range.col1, band.col1) || r != std::max(range.row1, band.row1))
                continue;
            const QRectF rect = rectOf(range);
            // Ranges whose columns or rows add up to size 0 draw nothing.
            if (rect.width() <= 0 || rect.height() <= 0 || !rect.intersects(band.clip))
                continue;
            paintCellFace(painter, rect, range.col1, range.row1);
            if (opt.gridLines && !opt.printing)
                gridRects.push_back(rect);
        }
    }
    // Grid lines after the faces, which would otherwise paint over their neighbours' lines.
    painter.setPen(QPen(QColor(0xD0, 0xD7, 0xE5), 0));
    // Right and bottom edges are enough, since the left and top lines come from the neighbours
    // before. The pen width of 0 is cosmetic in Qt: one pixel at any scale.
    for (const QRectF &rect : gridRects) {
        painter.drawLine(rect.topRight(), rect.bottomRight());
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    // Borders after every face, so a neighbour's background never hides a line.
    for (int r = band.row1; r <= band.row2; ++r) {
        for (int c = band.col1; c <= band.col2; ++c) {
            const QRectF rect(QPointF(xs[c - band.col1], ys[r - band.row1]),
                              QPointF(xs[c + 1 - band.col1], ys[r + 1 - band.row1]));
            // Borders go by single cell, not by merged range: each cell along the rim of a merge
            // draws its own stretch in its own format.
            const CellRange range = rangeAt(c, r);
            paintBorders(painter, rect, c, r, range);
            // Diagonals belong to the range as a whole: drawn once, from corner to corner, in the
            // format of its first cell.
            if (c == std::max(range.col1, band.col1) && r == std::max(range.row1, band.row1)) {
                const auto &b = data.at(range.col1, range.row1).format->borders;
                if (b[SideDiagonal] || b[SideBackDiagonal]) {
                    const QRectF whole = rectOf(range);
                    if (b[SideDiagonal]) {
                        painter.setPen(borderPen(b[SideDiagonal], opt.scale));
                        painter.drawLine(whole.bottomLeft(), whole.topRight());
                    }
                    if (b[SideBackDiagonal]) {
                        painter.setPen(borderPen(b[SideBackDiagonal], opt.scale));
                        painter.drawLine(whole.topLeft(), whole.bottomRight());
                    }
                }
            }
        }
    }
    painter.restore();
}

void SheetPainter::paintCellFace(QPainter &painter, const QRectF &rect, int col, int row) const
{
    const SheetCell &sc = data.at(col, row);
    const CellFormat &f = *sc.format;

    QColor back;
    // The cell's own colour comes first (0 means none), then the read-only colour for locked
    // cells, then white. Printing skips the last two, so such cells get no fill.
    if (f.backColor != 0)
        back = RgbColor(TCell5::GetColor(f.backColor));
    if (!back.isValid() && !opt.printing && f.inputMode == InputLocked)
        back = RgbColor(cell.RdonlyCellColor());
    if (!back.isValid() && !opt.printing)
        back = Qt::white;
    if (back.isValid())
        painter.fillRect(rect, back);

    const QString text = cell.GetCellString(col, row, sheetIndex);
    if (text.isEmpty())
        return;
    const bool isNumber = sc.kind == ValueKind::Number;
    int rgb = cell.StrCellColor();
    // A formula takes its own ink even when its result is a number.
    if (sc.formula)
        rgb = cell.FormulaCellColor();
    else if (isNumber)
        rgb = cell.NumCellColor();
    QColor ink = RgbColor(rgb);
    painter.setPen(ink.isValid() ? ink : QColor(Qt::black));
    painter.setFont(CellFont(f, opt.scale));

    Qt::Alignment align;
    // The first flag found wins, left before right before centre. Without any, numbers go right
    // and the rest left; vertically the default is the middle.
    if (f.align & AlignLeft)
        align |= Qt::AlignLeft;
    else if (f.align & AlignRight)
        align |= Qt::AlignRight;
    else if (f.align & AlignHCenter)
        align |= Qt::AlignHCenter;
    else
        align |= isNumber ? Qt::AlignRight : Qt::AlignLeft;
    if (f.align & AlignTop)
        align |= Qt::AlignTop;
    else if (f.align & AlignBottom)
        align |= Qt::AlignBottom;
    else
        align |= Qt::AlignVCenter;

    const double pad = 2 * opt.scale;
    const QRectF inner = rect.adjusted(pad, 0, -pad, 0);
    painter.save();
    // IntersectClip narrows the band's clip, where a plain setClipRect would replace it and let
    // text spill out of the band. The save and restore around it limit this to one cell.
    painter.setClipRect(rect, Qt::IntersectClip);
    QTextOption option(align);
    option.setWrapMode(f.textStyle == TextWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                               : QTextOption::NoWrap);
    painter.drawText(inner, text, option);
    painter.restore();
}

// For an unmerged cell, merge is the cell itself and all four sides can be drawn. In a merge of
// columns 2 to 4 and rows 2 to 3, the cell at column 2, row 3 draws only its left and bottom
// sides.
void SheetPainter::paintBorders(QPainter &painter, const QRectF &rect, int col, int row,
                                const CellRange &merge) const
{
    const auto &b = data.at(col, row).format->borders;
    // Sides inside a merged range are not drawn: the range shows as one cell.
    if (b[SideLeft] && col == merge.col1) {
        painter.setPen(borderPen(b[SideLeft], opt.scale));
        painter.drawLine(rect.topLeft(), rect.bottomLeft());
    }
    if (b[SideTop] && row == merge.row1) {
        painter.setPen(borderPen(b[SideTop], opt.scale));
        painter.drawLine(rect.topLeft(), rect.topRight());
    }
    if (b[SideRight] && col == merge.col2) {
        painter.setPen(borderPen(b[SideRight], opt.scale));
        painter.drawLine(rect.topRight(), rect.bottomRight());
    }
    if (b[SideBottom] && row == merge.row2) {
        painter.setPen(borderPen(b[SideBottom], opt.scale));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    }
}

} // namespace sheet
