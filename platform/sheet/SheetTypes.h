#pragma once

#include <QAtomicInt>
#include <QList>
#include <QString>
#include <QVector>
#include <array>
#include <memory>
#include <utility>

// Plain data of the sheet model. Coordinates are (col, row); row 0 and column 0
// are real cells (column tags, area labels). Sizes are logical pixels, font
// sizes points, colours 0xRRGGBB integers.

namespace sheet
{

// Cell value kinds as the program sets them (SetCellDataType).
enum DataType : int { DataGeneral = 0, DataNumber = 1, DataDate = 3, DataText = 7 };

// Input modes (SetCellInputMode): 5 refuses typing.
enum InputMode : int {
    InputFree = 0,
    InputFirstRow = 1,
    InputDecimal = 2,
    InputInteger = 3,
    InputLocked = 5
};

// Border sides; 4 and 5 are the two diagonals ("/" and "\").
enum BorderSide : int {
    SideLeft = 0,
    SideTop = 1,
    SideRight = 2,
    SideBottom = 3,
    SideDiagonal = 4,
    SideBackDiagonal = 5
};
constexpr int BorderSideCount = 6;

// Range border kinds of DrawRangeBorder / ClearRangeBorder.
enum RangeBorderKind : int {
    RangeGrid = 0,
    RangeOutline = 1,
    RangeLeft = 2,
    RangeRight = 3,
    RangeTop = 4,
    RangeBottom = 5,
    RangeDiagonal = 6,
    RangeBackDiagonal = 7
};

// Font style bits and alignment bits as stored in the template tables.
enum FontStyleBits : int { FontBold = 2, FontItalic = 4, FontUnderline = 8 };
enum AlignBits : int {
    AlignLeft = 1,
    AlignRight = 2,
    AlignHCenter = 4,
    AlignTop = 8,
    AlignBottom = 16,
    AlignVCenter = 32
};
enum TextStyle : int { TextSingleLine = 0, TextWrap = 2 };

// Paper codes accepted by SetPaperSize.
enum PaperCode : int { PaperA3 = 8, PaperA4 = 9, PaperA5 = 11 };
enum PaperOrientation : int { OrientPortrait = 0, OrientLandscape = 1 };

constexpr int DefaultRowHeight = 18;
constexpr int DefaultColWidth = 72;
constexpr int DefaultFontSize = 10;
constexpr int DefaultRowCount = 10;
constexpr int DefaultColCount = 16;

struct CellRange {
    int col1 = 0, row1 = 0, col2 = 0, row2 = 0;
    bool contains(int col, int row) const { return col >= col1 && col <= col2 && row >= row1 && row <= row2; }
    bool intersects(const CellRange &o) const
    {
        return col1 <= o.col2 && o.col1 <= col2 && row1 <= o.row2 && o.row1 <= row2;
    }
    bool isSingleCell() const { return col1 == col2 && row1 == row2; }
    bool operator==(const CellRange &) const = default;
};

// Everything an inserted row takes over from its neighbour.
struct CellFormat {
    int font = 0; // index in the font table
    int fontSize = DefaultFontSize;
    int fontStyle = 0;
    int align = 0;
    int textStyle = TextSingleLine;
    int inputMode = InputFree;
    int dataType = DataGeneral;
    int decimals = -1; // -1: as many as the number needs
    int dateFormat = 0;
    int backColor = 0; // palette index, 0 = none
    std::array<quint8, BorderSideCount> borders{};
    QString choiceList; // "\r\n"-terminated items; empty = no drop-down
    int choiceStyle = 0;
    bool operator==(const CellFormat &) const = default;
};

// A cell's format held by reference: cells with the same format (rows
// inserted below a row, cells read from a sheet file, undo copies) share one,
// so a long sheet does not hold a format per cell. The default format takes
// nothing. A change goes through edit(), which first copies a shared format.
class CellFormatRef
{
public:
    CellFormatRef() = default;
    explicit CellFormatRef(const CellFormat &format)
    {
        if (!(format == Default))
            d = new Shared{QAtomicInt(1), format};
    }
    CellFormatRef(const CellFormatRef &other) noexcept : d(other.d)
    {
        if (d)
            d->ref.ref();
    }
    CellFormatRef(CellFormatRef &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
    CellFormatRef &operator=(const CellFormatRef &other) noexcept
    {
        CellFormatRef copy(other);
        std::swap(d, copy.d);
        return *this;
    }
    CellFormatRef &operator=(CellFormatRef &&other) noexcept
    {
        std::swap(d, other.d);
        return *this;
    }
    ~CellFormatRef()
    {
        if (d && !d->ref.deref())
            delete d;
    }

    const CellFormat &operator*() const { return d ? d->format : Default; }
    const CellFormat *operator->() const { return d ? &d->format : &Default; }
    // The format to change in place, made this cell's own first.
    CellFormat &edit()
    {
        if (!d)
            d = new Shared{QAtomicInt(1), CellFormat{}};
        else if (d->ref.loadRelaxed() != 1) {
            Shared *own = new Shared{QAtomicInt(1), d->format};
            if (!d->ref.deref())
                delete d;
            d = own;
        }
        return d->format;
    }
    // Whether a change through edit() touches no other cell.
    bool isOwn() const { return d && d->ref.loadRelaxed() == 1; }
    // The same object (not merely an equal format).
    const void *identity() const { return d; }

    static inline const CellFormat Default{};

private:
    friend class RangeFormatChange;
    struct Shared {
        QAtomicInt ref;
        CellFormat format;
    };
    Shared *d = nullptr;
};

class SheetFormula;

// A cell's compiled formula, immutable and shared by copies of the cell.
class FormulaRef
{
public:
    FormulaRef() = default;
    explicit FormulaRef(SheetFormula &&formula);
    FormulaRef(const FormulaRef &other) noexcept : d(other.d)
    {
        if (d)
            retain(d);
    }
    FormulaRef(FormulaRef &&other) noexcept : d(std::exchange(other.d, nullptr)) {}
    FormulaRef &operator=(const FormulaRef &other) noexcept
    {
        FormulaRef copy(other);
        std::swap(d, copy.d);
        return *this;
    }
    FormulaRef &operator=(FormulaRef &&other) noexcept
    {
        std::swap(d, other.d);
        return *this;
    }
    ~FormulaRef() { reset(); }
    void reset() noexcept
    {
        if (d)
            release(d);
        d = nullptr;
    }
    explicit operator bool() const { return d != nullptr; }
    const SheetFormula &operator*() const { return *d; }
    const SheetFormula *operator->() const { return d; }

private:
    static void retain(const SheetFormula *formula) noexcept;
    static void release(const SheetFormula *formula) noexcept;
    const SheetFormula *d = nullptr;
};

struct CalcPlan; // evaluation order of the formulas, kept by the model

enum class ValueKind : quint8 { Empty, Text, Number };
enum class FormulaError : quint8 { None, BadReference, Circular, Syntax };

struct SheetCell {
    ValueKind kind = ValueKind::Empty;
    FormulaError error = FormulaError::None;
    double number = 0;
    QString text;
    QString tag;
    FormulaRef formula;
    CellFormatRef format;
};

// One sheet: cells row-major over rowCount x colCount, header row and column
// included.
struct SheetData {
    int rowCount = DefaultRowCount;
    int colCount = DefaultColCount;
    QVector<SheetCell> cells;
    QVector<int> rowHeights;
    QVector<int> colWidths;
    QList<CellRange> merges;

