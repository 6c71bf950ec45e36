// Cell formats of TCell5: input modes, fonts, colours and borders.

#include "platform/sheet/TCell5Private.h"

using namespace sheet;
using namespace sheet::detail;

// ---------------------------------------------------------------- format

void TCell5::SetRangeAlign(int col1, int row1, int col2, int row2, int sheet, int align)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    // The memo serves one kind of change, so every edit passed to it has to set the same align
    // value. The corners are expected in order: with col1 above col2 the loops touch no cell, as
    // nothing is swapped here.
    RangeFormatChange memo;
    // Clipping the loop bounds keeps at() inside the sheet. With 10 rows, a row2 of 99 stops at
    // row 9.
    for (int r = std::max(row1, 0); r <= std::min(row2, s->rowCount - 1); ++r)
        for (int c = std::max(col1, 0); c <= std::min(col2, s->colCount - 1); ++c)
            if (s->at(c, r).format->align != align)
                memo.edit(*s, c, r, [align](CellFormat &f) { f.align = align; });
    memo.finish();
    changed(sheet, col1, row1, col2, row2);
}

void TCell5::SetCellFontFormat(int col, int row, int sheet, int fontIndex, int style, int size, int align)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row))
        return;
    const CellFormat &now = *s->at(col, row).format;
    // A cell that already has all four attributes is not edited, though it is still reported as
    // changed below.
    if (now.font != fontIndex || now.fontStyle != style || now.fontSize != size || now.align != align) {
        const Private::FontFormat change{fontIndex, style, size, align};
        // This memo outlives the call, so that a run of calls with the same attributes can share
        // it. It is valid for one combination only: when any of the four values differs from the
        // last call, it has to be emptied first, or results for the earlier combination could be
        // reused.
        if (!(d->lastFontFormat == change)) {
            d->fontFormats.forget();
            d->lastFontFormat = change;
        }
        d->fontFormats.edit(*s, col, row, [&](CellFormat &f) {
            f.font = fontIndex;
            f.fontStyle = style;
            f.fontSize = size;
            f.align = align;
        });
    }
    changed(sheet, col, row, col, row);
}

void TCell5::SetRangeInputMode(int col1, int row1, int col2, int row2, int sheet, int mode)
{
    SheetData *s = sheetPtr(sheet);
    if (!s)
        return;
    // The mode is stored as given, without a range check. InputLocked is the value that
    // CanEditCell, pasting values and ClearRange with skipLocked look for.
    RangeFormatChange memo;
    for (int r = std::max(row1, 0); r <= std::min(row2, s->rowCount - 1); ++r)
        for (int c = std::max(col1, 0); c <= std::min(col2, s->colCount - 1); ++c)
            if (s->at(c, r).format->inputMode != mode)
                memo.edit(*s, c, r, [mode](CellFormat &f) { f.inputMode = mode; });
    memo.finish();
    changed(sheet, col1, row1, col2, row2);
}

void TCell5::setBorderSide(SheetData &s, int col, int row, int side, int style)
{
    // A side set already (the neighbour's shared edge) leaves a shared format shared.
    if (s.at(col, row).format->borders[side] != quint8(style))
        s.editFormat(col, row, [&](CellFormat &f) { f.borders[side] = quint8(style); });
    // The line between two cells is stored in both of them, so the neighbour's matching side has
    // to be written as well. Setting the right side of column 2, row 3 also sets the left side of
    // column 3, row 3; otherwise the two cells would disagree about one line.
    int nc = col, nr = row, opposite = -1;
    switch (side) {
    case SideLeft:
        nc = col - 1, opposite = SideRight;
        break;
    case SideTop:
        nr = row - 1, opposite = SideBottom;
        break;
    case SideRight:
        nc = col + 1, opposite = SideLeft;
        break;
    case SideBottom:
        nr = row + 1, opposite = SideTop;
        break;
    // The diagonals lie inside the cell, so there is no neighbour to update.
    default:
        return;
    }
    // At the edge of the sheet the neighbour does not exist, for example column -1 for the left
    // side of column 0, and validCell filters that out.
    if (s.validCell(nc, nr) && s.at(nc, nr).format->borders[opposite] != quint8(style))
        s.editFormat(nc, nr, [&](CellFormat &f) { f.borders[opposite] = quint8(style); });
}

