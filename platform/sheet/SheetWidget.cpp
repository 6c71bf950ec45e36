/*
 * Shows a TCell5 workbook as a scrolling grid with sheet tabs, a cell editor and a find dialog.
 * Mouse and keyboard input reaches SheetGrid, which turns pixels into cells through two Axis
 * tables built from sizes, zoom and scroll position, then calls the model. The model's signals,
 * connected in attach(), bring changes back as repaints, scroll range updates and rebuilt tabs.
 * Row 0 and column 0 are headers, so ordinary cells start at 1. An edit runs from openEditor
 * through commitEditor or dropEditor, and the On... callbacks of SheetWidget can refuse or
 * redirect steps on the way.
 */
#include "platform/sheet/SheetWidget.h"

#include "platform/Messages.h"
#include "platform/sheet/SheetFormula.h"
#include "platform/sheet/SheetPaintWidget.h"
#include "platform/sheet/SheetPrintWidget.h"
#include "platform/sheet/SheetXlsx.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QVBoxLayout>
#include <vector>

using namespace sheet;

namespace
{

// Pixels either side of a header boundary that grab it for sizing.
constexpr int SizeGrip = 3;

// None has a meaning of its own: commitEditor(Move::None) closes the editor and leaves the current
// cell where it is.
enum class Move { None, Down, Up, Right, Left };

// Direction of the move after Enter, by CurCellMoveDir.
Move enterMove(int dir)
{
    // Values outside 1 to 4, 0 included, mean Down. A setting of 4 maps to None, so Enter then
    // finishes an edit without leaving the cell.
    switch (dir) {
    case 1:
        return Move::Up;
    case 2:
        return Move::Right;
    case 3:
        return Move::Left;
    case 4:
        return Move::None;
    default:
        return Move::Down;
    }
}

// One direction of the visible layout: the rows (or columns) on screen in
// display order, frozen ones first, with their position and size.
struct Axis {
    // Size of row 0 or column 0 in viewport pixels, zoom included. The first visible entry starts
    // at this offset, and a value of 0 means there is no header to draw.
    double header = 0;
    std::vector<int> index;
    // Parallel to index: pos[k] and size[k] are the viewport pixels of row or column index[k]. An
    // entry's place in these vectors is not its row number once the sheet is scrolled.
    std::vector<double> pos, size;
    int frozen = 0; // leading entries that do not scroll

    // Returns 0 in the header, the row or column under p, or -1 beyond the last visible entry. The
    // intervals are half open: with a header of 20 and rows 20 high, p = 39 gives row 1 and p = 40
    // gives row 2. An entry of size 0 cannot be hit.
    int hit(double p) const
    {
        if (p < header)
            return 0;
        for (size_t i = 0; i < index.size(); ++i)
            if (p >= pos[i] && p < pos[i] + size[i])
                return index[i];
        return -1;
    }
    // Position of row or column i in the vectors, or -1 when it is not on screen. Callers must
    // check for -1 before indexing pos and size.
    int find(int i) const
    {
        for (size_t k = 0; k < index.size(); ++k)
            if (index[k] == i)
                return int(k);
        return -1;
    }
};

} // namespace

// The scrolling cell area of SheetWidget: painting, mouse, keys and the editor.
class SheetGrid : public QAbstractScrollArea
{
public:
    explicit SheetGrid(SheetWidget *owner) : QAbstractScrollArea(owner), w(owner)
    {
        setFocusPolicy(Qt::StrongFocus);
        // Moves without a pressed button are needed too: mouseMoveEvent changes the cursor when
        // the pointer hovers over a header edge.
        viewport()->setMouseTracking(true);
        // Qt no longer clears the viewport before painting, which avoids flicker but obliges
        // paintEvent to fill the whole area itself.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        verticalScrollBar()->setSingleStep(1);
        horizontalScrollBar()->setSingleStep(1);
    }

    // Looks the model up through the owner at each call, so the grid holds no second pointer that
    // would have to be kept in step.
    TCell5 &m() const { return *w->model; }
    const SheetData &data() const { return m().Sheet(-1); }
    double zoom() const
    {
        // A scale at or near zero would give cells no size and make the divisions in
        // updateScrollBars and mouseMoveEvent blow up, so it counts as 1.
        const double z = m().GetScreenScale(-1);
        return z > 0.01 ? z : 1.0;
    }

    // Number of leading rows that stay in place, counted from row 1 and without the header. The
    // result is capped at the last row: with first 1, last 5 and rowCount 4 it is 3. A last row
    // below 1 or below the first one means nothing is frozen.
    int frozenRows() const
    {
        const SheetData &s = data();
        return s.freezeRowLast >= std::max(1, s.freezeRowFirst) ? std::min(s.freezeRowLast, s.rowCount - 1)
                                                                : 0;
    }
    int frozenCols() const
    {
        const SheetData &s = data();
        return s.freezeColLast >= std::max(1, s.freezeColFirst) ? std::min(s.freezeColLast, s.colCount - 1)
                                                                : 0;
    }

    // The bars count rows and columns, not pixels: value v puts row frozenRows() + 1 + v first
    // below the frozen ones. With rowCount 101 and 2 frozen rows, 98 rows scroll and the range is
    // 0 to 97, so at the end row 100, the last one, is on top. Must run again whenever counts,
    // freezing, zoom or viewport size change.
    void updateScrollBars()
    {
        const SheetData &s = data();
        const int rowsAfter = std::max(0, s.rowCount - 1 - frozenRows());
        const int colsAfter = std::max(0, s.colCount - 1 - frozenCols());
        verticalScrollBar()->setRange(0, std::max(0, rowsAfter - 1));
        horizontalScrollBar()->setRange(0, std::max(0, colsAfter - 1));
        // An estimate from the default row height, not from the rows really on screen. The lower
        // bound of 1 keeps Page Down moving even in a very small viewport.
        verticalScrollBar()->setPageStep(
            std::max(1, int(viewport()->height() / (DefaultRowHeight * zoom()))));
        horizontalScrollBar()->setPageStep(
            std::max(1, int(viewport()->width() / (DefaultColWidth * zoom()))));
    }

