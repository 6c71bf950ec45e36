#pragma once

// What the template designer decides about the sheet it shows: default tags
// of untagged cells, the readable summary of a tag, the checks before saving
// and applying, and the sheet tools that move the area bounds. Works on the
// sheet model only; the designer window asks and shows.

#include "core/Reference.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class TCell5;

// The template on show and its area bounds: rows headRow..startRow-1 are the
// head, startRow..tailRow-1 the data area, tailRow.. the tail. A cover has
// startRow and tailRow -1.
struct DesignLayout {
    int ReportId = 0;
    int RepType = 1;    // 0 fixed rows, 1 floating rows, 2 cover
    int BudgetType = 1; // stored: 1 budget, 2 final accounts (no database: that is passed on its own)
    int HeadRow = 1;
    int StartRow = 0;
    int TailRow = 0;
    int TotalShowCol = 0;
    QString Caption = {}; // ReportM.Caption: cross-report terms name the template by it
    // Where each row of the sheet as it was loaded stands now (-1 once
    // deleted); rows not listed have not moved. Formulas of other templates
    // read this template by row number and follow these moves at save.
    QHash<int, int> RowOfStoredRow = {};

    bool IsCover() const;
    bool InDataArea(int row) const { return !IsCover() && row >= StartRow && row < TailRow; }
    bool InHead(int row) const { return IsCover() || (row >= HeadRow && row < StartRow); }
};

// A refusal with the cell it concerns (0 when none).
struct DesignProblem {
    QString Message;
    int Col = 0;
    int Row = 0;
};

enum DefaultTagKind : int { kHeadTag = 0, kTailTag = 1, kDataTag = 2 };

// The tag the designer offers for a cell without one. startRowTag is the
// design tag of the cell's column in row StartRow; cellText the cell's text.
QString MakeDefaultTag(int kind, const DesignLayout &layout, const QString &existingTag, int row, int col,
                       const QString &startRowTag, const QString &cellText);
// The same reading the sheet (sheet 0).
QString DefaultTagOfCell(const TCell5 &cell, const DesignLayout &layout, int col, int row);

// Readable summary of a tag: mode 0 head cell, 1 tail cell, 2 data-area cell.
QString GetAttrDescription(int mode, const QString &tag, int repType);

// Checks before saving: the formulas of the sheet (the first bad one),
// formulas that reach themselves through other cells or columns, and column
// identifiers that occur twice.
std::optional<DesignProblem> CheckFormulas(const TCell5 &cell, const DesignLayout &layout,
                                           const FieldList &fields);

// Checks before applying; isApplied and editingWithChanges come from the window.
std::optional<DesignProblem> CheckApply(const TCell5 &cell, const DesignLayout &layout, bool isApplied,
                                        bool editingWithChanges);

// ---- sheet tools that keep the area bounds --------------------------------

struct SelRect {
    int Col1 = 0, Row1 = 0, Col2 = 0, Row2 = 0;
};
SelRect SelectionOf(const TCell5 &cell);

// Starts tracking row moves for a sheet just loaded with rowCount rows.
void ResetRowMoves(DesignLayout &layout, int rowCount);
// The sheet row on show of a row as stored; -1 when it was deleted.
int CurrentRowOf(const DesignLayout &layout, int storedRow);

// Rows of this template that a data cell's formula reads: every term of a
// formula within the template, and the terms of a cross-report formula that
// name this template itself.
QList<int> RowsReadByCell(const QString &tag, const QString &ownCaption);

// A formula cell of another template that reads a row of this one, as the
// tables hold it.
struct RowReader {
    QString Cell; // "报表qt第6行第4列"
    int StoredRow = 0;
};

// A formula cell of another template that reads a column of this one, as
// the tables hold it.
struct ColReader {
    QString Cell;  // "报表qt第6行第4列"
    QString FName; // the column read
};

// Row insertion before row1 of the selection; refused (nothing changes) at
// the tail start of a floating-row template. The rows that formulas read
// move with the rows.
std::optional<QString> InsertDesignRows(TCell5 &cell, DesignLayout &layout, const SelRect &sel);
void AppendDesignRows(TCell5 &cell, const SelRect &sel);
// Refused also when a formula outside the deleted rows, in this template or
// in another (otherReaders), reads one of them.
std::optional<QString> DeleteDesignRows(TCell5 &cell, DesignLayout &layout, const SelRect &sel,
                                        const QList<RowReader> &otherReaders = {});
void InsertDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel);
void AppendDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel);
// Refused when a formula outside the deleted columns reads one of them: a
// cell or column formula of this template, or a cell of another template
// (otherReaders).
std::optional<QString> DeleteDesignCols(TCell5 &cell, const DesignLayout &layout, const SelRect &sel,
                                        const QList<ColReader> &otherReaders = {});
// kind 0 the whole selection, 1 each row, 2 each column.
std::optional<QString> MergeDesignCells(TCell5 &cell, const DesignLayout &layout, const SelRect &sel,
                                        int kind);
void UnmergeDesignCells(TCell5 &cell, const SelRect &sel);

// Zoom text of the scale list: "n%" or a typed number; nullopt for a blank
// text.
std::optional<double> ParseZoomText(const QString &text);
// Line style of the border list: 细线 2, 中线 3 ... 点点划线 8.
int BorderStyleOf(const QString &text, int listIndex);

// Background of a data cell by its tag (the legend colours).
void ColorDataCell(TCell5 &cell, int col, int row, const QString &tag);

// ---- texts the property dialogs edit -------------------------------------

// The tag with item index (from 1) set to value; missing items are added empty.
QString SetTagItem(const QString &tag, int index, const QString &value);
// Column formula "(a:甲)+(b:乙)": every term a unit, no operator first, last
// or next to another. The empty formula passes.
bool ColumnFormulaSyntaxOk(const QString &formula);
// Edit condition "(f=v)and(g=w)": terms whole, connectors between terms only.
bool ConditionSyntaxOk(const QString &condition);
// Cell formula of the kind (1 within the report, 2 over other reports), read
// by SplitCellFormula. sumAllowed: the 求和 button is on (the source is a
// floating-row report), else every row is a row number; sumRequired: every
// operand needs "sum" before it.
bool CellFormulaSyntaxOk(const QString &formula, int canculateType, bool sumAllowed, bool sumRequired);

// Identifiers of columns and templates compare as the database compares
// them: without regard to letter case or surrounding blanks.
bool SameIdentifier(const QString &a, const QString &b);
