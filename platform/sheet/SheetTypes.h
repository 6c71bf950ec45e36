#pragma once

#include <QList>
#include <QString>
#include <QVector>
#include <array>
#include <memory>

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

class SheetFormula;
struct CalcPlan; // evaluation order of the formulas, kept by the model

enum class ValueKind : quint8 { Empty, Text, Number };
enum class FormulaError : quint8 { None, BadReference, Circular, Syntax };

struct SheetCell {
    ValueKind kind = ValueKind::Empty;
    FormulaError error = FormulaError::None;
    double number = 0;
    QString text;
    QString tag;
    std::shared_ptr<const SheetFormula> formula; // immutable, shared by copies
    CellFormat format;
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
};

} // namespace sheet