    // Builds the rows on screen from scratch: the header height first, then the frozen rows, then
    // the rows from the scroll position on. Nothing is cached, so the result fits the sheet as it
    // is now and is stale after a scroll or a size change.
    Axis rowAxis() const
    {
        const SheetData &s = data();
        const double z = zoom();
        Axis a;
        auto height = [&](int r) {
            // Row heights may be stored for just the first rows; a row past the end of the list
            // has the default height.
            return (r < s.rowHeights.size() ? s.rowHeights[r] : DefaultRowHeight) * z;
        };
        a.header = s.rowCount > 0 ? height(0) : 0;
        double y = a.header;
        const double limit = viewport()->height();
        const int frozen = frozenRows();
        // Stops at the first row that would start below the viewport, so a row cut by the lower
        // edge is still included, while a long sheet costs no more than the part on screen.
        for (int r = 1; r <= frozen && y < limit; ++r) {
            a.index.push_back(r);
            a.pos.push_back(y);
            a.size.push_back(height(r));
            y += height(r);
        }
        // Taken from what was really added, since a low viewport can end the loop before the last
        // frozen row.
        a.frozen = int(a.index.size());
        for (int r = frozen + 1 + verticalScrollBar()->value(); r < s.rowCount && y < limit; ++r) {
            a.index.push_back(r);
            a.pos.push_back(y);
            a.size.push_back(height(r));
            y += height(r);
        }
        return a;
    }

    // The same walk as rowAxis, with widths and the horizontal bar.
    Axis colAxis() const
    {
        const SheetData &s = data();
        const double z = zoom();
        Axis a;
        auto width = [&](int c) { return (c < s.colWidths.size() ? s.colWidths[c] : DefaultColWidth) * z; };
        a.header = s.colCount > 0 ? width(0) : 0;
        double x = a.header;
        const double limit = viewport()->width();
        const int frozen = frozenCols();
        for (int c = 1; c <= frozen && x < limit; ++c) {
            a.index.push_back(c);
            a.pos.push_back(x);
            a.size.push_back(width(c));
            x += width(c);
        }
        a.frozen = int(a.index.size());
        for (int c = frozen + 1 + horizontalScrollBar()->value(); c < s.colCount && x < limit; ++c) {
            a.index.push_back(c);
            a.pos.push_back(x);
            a.size.push_back(width(c));
            x += width(c);
        }
        return a;
    }

    // Viewport rectangle of a cell, or of the whole merged range it belongs to, limited to the
    // part on screen. If columns 2 to 4 are merged and column 2 is scrolled away, the result spans
    // columns 3 and 4. It is empty when no row or no column of the range is visible, so callers
    // test isEmpty().
    QRect rectOf(int col, int row) const
    {
        const Axis rows = rowAxis(), cols = colAxis();
        const CellRange range = m().GetMergeRange(col, row, -1);
        // Start values beyond any real edge: the first visible row or column replaces them, and an
        // x2 or y2 still at -1 afterwards shows that none was found.
        double x1 = 1e9, y1 = 1e9, x2 = -1, y2 = -1;
        for (int c = range.col1; c <= range.col2; ++c) {
            const int k = cols.find(c);
            if (k >= 0) {
                x1 = std::min(x1, cols.pos[k]);
                x2 = std::max(x2, cols.pos[k] + cols.size[k]);
            }
        }
        for (int r = range.row1; r <= range.row2; ++r) {
            const int k = rows.find(r);
            if (k >= 0) {
                y1 = std::min(y1, rows.pos[k]);
                y2 = std::max(y2, rows.pos[k] + rows.size[k]);
            }
        }
        if (x2 < 0 || y2 < 0)
            return QRect();
        return QRectF(QPointF(x1, y1), QPointF(x2, y2)).toAlignedRect();
    }

    // ---- painting ----

    // One repaint of the whole viewport, asked for once however many cells
    // change before it comes: a save or a fill sets thousands of cells, and
    // asking the window system each time cost more than the painting.
    void requestRepaint()
    {
        if (repaintPending)
            return;
        // A hidden viewport drops the request; it is painted whole when shown.
        if (!viewport()->isVisible())
            return;
        repaintPending = true;
        viewport()->update();
    }
    bool repaintPending = false;

    void paintEvent(QPaintEvent *) override
    {
        // Cleared before the drawing starts, so a change that arrives from here on can ask for
        // another repaint instead of being lost.
        repaintPending = false;
        QPainter p(viewport());
        // Beyond the last row and column lies the empty page, as in any
        // spreadsheet. The window colour is no use here: a form with a tiled
        // background picture has a brush without a colour (black).
        p.fillRect(viewport()->rect(), palette().brush(QPalette::Base));
        const SheetData &s = data();
        if (s.rowCount <= 0 || s.colCount <= 0)
            return;
        const Axis rows = rowAxis(), cols = colAxis();
        SheetPaintOptions opt;
        // The painter gets the same scale the axes used; with a different one the cells would not
        // line up with headers and selection.
        opt.scale = zoom();
        opt.gridLines = s.gridLines;
        SheetPainter painter(m(), -1, opt);

        // Up to four blocks: frozen rows/cols and the scrolled rest.
        auto spans = [](const Axis &a) {
            // The frozen part and the scrolled part are separate spans because their row numbers
            // need not follow on from each other. Two frozen rows with the sheet scrolled to row
            // 50 give [0, 2) for rows 1 and 2 and [2, n) for rows 50 onwards. An empty part yields
            // no span, so index[begin] and index[end - 1] below are valid.
            std::vector<std::pair<int, int>> out; // [begin, end) into the axis
            if (a.frozen > 0)
                out.push_back({0, a.frozen});
            if (int(a.index.size()) > a.frozen)
                out.push_back({a.frozen, int(a.index.size())});
            return out;
        };
        for (auto [rb, re] : spans(rows)) {
            for (auto [cb, ce] : spans(cols)) {
                SheetBand band;
                band.row1 = rows.index[rb];
                band.row2 = rows.index[re - 1];
                band.col1 = cols.index[cb];
                band.col2 = cols.index[ce - 1];
                band.origin = QPointF(cols.pos[cb], rows.pos[rb]);
                // Reaches from the first entry's near edge to the last entry's far edge, so
                // neighbouring blocks meet without overlapping.
                band.clip = QRectF(
                    QPointF(cols.pos[cb], rows.pos[rb]),
                    QPointF(cols.pos[ce - 1] + cols.size[ce - 1], rows.pos[re - 1] + rows.size[re - 1]));
                painter.paintBand(p, band);
            }
        }
        // Drawn after the cells so that the tint and the frame lie on top of them; the headers
        // come last and cover whatever reaches into their strip.
        paintSelection(p, rows, cols);
        paintHeaders(p, rows, cols);
    }