    QString label;
    int editMode = 1; // 1 editing, 2 browsing
    bool gridLines = true;
    double screenScale = 1.0;
    bool exportSwitch = false;

    int currentCol = 1, currentRow = 1;
    CellRange selection{1, 1, 1, 1};

    // Frozen panes: rows/cols first..last stay in view; last < first is none.
    int freezeRowFirst = 0, freezeRowLast = -1;
    int freezeColFirst = 0, freezeColLast = -1;

    // Page setup.
    int paperSize = PaperA4;
    int paperOrient = OrientPortrait;
    int marginTop = 200, marginLeft = 200, marginBottom = 200, marginRight = 200; // 0.1 mm
    QString footerLeft, footerCentre, footerRight;
    int printHeaderFirst = 0, printHeaderLast = -1; // rows repeated on every page

    std::shared_ptr<CalcPlan> calcPlan;

    bool validCell(int col, int row) const
    {
        return col >= 0 && row >= 0 && col < colCount && row < rowCount;
    }
    SheetCell &at(int col, int row) { return cells[row * colCount + col]; }
    const SheetCell &at(int col, int row) const { return cells[row * colCount + col]; }

    // Changes the format of a valid cell by change(CellFormat &). A format
    // equal to the one of the cell above is shared with it, so rows filled
    // one after another with the same formats keep one format per column.
    template <class Change> void editFormat(int col, int row, Change &&change)
    {
        SheetCell &cell = at(col, row);
        if (cell.format.isOwn()) {
            change(cell.format.edit());
            return;
        }
        CellFormat format = *cell.format;
        change(format);
        setFormat(col, row, std::move(format));
    }
    void setFormat(int col, int row, CellFormat &&format)
    {
        SheetCell &cell = at(col, row);
        if (format == *cell.format)
            return;
        if (row > 0 && *at(col, row - 1).format == format)
            cell.format = at(col, row - 1).format;
        else if (cell.format.isOwn())
            cell.format.edit() = std::move(format);
        else
            cell.format = CellFormatRef(format);
    }
};

// One change made to many cells in turn. Cells mostly share their format, so
// the change of a shared format is made once and its result shared by every
// later cell that had that format: a range of thousands of cells costs a
// handful of copies instead of one per cell. The memo holds both formats, so
// neither can be changed in place or freed and its address taken by another
// while it is remembered.
class FormatChangeMemo
{
public:
    template <class Change> void edit(SheetData &s, int col, int row, Change &&change)
    {
        CellFormatRef &format = s.at(col, row).format;
        if (m_valid && format.identity() == m_from.identity()) {
            format = m_to;
            return;
        }
        if (format.isOwn()) {
            change(format.edit());
            return;
        }
        CellFormatRef from = format;
        s.editFormat(col, row, change);
        m_from = std::move(from);
        m_to = format;
        m_valid = true;
    }
    void forget()
    {
        m_from = m_to = CellFormatRef();
        m_valid = false;
    }

private:
    CellFormatRef m_from, m_to;
    bool m_valid = false;
};

// FormatChangeMemo for one call over a range of cells, which is over before
// anything else reads the cells. The cells that take the remembered result
// are pointed at it without counting each one (two locked operations a
// cell, most of a range's time); the counts are put right in one step
// before any other change is made and at the end. Meanwhile both formats
// are held by the memo, so neither is freed, and no cell pointed at the
// result is changed again: callers only change cells that still differ.
class RangeFormatChange
{
public:
    RangeFormatChange() = default;
    RangeFormatChange(const RangeFormatChange &) = delete;
    RangeFormatChange &operator=(const RangeFormatChange &) = delete;
    ~RangeFormatChange() { settle(); }
    // The counts put right; due before anything outside the call sees the cells.
    void finish() { settle(); }

    template <class Change> void edit(SheetData &s, int col, int row, Change &&change)
    {
        CellFormatRef &format = s.at(col, row).format;
        if (m_valid && format.d == m_from.d) {
            format.d = m_to.d;
            ++m_moved;
            return;
        }
        settle();
        if (format.isOwn()) {
            change(format.edit());
            return;
        }
        CellFormatRef from = format;
        s.editFormat(col, row, change);
        m_from = std::move(from);
        m_to = format;
        m_valid = true;
    }

private:
    void settle()
    {
        if (m_moved == 0)
            return;
        // m_from keeps the memo's own reference, so it never drops to nothing.
        if (m_to.d)
            m_to.d->ref.fetchAndAddRelaxed(m_moved);
        if (m_from.d)
            m_from.d->ref.fetchAndAddOrdered(-m_moved);
        m_moved = 0;
    }

    CellFormatRef m_from, m_to;
    bool m_valid = false;
    int m_moved = 0;
};

} // namespace sheet