void TCell5::SetCellBorder(int col, int row, int sheet, int side, int style)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || !s->validCell(col, row) || side < 0 || side >= BorderSideCount || style < 0 || style > 8)
        return;
    setBorderSide(*s, col, row, side, style);
    // Reported one cell wider on each side, because setBorderSide may have changed a neighbour.
    changed(sheet, col - 1, row - 1, col + 1, row + 1);
}

int TCell5::GetCellBorder(int col, int row, int sheet, int side) const
{
    const int i = ResolveSheet(sheet);
    if (i < 0 || !sheets[i]->validCell(col, row) || side < 0 || side >= BorderSideCount)
        return 0;
    return sheets[i]->at(col, row).format->borders[side];
}

void TCell5::DrawRangeBorder(int col1, int row1, int col2, int row2, int kind, int width, int /*color*/,
                             int sheet)
{
    SheetData *s = sheetPtr(sheet);
    if (!s || width < 0 || width > 8 || kind < RangeGrid || kind > RangeBackDiagonal)
        return;
    if (col1 > col2)
        std::swap(col1, col2);
    if (row1 > row2)
        std::swap(row1, row2);
    const int c1 = std::max(col1, 0), c2 = std::min(col2, s->colCount - 1);
    const int r1 = std::max(row1, 0), r2 = std::min(row2, s->rowCount - 1);
    if (kind == RangeGrid) {
        // Every line of the range, each cell's four sides and, round the
        // range, the sides its neighbours share with it.
        const quint8 style = quint8(width);
        // Within the range every cell gets the same four sides, so one memo covers them all. Going
        // through setBorderSide instead would edit each inner line from both of its cells.
        RangeFormatChange grid;
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c) {
                const auto &b = s->at(c, r).format->borders;
                if (b[SideLeft] != style || b[SideTop] != style || b[SideRight] != style ||
                    b[SideBottom] != style)
                    grid.edit(*s, c, r, [style](CellFormat &f) {
                        f.borders[SideLeft] = f.borders[SideTop] = f.borders[SideRight] =
                            f.borders[SideBottom] = style;
                    });
            }
        grid.finish();
        // One memo for each side, since the neighbours left, right, above and below the range each
        // get a different side set, and a memo must not mix changes.
        std::array<FormatChangeMemo, BorderSideCount> sides;
        const auto side = [&](int c, int r, int which) {
            if (s->at(c, r).format->borders[which] != style)
                sides[which].edit(*s, c, r, [&](CellFormat &f) { f.borders[which] = style; });
        };
        // The extra test on the columns matters when the range lies off the sheet. On 10 columns,
        // a range starting at column 12 gives c1 = 12 and c2 = 9, and c1 - 1 = 11 would not be a
        // valid cell.
        for (int r = r1; r <= r2 && c1 <= c2; ++r) {
            if (c1 > 0)
                side(c1 - 1, r, SideRight);
            if (c2 + 1 < s->colCount)
                side(c2 + 1, r, SideLeft);
        }
        for (int c = c1; c <= c2 && r1 <= r2; ++c) {
            if (r1 > 0)
                side(c, r1 - 1, SideBottom);
            if (r2 + 1 < s->rowCount)
                side(c, r2 + 1, SideTop);
        }
        changed(sheet, c1 - 1, r1 - 1, c2 + 1, r2 + 1);
        return;
    }
    for (int r = r1; r <= r2; ++r)
        for (int c = c1; c <= c2; ++c) {
            switch (kind) {
            case RangeGrid:
                for (int side = SideLeft; side <= SideBottom; ++side)
                    setBorderSide(*s, c, r, side, width);
                break;
            case RangeOutline:
                // Compared with the corners asked for, not the clipped ones, so an edge that lies
                // off the sheet is not drawn. Columns 2 to 12 on a sheet of 10 columns get no line
                // at the right of column 9.
                if (c == col1)
                    setBorderSide(*s, c, r, SideLeft, width);
                if (c == col2)
                    setBorderSide(*s, c, r, SideRight, width);
                if (r == row1)
                    setBorderSide(*s, c, r, SideTop, width);
                if (r == row2)
                    setBorderSide(*s, c, r, SideBottom, width);
                break;
            // This kind and the three after it set their side on every cell of the range, not just
            // along its edge as the outline does.
            case RangeLeft:
                setBorderSide(*s, c, r, SideLeft, width);
                break;
            case RangeRight:
                setBorderSide(*s, c, r, SideRight, width);
                break;
            case RangeTop:
                setBorderSide(*s, c, r, SideTop, width);
                break;
            case RangeBottom:
                setBorderSide(*s, c, r, SideBottom, width);
                break;
            case RangeDiagonal:
                setBorderSide(*s, c, r, SideDiagonal, width);
                break;
            case RangeBackDiagonal:
                setBorderSide(*s, c, r, SideBackDiagonal, width);
                break;
            }
        }
    changed(sheet, c1 - 1, r1 - 1, c2 + 1, r2 + 1);
}