    // Tints the selected cells on screen one by one, then frames the current one. The tint is
    // translucent, so cell contents stay readable.
    void paintSelection(QPainter &p, const Axis &rows, const Axis &cols)
    {
        const SheetData &s = data();
        const CellRange sel = s.selection;
        const QColor tint(0, 120, 215, 40);
        for (size_t i = 0; i < rows.index.size(); ++i) {
            for (size_t k = 0; k < cols.index.size(); ++k) {
                const int r = rows.index[i], c = cols.index[k];
                // The current cell keeps its own colour inside a selection, and so do the cells
                // merged with it, as the test compares merged ranges rather than single cells.
                if (!sel.contains(c, r) || m().GetMergeRange(c, r, -1).contains(s.currentCol, s.currentRow))
                    continue;
                p.fillRect(QRectF(cols.pos[k], rows.pos[i], cols.size[k], rows.size[i]), tint);
            }
        }
        const QRect current = rectOf(s.currentCol, s.currentRow);
        if (!current.isEmpty()) {
            p.setPen(QPen(QColor(0, 90, 200), 2));
            p.setBrush(Qt::NoBrush);
            // The pen is 2 wide and centred on the line it draws; moving the rectangle in by 1
            // keeps the frame inside the cell.
            p.drawRect(current.adjusted(1, 1, -1, -1));
        }
    }

    // Draws the column names, the row labels and the corner over the cells. Headers of rows and
    // columns that the selection touches are highlighted. A header of size 0 is skipped, which is
    // how a sheet hides its row or column headings.
    void paintHeaders(QPainter &p, const Axis &rows, const Axis &cols)
    {
        const SheetData &s = data();
        const QColor face(0xEE, 0xEE, 0xEE), line(0xB0, 0xB0, 0xB0), active(0xC8, 0xDC, 0xF0);
        QFont font = CellFont(0, 9, 0, zoom());
        p.setFont(font);
        if (rows.header > 0) {
            for (size_t k = 0; k < cols.index.size(); ++k) {
                const QRectF r(cols.pos[k], 0, cols.size[k], rows.header);
                const int c = cols.index[k];
                p.fillRect(r, c >= s.selection.col1 && c <= s.selection.col2 ? active : face);
                p.setPen(line);
                p.drawRect(r);
                p.setPen(Qt::black);
                p.drawText(r, Qt::AlignCenter, ColumnName(c));
            }
        }
        if (cols.header > 0) {
            for (size_t i = 0; i < rows.index.size(); ++i) {
                const QRectF r(0, rows.pos[i], cols.header, rows.size[i]);
                const int row = rows.index[i];
                p.fillRect(r, row >= s.selection.row1 && row <= s.selection.row2 ? active : face);
                p.setPen(line);
                p.drawRect(r);
                // Column 0 holds the area labels of a report; plain rows show their number.
                const SheetCell &label = s.at(0, row);
                QString text = m().GetCellString(0, row, -1);
                // A label from the sheet uses that cell's own font. The font is chosen anew in
                // each turn, because the previous row may have left its own one in the painter.
                p.setFont(text.isEmpty() ? font : CellFont(*label.format, zoom()));
                if (text.isEmpty())
                    text = QString::number(row);
                p.setPen(Qt::black);
                p.drawText(r, Qt::AlignCenter, text);
            }
            p.setFont(font);
        }
        if (rows.header > 0 && cols.header > 0) {
            p.fillRect(QRectF(0, 0, cols.header, rows.header), face);
            p.setPen(line);
            p.drawRect(QRectF(0, 0, cols.header, rows.header));
        }
    }

    // ---- current cell and selection ----

    void moveTo(int col, int row, bool extend)
    {
        const SheetData &s = data();
        // Counts include the header, so below 2 there is no ordinary cell to go to, and the clamps
        // below would have a lower bound above their upper one.
        if (s.colCount < 2 || s.rowCount < 2)
            return;
        col = std::clamp(col, 1, s.colCount - 1);
        row = std::clamp(row, 1, s.rowCount - 1);
        if (extend) {
            // The anchor may lie on either side of the target: anchor (3, 5) and target (1, 7)
            // give columns 1 to 3 and rows 5 to 7. SetCurrentCell is not called on this path.
            CellRange sel{std::min(anchorCol, col), std::min(anchorRow, row), std::max(anchorCol, col),
                          std::max(anchorRow, row)};
            // A selection that cuts a merged range takes the whole range.
            for (const CellRange &mr : s.merges) {
                if (mr.intersects(sel)) {
                    sel.col1 = std::min(sel.col1, mr.col1);
                    sel.row1 = std::min(sel.row1, mr.row1);
                    sel.col2 = std::max(sel.col2, mr.col2);
                    sel.row2 = std::max(sel.row2, mr.row2);
                }
            }
            m().SelectRange(sel.col1, sel.row1, sel.col2, sel.row2);
            ensureVisible(col, row);
        } else {
            // A merged range is entered as a whole: its top left cell becomes both current cell
            // and anchor, whichever of its cells was aimed at.
            const CellRange range = m().GetMergeRange(col, row, -1);
            anchorCol = range.col1;
            anchorRow = range.row1;
            m().SetCurrentCell(range.col1, range.row1);
            if (!range.isSingleCell())
                m().SelectRange(range.col1, range.row1, range.col2, range.row2);
            ensureVisible(range.col1, range.row1);
        }
        viewport()->update();
        // Reports the position as the model now holds it, since clamping and merging can have
        // changed the one asked for.
        if (w->OnSelChanged)
            w->OnSelChanged(m().GetCurrentCol(), m().GetCurrentRow());
    }

    // Moves by one cell for arrows, Tab and Enter. When extending it starts from the corner that
    // moved last and not from the current cell, so repeated Shift+Down keeps growing the
    // selection.
    void step(Move move, bool extend)
    {
        const SheetData &s = data();
        int col = extend ? lastExtendCol : s.currentCol;
        int row = extend ? lastExtendRow : s.currentRow;
        // Leaves a merged range by its edge: in a range over rows 3 to 5, Down goes to row 6 and
        // Up to row 2. Adding 1 to the row itself would land in the same range again and the
        // cursor would stick.
        const CellRange range = m().GetMergeRange(col, row, -1);
        switch (move) {
        case Move::Down:
            row = range.row2 + 1;
            break;
        case Move::Up:
            row = range.row1 - 1;
            break;
        case Move::Right:
            col = range.col2 + 1;
            break;
        case Move::Left:
            col = range.col1 - 1;
            break;
        case Move::None:
            return;
        }
        // Clamped before the corner is remembered, so holding an arrow at the border does not run
        // up a distance that has to be undone later. The inner max keeps the bounds in order on a
        // sheet without ordinary cells.
        col = std::clamp(col, 1, std::max(1, s.colCount - 1));
        row = std::clamp(row, 1, std::max(1, s.rowCount - 1));
        if (!extend) {
            anchorCol = col;
            anchorRow = row;
        }
        lastExtendCol = col;
        lastExtendRow = row;
        moveTo(col, row, extend);
    }

    // Scrolls as little as needed to show the cell, treating rows and columns alike but
    // separately. Frozen ones are on screen regardless of the bars and are skipped.
    void ensureVisible(int col, int row)
    {
        const SheetData &s = data();
        const double z = zoom();
        const int fr = frozenRows(), fc = frozenCols();
        if (row > fr) {
            QScrollBar *bar = verticalScrollBar();
            int first = fr + 1 + bar->value();
            if (row < first) {
                // A row above the first scrolled one becomes the first: with 2 frozen rows, row 10
                // needs the value 7, because 2 + 1 + 7 = 10.
                bar->setValue(row - fr - 1);
            } else {
                // Height left for scrolling rows once the header and the frozen rows have taken
                // their share.
                double avail =
                    viewport()->height() - (s.rowCount > 0 ? s.rowHeights.value(0, DefaultRowHeight) * z : 0);
                for (int r = 1; r <= fr; ++r)
                    avail -= s.rowHeights.value(r, DefaultRowHeight) * z;
                double used = 0;
                for (int r = first; r <= row; ++r)
                    used += s.rowHeights.value(r, DefaultRowHeight) * z;
                // Drops rows from the top until the target fits. With 100 pixels free, rows 20
                // high and row 1 on top, row 7 needs 140; dropping rows 1 and 2 leaves 100, so row
                // 3 comes first. Stopping at the row itself puts one taller than the free space at
                // the top. If nothing is dropped the bar keeps its value.
                while (used > avail && first < row) {
                    used -= s.rowHeights.value(first, DefaultRowHeight) * z;
                    ++first;
                }
                bar->setValue(first - fr - 1);
            }
        }
        if (col > fc) {
            QScrollBar *bar = horizontalScrollBar();
            int first = fc + 1 + bar->value();
            if (col < first) {
                bar->setValue(col - fc - 1);
            } else {
                double avail =
                    viewport()->width() - (s.colCount > 0 ? s.colWidths.value(0, DefaultColWidth) * z : 0);
                for (int c = 1; c <= fc; ++c)
                    avail -= s.colWidths.value(c, DefaultColWidth) * z;
                double used = 0;
                for (int c = first; c <= col; ++c)
                    used += s.colWidths.value(c, DefaultColWidth) * z;
                while (used > avail && first < col) {
                    used -= s.colWidths.value(first, DefaultColWidth) * z;
                    ++first;
                }
                bar->setValue(first - fc - 1);
            }
        }
    }

    // ---- editor ----

    QString editorText() const
    {
        // The editor is one of two widget types, a line or a choice list, as openEditor decided;
        // with no editor open the text is empty.
        if (auto *line = qobject_cast<QLineEdit *>(editorWidget.data()))
            return line->text();
        if (auto *combo = qobject_cast<QComboBox *>(editorWidget.data()))
            return combo->currentText();
        return QString();
    }

    // Opens the editor on (col, row) with text; startText is what the cell
    // showed, so that closing without a change leaves the value untouched.
    void openEditor(int col, int row, const QString &text, const QString &startText)
    {
        // One editor at a time: an open one has to be committed or dropped first, otherwise this
        // call does nothing.
        if (editorWidget || !m().CanEditCell(col, row, -1))
            return;
        // Scrolling comes before rectOf below, because the rectangle depends on the scroll
        // position.
        ensureVisible(col, row);
        editCol = col;
        editRow = row;
        // The sheet is remembered with the cell, so that commitEditor stores to the sheet the edit
        // began on even if another has become current.
        editSheet = m().GetCurrentSheet();
        originalText = startText;
        const QStringList choices = m().GetCellChoiceItems(col, row, -1);
        const QFont font = CellFont(m().GetCellFormat(col, row, -1), zoom());
        QWidget *editor = nullptr;
        // A cell that offers choices gets a list to pick from, and free text is not possible
        // there.
        if (!choices.isEmpty()) {
            auto *combo = new QComboBox(viewport());
            combo->addItems(choices);
            const int at = combo->findText(text);
            combo->setCurrentIndex(at >= 0 ? at : 0);
            editor = combo;
        } else {
            auto *line = new QLineEdit(viewport());
            line->setFrame(false);
            line->setText(text);
            line->setCursorPosition(int(text.size()));
            editor = line;
        }
        editor->setObjectName(QStringLiteral("SheetCellEditor"));
        editor->setFont(font);
        // The filter sees keys before the editor does, which lets Enter, Tab and Escape end the
        // edit.
        editor->installEventFilter(this);
        // The editor is set one pixel inside the cell so that the frame of the current cell stays
        // visible. The default size covers the case where the cell has no visible area.
        QRect r = rectOf(col, row);
        if (r.isEmpty())
            r = QRect(0, 0, DefaultColWidth, DefaultRowHeight);
        editor->setGeometry(r.adjusted(1, 1, -1, -1));
        editorWidget = editor;
        editor->show();
        editor->setFocus(Qt::OtherFocusReason);
    }

    // Edits the current cell with its present content. A formula is shown in place of its result,
    // with a leading equals sign added if missing, so A1+B1 appears as =A1+B1; with
    // ProtectFormula() set, the displayed text is used instead. Passing the text twice marks it as
    // unchanged.
    void startEditCurrent()
    {
        if (editorWidget)
            return;
        const int col = m().GetCurrentCol(), row = m().GetCurrentRow();
        QString text = m().GetCellString(col, row, -1);
        if (m().HasCellFormula(col, row, -1) && !m().ProtectFormula()) {
            text = m().GetCellFormula(col, row, -1);
            if (!text.startsWith(QLatin1Char('=')))
                text.prepend(QLatin1Char('='));
        }
        openEditor(col, row, text, text);
    }

    // Closes the editor without storing anything and returns the focus to the grid. Calling it
    // with no editor open is harmless.
    void dropEditor()
    {
        if (!editorWidget)
            return;
        QWidget *editor = editorWidget;
        // Forgotten before it is hidden: hiding takes the focus away, and with the pointer and the
        // filter still in place that would count as the end of an edit and start a commit.
        editorWidget = nullptr;
        editor->removeEventFilter(this);
        editor->hide();
        // The call may come from the editor's own key event, so the widget has to outlive the
        // current event and cannot be deleted directly.
        editor->deleteLater();
        setFocus(Qt::OtherFocusReason);
    }