void TCell5::ClearRangeBorder(int col1, int row1, int col2, int row2, int kind, int sheet)
{
    // Clearing is drawing with style 0. The colour argument has no effect, as DrawRangeBorder does
    // not use it.
    DrawRangeBorder(col1, row1, col2, row2, kind, 0, -1, sheet);
}

CellFormat TCell5::GetCellFormat(int col, int row, int sheet) const
{
    const int i = ResolveSheet(sheet);
    // A cell that does not exist gives a default format, so callers need no check of their own.
    // The result is a copy; changes to it reach the sheet only through SetCellFormat.
    if (i < 0 || !sheets[i]->validCell(col, row))
        return CellFormat{};
    return *sheets[i]->at(col, row).format;
}

void TCell5::SetCellFormat(int col, int row, int sheet, const CellFormat &format)
{
    SheetData *s = sheetPtr(sheet);
    if (s && s->validCell(col, row)) {
        // Replaces the whole format, borders included, but does not bring the neighbours' shared
        // sides into line as SetCellBorder does.
        s->setFormat(col, row, CellFormat(format));
        changed(sheet, col, row, col, row);
    }
}

int TCell5::FindFontIndex(const QString &faceName, int add)
{
    Shared &g = shared();
    // The lock covers both the search and the append, so two threads asking for the same new name
    // cannot add it twice. Names are only ever appended here, which keeps the indexes already
    // stored in formats valid.
    QMutexLocker lock(&g.mutex);
    const QString name = faceName.trimmed();
    for (int i = 0; i < g.fonts.size(); ++i)
        if (g.fonts[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    if (!add || name.isEmpty())
        return -1;
    g.fonts << name;
    return int(g.fonts.size()) - 1;
}

QString TCell5::GetFontName(int fontIndex)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    // An unknown index falls back to the first font, which requires that the list is never empty.
    return fontIndex >= 0 && fontIndex < g.fonts.size() ? g.fonts[fontIndex] : g.fonts.front();
}

int TCell5::FindColorIndex(int rgb, int add)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    rgb &= 0xFFFFFF;
    // Indexes start at 1: entry 0 is passed over here, and GetColor answers -1 for it.
    for (int i = 1; i < g.palette.size(); ++i)
        if (g.palette[i] == rgb)
            return i;
    if (!add)
        return -1;
    g.palette << rgb;
    return int(g.palette.size()) - 1;
}

int TCell5::GetColor(int colorIndex)
{
    Shared &g = shared();
    QMutexLocker lock(&g.mutex);
    return colorIndex >= 1 && colorIndex < g.palette.size() ? g.palette[colorIndex] : -1;
}