    // Closes the editor and stores its text. Returns false when OnEditFinish
    // refused: the editor is then open again on the same cell.
    bool commitEditor(Move move)
    {
        // The callbacks below can lead back here, for instance by moving the focus or calling
        // EndEdit; committing stops a second run. With no editor open the answer is true, as
        // nothing stands in the way of the caller.
        if (!editorWidget || committing)
            return !editorWidget;
        committing = true;
        // Text and position are copied before dropEditor, since the widget is gone afterwards and
        // a callback may change the edit fields.
        QString text = editorText();
        const int col = editCol, row = editRow, sheetIndex = editSheet;
        const QString before = originalText;
        dropEditor();

        bool stored = false;
        // Changed text with a leading equals sign is tried as a formula first. If
        // OnAllowInputFormula refuses it or the model does not accept it, stored stays false and
        // the text goes the way of ordinary input. A stored formula is not passed to OnEditFinish.
        if (text.startsWith(QLatin1Char('=')) && text != before) {
            int approve = 1;
            if (w->OnAllowInputFormula)
                w->OnAllowInputFormula(col, row, approve);
            if (approve) {
                m().RecordUndoStep();
                stored = m().SetCellFormula(col, row, sheetIndex, text);
            }
        }
        if (!stored) {
            int approve = 1;
            if (w->OnEditFinish)
                w->OnEditFinish(text, approve);
            if (!approve) {
                // Released before reopening so that the new editor can be committed in its turn.
                // It gets the refused text to correct, but keeps the first original, so a return
                // to the old content still counts as no change. On another sheet nothing is
                // reopened, as openEditor works on the current one.
                committing = false;
                if (m().GetCurrentSheet() == sheetIndex)
                    openEditor(col, row, text, before);
                return false;
            }
            // Opening and closing a cell without a change writes nothing and leaves no undo step
            // behind.
            if (text != before) {
                m().RecordUndoStep();
                m().SetCellInput(col, row, sheetIndex, text);
            }
        }
        committing = false;
        viewport()->update();
        // The move comes last, after the value is stored, and starts from the current cell.
        if (move != Move::None)
            step(move, false);
        return true;
    }

    void cancelEditor() { dropEditor(); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // With no editor open the pointer is null and matches no object, so late events of a
        // dropped editor go to the base class.
        if (watched != editorWidget)
            return QAbstractScrollArea::eventFilter(watched, event);
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            const bool isLine = qobject_cast<QLineEdit *>(editorWidget.data()) != nullptr;
            switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                commitEditor(enterMove(m().CurCellMoveDir()));
                return true;
            case Qt::Key_Tab:
                commitEditor(Move::Right);
                return true;
            case Qt::Key_Backtab:
                commitEditor(Move::Left);
                return true;
            case Qt::Key_Escape:
                cancelEditor();
                return true;
            case Qt::Key_Up:
                // In a line edit Up and Down have no use and leave the cell; a choice list needs
                // them to walk through its items.
                if (isLine) {
                    commitEditor(Move::Up);
                    return true;
                }
                break;
            case Qt::Key_Down:
                if (isLine) {
                    commitEditor(Move::Down);
                    return true;
                }
                break;
            default:
                break;
            }
        } else if (event->type() == QEvent::FocusOut) {
            auto *focus = static_cast<QFocusEvent *>(event);
            // Leaving for another window or the drop-down list is not the end of the edit.
            if (focus->reason() != Qt::ActiveWindowFocusReason && focus->reason() != Qt::PopupFocusReason &&
                !committing)
                QMetaObject::invokeMethod(
                    this, [this] { commitEditor(Move::None); }, Qt::QueuedConnection);
        }
        return QAbstractScrollArea::eventFilter(watched, event);
    }

    // ---- keys ----

    bool sheetEditable() const { return !m().WorkbookReadonly() && m().GetSheetEditMode(-1) == 1; }

    // Handles a key in stages: the OnKeyDown handler, the Ctrl commands, the movement and editing
    // keys, and finally printable text, which opens the editor.
    void keyPressEvent(QKeyEvent *e) override
    {
        int key = e->key();
        const Qt::KeyboardModifiers mods = e->modifiers();
        if (w->OnKeyDown) {
            // The key is looked at again after the handler: 0 means it is used up, and another
            // value is handled as if that key had been pressed.
            w->OnKeyDown(key, mods);
            if (key == 0)
                return;
        }
        const bool ctrl = mods & Qt::ControlModifier;
        const bool shift = mods & Qt::ShiftModifier;
        const SheetData &s = data();
        const CellRange sel = s.selection;
        if (ctrl) {
            switch (key) {
            case Qt::Key_C:
                m().CopyRange(sel.col1, sel.row1, sel.col2, sel.row2);
                return;
            case Qt::Key_X:
                // On a sheet that cannot be edited the key is still consumed, without effect.
                // Where a change is made, the undo step is recorded first, while the old contents
                // are in place.
                if (sheetEditable()) {
                    m().RecordUndoStep();
                    m().CutRange(sel.col1, sel.row1, sel.col2, sel.row2);
                }
                return;
            case Qt::Key_V:
                if (sheetEditable()) {
                    m().RecordUndoStep();
                    m().PasteAt(s.currentCol, s.currentRow, 0, 1, 1);
                }
                return;
            case Qt::Key_Z:
                if (sheetEditable() && m().CanUndo())
                    m().Undo();
                return;
            case Qt::Key_Y:
                if (sheetEditable() && m().CanRedo())
                    m().Redo();
                return;
            case Qt::Key_A:
                // Starts at 1, 1 and so leaves the header row and column out.
                m().SelectRange(1, 1, s.colCount - 1, s.rowCount - 1);
                if (w->OnSelChanged)
                    w->OnSelChanged(s.currentCol, s.currentRow);
                return;
            case Qt::Key_F:
                w->ShowFindDialog(0);
                return;
            // Other Ctrl combinations go on to the second switch, where Ctrl+Home and Ctrl+End
            // move to the first and last cell of the sheet.
            default:
                break;
            }
        }
        switch (key) {
        case Qt::Key_Up:
            step(Move::Up, shift);
            return;
        case Qt::Key_Down:
            step(Move::Down, shift);
            return;
        case Qt::Key_Left:
            step(Move::Left, shift);
            return;
        case Qt::Key_Right:
            step(Move::Right, shift);
            return;
        case Qt::Key_Tab:
            step(Move::Right, false);
            return;
        case Qt::Key_Backtab:
            step(Move::Left, false);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            step(enterMove(m().CurCellMoveDir()), false);
            return;
        case Qt::Key_PageDown:
            moveTo(s.currentCol, s.currentRow + verticalScrollBar()->pageStep(), false);
            return;
        case Qt::Key_PageUp:
            moveTo(s.currentCol, s.currentRow - verticalScrollBar()->pageStep(), false);
            return;
        case Qt::Key_Home:
            moveTo(1, ctrl ? 1 : s.currentRow, false);
            return;
        case Qt::Key_End:
            moveTo(s.colCount - 1, ctrl ? s.rowCount - 1 : s.currentRow, false);
            return;
        case Qt::Key_F2:
            startEditCurrent();
            return;
        case Qt::Key_Delete:
            if (sheetEditable()) {
                m().RecordUndoStep();
                m().ClearRange(sel.col1, sel.row1, sel.col2, sel.row2, true);
            }
            return;
        default:
            break;
        }
        // The event's text belongs to the key really pressed; once a handler has swapped the key
        // it no longer fits and is ignored.
        const QString typed = key == e->key() ? e->text() : QString();
        if (!ctrl && !typed.isEmpty() && typed[0].isPrint()) {
            // Typing replaces the content: over a cell showing 12, the key 5 opens the editor with
            // 5 alone. The old display text goes along as the starting text, so the 5 counts as a
            // change on commit, while Escape leaves the 12.
            const QString before = m().GetCellString(s.currentCol, s.currentRow, -1);
            openEditor(s.currentCol, s.currentRow, typed, before);
            return;
        }
        QAbstractScrollArea::keyPressEvent(e);
    }

    // ---- mouse ----

    // The column (row) whose right (bottom) edge is under p in the header, or -1.
    int sizingCol(const QPoint &p, const Axis &rows, const Axis &cols) const
    {
        if (p.y() >= rows.header)
            return -1;
        // Works within SizeGrip pixels on both sides: an edge at 150 is caught from 147 to 153.
        // The first match wins, so where edges lie close together the left one is sized.
        for (size_t k = 0; k < cols.index.size(); ++k)
            if (std::abs(p.x() - (cols.pos[k] + cols.size[k])) <= SizeGrip)
                return cols.index[k];
        return -1;
    }
    int sizingRow(const QPoint &p, const Axis &rows, const Axis &cols) const
    {
        if (p.x() >= cols.header)
            return -1;
        for (size_t i = 0; i < rows.index.size(); ++i)
            if (std::abs(p.y() - (rows.pos[i] + rows.size[i])) <= SizeGrip)
                return rows.index[i];
        return -1;
    }

    // Editable sheets allow sizing and others do not, unless a handler is set: it is given that
    // default and its answer decides.
    bool allowSize(bool col, int index)
    {
        int approve = sheetEditable() ? 1 : 0;
        if (col && w->OnAllowSizeCol)
            w->OnAllowSizeCol(index, approve);
        if (!col && w->OnAllowSizeRow)
            w->OnAllowSizeRow(index, approve);
        return approve != 0;
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        setFocus(Qt::MouseFocusReason);
        // A refused edit stays open and the click is dropped, so the user cannot leave the cell
        // until the value is accepted or cancelled.
        if (editorWidget && !commitEditor(Move::None))
            return;
        const QPoint p = e->position().toPoint();
        // Computed after the commit, because its callbacks may have scrolled or resized the sheet.
        const Axis rows = rowAxis(), cols = colAxis();
        const SheetData &s = data();
        if (e->button() == Qt::LeftButton) {
            // Edges are tested before cells, since the grip area lies inside the header cells that
            // would otherwise select a column or row.
            const int sc = sizingCol(p, rows, cols), sr = sizingRow(p, rows, cols);
            if (sc >= 0 && allowSize(true, sc)) {
                sizing = {true, sc, p.x(), s.colWidths.value(sc, DefaultColWidth)};
                return;
            }
            if (sr >= 0 && allowSize(false, sr)) {
                sizing = {false, sr, p.y(), s.rowHeights.value(sr, DefaultRowHeight)};
                return;
            }
        }
        const int col = cols.hit(p.x()), row = rows.hit(p.y());
        if (col < 0 || row < 0)
            return;
        if (row == 0 && col > 0 && e->button() == Qt::LeftButton) { // whole column
            // First makes the top cell current and sets the anchor there, then widens the
            // selection. In the other order moveTo would replace the column selection.
            moveTo(col, 1, false);
            m().SelectRange(col, 1, col, s.rowCount - 1);
            selectingFrom = {col, -1};
        } else if (col == 0 && row > 0 && e->button() == Qt::LeftButton) { // whole row
            moveTo(1, row, false);
            m().SelectRange(1, row, s.colCount - 1, row);
            selectingFrom = {-1, row};
        } else if (col > 0 && row > 0) {
            if (e->button() == Qt::RightButton) {
                // A right click inside the selection keeps it, so that a menu command can apply to
                // the whole range; outside, the clicked cell becomes current first.
                if (!s.selection.contains(col, row))
                    moveTo(col, row, false);
                if (w->OnMouseRClick)
                    w->OnMouseRClick(col, row);
                if (w->popupMenu)
                    w->popupMenu->popup(viewport()->mapToGlobal(p));
                return;
            }
            const bool shift = e->modifiers() & Qt::ShiftModifier;
            // With Shift the old anchor stays and the click sets the opposite corner of the
            // selection.
            if (!shift) {
                anchorCol = col;
                anchorRow = row;
            }
            lastExtendCol = col;
            lastExtendRow = row;
            moveTo(col, row, shift);
            selectingFrom = {col, row};
            dragging = true;
        }
        viewport()->update();
    }

    void mouseMoveEvent(QMouseEvent *e) override
    {
        const QPoint p = e->position().toPoint();
        const Axis rows = rowAxis(), cols = colAxis();
        if (sizing.index >= 0) {
            const double z = zoom();
            // Pixels are turned back into unscaled units: at zoom 2 a drag of 30 pixels adds 15,
            // so a width of 72 becomes 87. Measuring from the start of the drag keeps rounding
            // from adding up over many small moves, and a size cannot fall below 0.
            const int delta = int(((sizing.col ? p.x() : p.y()) - sizing.start) / z);
            const int size = std::max(0, sizing.original + delta);
            if (sizing.col)
                m().SetColWidth(1, size, sizing.index, -1);
            else
                m().SetRowHeight(1, size, sizing.index, -1);
            updateScrollBars();
            viewport()->update();
            return;
        }
        if (dragging && (e->buttons() & Qt::LeftButton)) {
            const int col = cols.hit(p.x()), row = rows.hit(p.y());
            // Acts when the pointer enters another cell, not at each pixel, which spares repeated
            // selection changes and OnSelChanged calls. Headers and the empty area are ignored.
            if (col > 0 && row > 0 && (col != lastExtendCol || row != lastExtendRow)) {
                lastExtendCol = col;
                lastExtendRow = row;
                moveTo(col, row, true);
            }
            return;
        }
        // Hovering looks at sheetEditable() alone; the sizing handlers are asked on the press, not
        // on each move.
        if (sizingCol(p, rows, cols) >= 0 && sheetEditable())
            viewport()->setCursor(Qt::SplitHCursor);
        else if (sizingRow(p, rows, cols) >= 0 && sheetEditable())
            viewport()->setCursor(Qt::SplitVCursor);
        else
            viewport()->unsetCursor();
    }

    void mouseReleaseEvent(QMouseEvent *) override
    {
        // Back to index -1, which tells mouseMoveEvent that no sizing is under way.
        sizing = {};
        dragging = false;
    }

    void mouseDoubleClickEvent(QMouseEvent *e) override
    {
        const QPoint p = e->position().toPoint();
        const Axis rows = rowAxis(), cols = colAxis();
        const int col = cols.hit(p.x()), row = rows.hit(p.y());
        // The first click of the pair has already made the cell current through mousePressEvent,
        // so the position is used just to rule out headers and empty space.
        if (col > 0 && row > 0 && e->button() == Qt::LeftButton)
            startEditCurrent();
    }

    void wheelEvent(QWheelEvent *e) override
    {
        // A usual wheel notch reports 120, which gives 3 rows. Turning away from the user is
        // positive and scrolls up, hence the minus.
        const int steps = e->angleDelta().y() / 40;
        verticalScrollBar()->setValue(verticalScrollBar()->value() - steps);
        e->accept();
    }

    void resizeEvent(QResizeEvent *e) override
    {
        QAbstractScrollArea::resizeEvent(e);
        // The page steps depend on the viewport size.
        updateScrollBars();
    }

    // Called by Qt when a scroll bar moves. The usual shifting of pixels would carry headers and
    // frozen rows along, so the viewport is painted anew. An open editor follows its cell and is
    // hidden while the cell is out of view.
    void scrollContentsBy(int, int) override
    {
        if (editorWidget) {
            const QRect r = rectOf(editCol, editRow);
            editorWidget->setVisible(!r.isEmpty());
            if (!r.isEmpty())
                editorWidget->setGeometry(r.adjusted(1, 1, -1, -1));
        }
        viewport()->update();
    }

    // A header drag in progress: which column or row, the pointer position where it began in
    // viewport pixels, and the size at that time without zoom. An index of -1 means none.
    struct Sizing {
        bool col = true;
        int index = -1;
        int start = 0;
        int original = 0;
    };

    SheetWidget *w;
    // A guarded pointer: it turns null by itself if the editor is destroyed elsewhere, and null is
    // the sign throughout that no edit is open.
    QPointer<QWidget> editorWidget;
    int editCol = 0, editRow = 0, editSheet = 0;
    QString originalText;
    bool committing = false;
    // The fixed corner of a selection being extended.
    int anchorCol = 1, anchorRow = 1;
    // The moving corner, kept apart from the current cell so that Shift+arrow and dragging can
    // continue from it.
    int lastExtendCol = 1, lastExtendRow = 1;
    std::pair<int, int> selectingFrom{0, 0};
    bool dragging = false;
    Sizing sizing;
};

// ---------------------------------------------------------------- find dialog

namespace
{

class SheetFindDialog : public QDialog
{
public:
    SheetFindDialog(SheetWidget *sheet) : QDialog(sheet), sheet(sheet)
    {
        setWindowTitle(QStringLiteral("查找"));
        auto *layout = new QVBoxLayout(this);
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("查找内容:"), this));
        text = new QLineEdit(this);
        text->setObjectName(QStringLiteral("edtFindText"));
        row->addWidget(text);
        layout->addLayout(row);
        matchCase = new QCheckBox(QStringLiteral("区分大小写"), this);
        wholeCell = new QCheckBox(QStringLiteral("单元格匹配"), this);
        layout->addWidget(matchCase);
        layout->addWidget(wholeCell);
        auto *buttons = new QHBoxLayout;
        findNext = new QPushButton(QStringLiteral("查找下一个"), this);
        findNext->setObjectName(QStringLiteral("btnFindNext"));
        // Enter in the text field then starts the search, and the dialog stays open for the next
        // one.
        findNext->setDefault(true);
        auto *close = new QPushButton(QStringLiteral("关闭"), this);
        buttons->addStretch();
        buttons->addWidget(findNext);
        buttons->addWidget(close);
        layout->addLayout(buttons);
        connect(findNext, &QPushButton::clicked, this, [this] { find(); });
        connect(close, &QPushButton::clicked, this, &QDialog::close);
    }

    // Searches the workbook directly and therefore reports the new position to OnSelChanged
    // itself, as moveTo is not involved. An empty search text does nothing.
    void find()
    {
        if (text->text().isEmpty())
            return;
        TCell5 *cell = sheet->cell();
        const int found = cell->FindText(text->text(), matchCase->isChecked() ? 1 : 0,
                                         wholeCell->isChecked() ? 1 : 0, 1, 1);
        if (!found) {
            ShowInfo(QStringLiteral("没有找到“%1”！").arg(text->text()));
            return;
        }
        if (sheet->OnSelChanged)
            sheet->OnSelChanged(cell->GetCurrentCol(), cell->GetCurrentRow());
    }

    SheetWidget *sheet;
    QLineEdit *text;
    QCheckBox *matchCase, *wholeCell;
    QPushButton *findNext;
};

} // namespace

// ---------------------------------------------------------------- SheetWidget

SheetWidget::SheetWidget(QWidget *parent) : QWidget(parent), owned(std::make_unique<TCell5>())
{
    // The widget owns this workbook; model points at it so that the remaining code need not know
    // which constructor was used.
    model = owned.get();
    attach();
}

SheetWidget::SheetWidget(TCell5 *cell, QWidget *parent) : QWidget(parent), model(cell)
{
    // The workbook belongs to the caller here and owned stays empty, so destroying the widget
    // leaves it alive.
    attach();
}

SheetWidget::~SheetWidget()
{
    // Another widget may have become the host of a shared workbook meanwhile; its registration
    // must not be removed. A model destroyed earlier has set the pointer to null.
    if (model && model->GetHost() == this)
        model->SetHost(nullptr);
}

// Shared by both constructors, with model already set. Grid and tabs must exist before the signals
// are connected and before rebuildTabs, which uses them.
void SheetWidget::attach()
{
    InstallHooks();
    // Forms with a tiled background picture hand down a window brush that has
    // no colour, which the style draws black on the sheet tabs and scroll
    // bars; the sheet keeps the plain colour of the desktop.
    QPalette plain = palette();
    plain.setBrush(QPalette::Window, QApplication::palette().window());
    setPalette(plain);
    model->SetHost(this);
    grid = new SheetGrid(this);
    grid->setObjectName(QStringLiteral("SheetGrid"));
    tabs = new QTabBar(this);
    tabs->setObjectName(QStringLiteral("SheetTabs"));
    tabs->setShape(QTabBar::RoundedSouth);
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(grid, 1);
    layout->addWidget(tabs, 0, Qt::AlignLeft);
    // Focus given to the widget goes to the grid, where the keys are handled.
    setFocusProxy(grid);

    connect(tabs, &QTabBar::currentChanged, this, [this](int index) {
        // Ignores changes that come from rebuildTabs or that merely repeat the model's own state,
        // so the tab bar and the model do not trigger each other in turn.
        if (rebuildingTabs || index < 0 || index == model->GetCurrentSheet())
            return;
        // An open edit is finished before the sheet changes. If it is refused, the tab bar has
        // already switched, so it is set back with its signals blocked.
        if (grid->editorWidget && !grid->commitEditor(Move::None)) {
            const QSignalBlocker block(tabs);
            tabs->setCurrentIndex(model->GetCurrentSheet());
            return;
        }
        model->SetCurrentSheet(index);
    });
    connect(tabs, &QTabBar::tabBarDoubleClicked, this, [this](int index) { renameTab(index); });

    // Changes to content or selection need new pixels and may come in large numbers, so they are
    // merged into one repaint. Changes to layout or properties can also alter the scroll ranges.
    auto repaint = [this] { grid->requestRepaint(); };
    auto relayout = [this] {
        grid->updateScrollBars();
        grid->viewport()->update();
    };
    connect(model, &TCell5::cellsChanged, grid, repaint);
    connect(model, &TCell5::selectionChanged, grid, repaint);
    connect(model, &TCell5::propertiesChanged, grid, relayout);
    connect(model, &TCell5::redrawRequested, grid, relayout);
    connect(model, &TCell5::layoutChanged, grid, relayout);
    connect(model, &TCell5::currentCellChanged, grid, [this](int sheetIndex, int col, int row) {
        // A move on a sheet that is not shown must not scroll the one that is.
        if (sheetIndex == model->GetCurrentSheet())
            grid->ensureVisible(col, row);
        grid->viewport()->update();
    });
    connect(model, &TCell5::sheetsChanged, this, [this] {
        // A label change keeps the edit; leaving the sheet (or losing it) drops it.
        if (grid->editorWidget &&
            (grid->editSheet != model->GetCurrentSheet() || grid->editSheet >= model->GetSheetCount()))
            grid->cancelEditor();
        rebuildTabs();
        grid->updateScrollBars();
        grid->viewport()->update();
    });
    // A workbook that belongs to the caller can go first; the null keeps the destructor from
    // touching it.
    connect(model, &QObject::destroyed, this, [this] { model = nullptr; });
    rebuildTabs();
    grid->updateScrollBars();
}

// Fits the tabs to the sheets by reusing those present: with 3 tabs and 5 sheets, three are
// relabelled and two added. Adding, removing and selecting tabs emits currentChanged, which
// rebuildingTabs keeps from reaching the model.
void SheetWidget::rebuildTabs()
{
    rebuildingTabs = true;
    const int count = model->GetSheetCount();
    while (tabs->count() > count)
        tabs->removeTab(tabs->count() - 1);
    for (int i = 0; i < count; ++i) {
        QString label = model->GetSheetLabel(i);
        // Sheets without a label are numbered from 1, so index 0 shows as Sheet1.
        if (label.isEmpty())
            label = QStringLiteral("Sheet%1").arg(i + 1);
        if (i < tabs->count())
            tabs->setTabText(i, label);
        else
            tabs->addTab(label);
    }
    tabs->setCurrentIndex(model->GetCurrentSheet());
    rebuildingTabs = false;
}

// Lays a line edit over the tab and stores its text when editing ends. A read-only workbook or a
// refusing handler prevents it; a label left blank keeps the old one.
void SheetWidget::renameTab(int index)
{
    if (index < 0 || model->WorkbookReadonly())
        return;
    int approve = 1;
    if (OnAllowEditSheetLabel)
        OnAllowEditSheetLabel(index, approve);
    if (!approve)
        return;
    auto *edit = new QLineEdit(tabs);
    edit->setObjectName(QStringLiteral("SheetLabelEditor"));
    edit->setText(model->GetSheetLabel(index));
    edit->setGeometry(tabs->tabRect(index));
    edit->selectAll();
    edit->show();
    edit->setFocus();
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, index] {
        // editingFinished comes for Enter as well as for loss of focus, and hiding the field can
        // cause the latter. The hidden field marks the work as done, so the label is set once.
        if (!edit->isVisible())
            return;
        edit->hide();
        const QString label = edit->text().trimmed();
        if (!label.isEmpty())
            model->SetSheetLabel(index, label);
        // The field is still emitting the signal at this point and must not be deleted before it
        // returns.
        edit->deleteLater();
    });
}

void SheetWidget::SetPopupMenu(QMenu *menu)
{
    popupMenu = menu;
}

QMenu *SheetWidget::PopupMenu() const
{
    return popupMenu;
}

void SheetWidget::StartEdit()
{
    grid->startEditCurrent();
}

void SheetWidget::EndEdit()
{
    // The result is dropped: if OnEditFinish refuses the text, the editor can still be open after
    // this call.
    grid->commitEditor(Move::None);
}

void SheetWidget::ShowFindDialog(int)
{
    // Created at first use and kept, so search text and options are still there the next time. The
    // calls below also bring forward a dialog that is already open.
    if (!finder)
        finder = new SheetFindDialog(this);
    finder->show();
    finder->raise();
    finder->activateWindow();
}

QWidget *SheetWidget::editor() const
{
    // Null when no cell is being edited.
    return grid->editorWidget;
}

QWidget *SheetWidget::gridViewport() const
{
    return grid->viewport();
}

QWidget *SheetWidget::findDialog() const
{
    return finder;
}

QRect SheetWidget::cellRect(int col, int row) const
{
    // In coordinates of gridViewport(), and empty when the cell is scrolled out of view.
    return grid->rectOf(col, row);
}

// Gives the TCell5 class its clipboard, text measuring, printing and export functions. They apply
// to the whole program and not to one widget, so the first widget installs them and later ones
// skip this. The lambdas capture nothing and thus do not depend on that widget staying alive.
void SheetWidget::InstallHooks()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    TCell5::SetClipboardHooks([](const QString &text) { QGuiApplication::clipboard()->setText(text); },
                              [] { return QGuiApplication::clipboard()->text(); });
    TCell5::SetTextMeasure([](const QString &face, int sizePt, int style, const QString &text) {
        // A negative index means the face is not known to TCell5. Font 0 then supplies a valid
        // base with the right size and style, and the requested family is put in afterwards. The
        // scale of 1.0 gives widths independent of the zoom.
        const int index = TCell5::FindFontIndex(face, 0);
        QFont font = CellFont(std::max(0, index), sizePt, style, 1.0);
        if (index < 0)
            font.setFamily(face);
        return QFontMetrics(font).horizontalAdvance(text);
    });
    sheet::InstallPrintHandler();
    sheet::InstallXlsxExport();
}
