#pragma once

// Hidden texts that report sheets carry per cell, and the condition and
// formula texts kept inside them and in the template tables. Every format is
// a "|"-joined item list numbered from 1; nothing is escaped, so a "|" in a
// caption shifts every later item (the peers that read these texts expect
// exactly that layout).

#include "core/Public.h" // YesNoText, ParseYesNo
#include "platform/AppError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A parsed item list with the counting rules of the shared "|"-list routines:
// a trailing separator adds no item, an inner empty item counts, the empty
// text has no items but reads item 1 as empty, index 0 or below is the last.
class TagItems
{
public:
    explicit TagItems(const QString &text);

    int Count() const { return int(m_items.size()); }
    QString Item(int index) const;
    int IntItem(int index, int fallback = 0) const;
    double DoubleItem(int index, double fallback = 0) const;
    bool BoolItem(int index) const;
    const QStringList &Items() const { return m_items; }

private:
    QStringList m_items;
};

// One ReportCol row with its enumeration (ReportQuate) as the renderer and the
// designer need it.
struct ReportColumn {
    int Id = 0;
    int ReportId = 0;
    QString FName;
    int FieldType = 1;
    int SizeNum = 0;
    int DateStyle = 0;
    QString Caption;
    bool IsCheckOnce = false;
    bool IsFiexedCol = false;
    int EditType = 1;
    bool IsCanculate = false;
    bool IsQuate = false;
    bool IsTotal = false;
    int Font = 0;
    int FontStyle = 0;
    double FontSize = 0;
    int Align = 0;
    int ColNum = 0;
    QString QuateTable;
    QString QuateField;
};

// Settings of one data cell of a fixed-row template (a ReportForm row).
struct FormCellSettings {
    QString Id; // empty while the cell is not saved
    int EditType = 1;
    QString EditCondition;
    QString ShowStr;
    bool IsCanculate = false;
    int CanculateType = 0;
};

// --- design tags (designer working copy) -----------------------------------

// Items of a design tag, numbered from 1: the column items, then the items
// of a fixed-row template's data cell.
enum DesignTagItem : int {
    kDesignKind = 1,
    kDesignId,
    kDesignFName,
    kDesignFieldType,
    kDesignSizeNum,
    kDesignCaption,
    kDesignIsCheckOnce,
    kDesignIsFiexedCol,
    kDesignEditType,
    kDesignIsCanculate,
    kDesignIsQuate,
    kDesignIsTotal,
    kDesignColNum,
    kDesignQuateTable,
    kDesignQuateField,
    kDesignColumnFormula,
    kDesignDateStyle,
    kDesignCellId,
    kDesignCellEditType,
    kDesignCellCondition,
    kDesignCellShowStr,
    kDesignCellIsCanculate,
    kDesignCellCanculateType,
    kDesignCellFormula,
};

// Items of a head/tail design tag, numbered from 1.
enum HeadTailTagItem : int {
    kHeadTailMark = 1,
    kHeadTailId,
    kHeadTailIsHead,
    kHeadTailIsTitle,
    kHeadTailShowType,
    kHeadTailField,
    kHeadTailShowStr,
};

// 17 items: "D" (floating rows) or "DF" (fixed rows), Id, FName, FieldType,
// SizeNum, Caption, IsCheckOnce, IsFiexedCol, EditType, IsCanculate, IsQuate,
// IsTotal, ColNum, enumeration table, enumeration field, column formula,
// DateStyle.
QString MakeDesignColumnTag(const ReportColumn &column, int repType, const QString &columnFormula);
// The designer's tag of a column it has just added at sheet column `col`;
// a fixed-row template's tag carries the default cell items 18 to 24 too.
QString NewDesignColumnTag(int col, int repType);
ReportColumn ParseDesignColumnTag(const QString &tag, QString *columnFormula = nullptr);

// Items 18 to 23 of a design cell tag over `baseTag`, the tag found in the
// column's cell at StartRow: a shorter tag is extended, one that already
// holds cell items has them replaced, so a tag never grows twice. Item 24
// becomes cellFormula (empty when there is none).
QString MakeDesignCellTag(const QString &baseTag, const FormCellSettings &cell,
                          const QString &cellFormula = {});
FormCellSettings ParseDesignCellTag(const QString &tag, QString *cellFormula = nullptr);

// 7 items: "H", ReportHeadTail.Id, HeadOrTail, IsTitle, ShowType,
// AssociateField, ShowStr.
struct HeadTailTag {
    QString Id;
    bool IsHead = true;
    bool IsTitle = false;
    int ShowType = 1;
    QString AssociateField;
    QString ShowStr;
};
QString MakeHeadTailTag(const HeadTailTag &tag);
QString NewHeadTailTag(bool isHead, const QString &cellText);
HeadTailTag ParseHeadTailTag(const QString &tag);

// --- data tags (rendered sheets) --------------------------------------------

// Column tag in row 0, 19 items: FName, IsCheckOnce, IsFiexedCol,
// IsCanculate, IsQuate, EditType, ColNum, FieldType, IsTotal, Id, SizeNum,
// Caption, DateStyle, enumeration table, enumeration field, Font, FontStyle,
// FontSize, Align.
enum ColumnTagItem : int {
    kColFName = 1,
    kColIsCheckOnce,
    kColIsFiexedCol,
    kColIsCanculate,
    kColIsQuate,
    kColEditType,
    kColColNum,
    kColFieldType,
    kColIsTotal,
    kColId,
    kColSizeNum,
    kColCaption,
    kColDateStyle,
    kColQuateTable,
    kColQuateField,
    kColFont,
    kColFontStyle,
    kColFontSize,
    kColAlign,
};
QString MakeColumnTag(const ReportColumn &column);
ReportColumn ParseColumnTag(const QString &tag);

// Cell tag of a data cell: EditType|IsCanculate|CanculateType|Id|ShowStr|
// EditCondition, then "||" and the sheet formula when there is one, so item 7
// (the evaluated condition) is empty and item 8 holds the formula.
enum CellTagItem : int {
    kTagEditType = 1,
    kTagIsCanculate = 2,
    kTagCanculateType = 3,
    kTagFormId = 4,
    kTagShowStr = 5,
    kTagEditCondition = 6,
    kTagEditable = 7,
    kTagFormula = 8,
};
QString MakeCellTag(const FormCellSettings &cell, const QString &sheetFormula = {});
struct CellTag {
    FormCellSettings Settings;
    QString Editable; // item 7: "True"/"False" once evaluated, else empty
    QString SheetFormula;
};
CellTag ParseCellTag(const QString &tag);

// --- edit conditions --------------------------------------------------------

// Text form of a unit field by column name; nullopt when the record lacks
// the field.
using UnitFieldLookup = std::function<std::optional<QString>(const QString &field)>;

// Terms "(" field "=" value ")" joined by and/or, evaluated left to right
// without precedence. The value is everything after the first "=" up to the
// ")" that ends the text or is followed by a connector and the next
// "(" field "=", so a value may hold "=" and ")"; an empty condition holds. A field the record lacks
// throws AppError.
bool EvalEditCondition(const QString &condition, const UnitFieldLookup &fieldText);

struct ConditionTerm {
    QString Field;
    QString Value;
    QString Connector; // "and"/"or" before the next term, empty after the last
};
QString MakeEditCondition(const QList<ConditionTerm> &terms);

// --- formulas ---------------------------------------------------------------

// One term of a cell formula: within the report (CanculateType 1)
// "(" FName "/" Caption ":" row ")", over another report (CanculateType 2)
// SingleMethod "(" FName "/" Caption ":" row ":" report caption ")".
struct CellFormulaTerm {
    QString SingleMethod;
    QString FName;
    QString Caption;
    QString Row;
    QString ReportCaption;
    QString Method; // "+", "-" or empty after the last term
};
QString MakeCellFormula(const QList<CellFormulaTerm> &terms, int canculateType);

// A cell formula read piece by piece, by the structure of its terms: the
// field name runs to the first "/" of a term, the term ends at the ")" that
// closes it, and its row number stands after its last ":" (within the
// report) or between its last two ":" with the report caption after the
// last (over other reports). A caption may thus hold ":", "+" and "-"; the
// row number is an integer. Text that is no piece ends the list as one
// Unreadable piece. The editor's check, the save check, the save and the
// renderer's writer (MakeCellFormula) all follow this one reading.
enum class CellFormulaPieceKind { Term, Plus, Minus, Sum, Unreadable };
struct CellFormulaPiece {
    CellFormulaPieceKind Kind = CellFormulaPieceKind::Unreadable;
    CellFormulaTerm Term;
};
QList<CellFormulaPiece> SplitCellFormula(const QString &text, int canculateType);
// The terms of SplitCellFormula with their operators; "sum" before a term of
// a cross-report formula becomes its SingleMethod. Stops at unreadable text.
QList<CellFormulaTerm> ParseCellFormula(const QString &text, int canculateType);

// One term of a column formula: "(" FName ":" Caption ")" Method, Method "+",
// "-" or empty after the last term. The caption may hold "(", ")", ":", "+",
// "-" and any other text: a term ends at the first ")" followed by the end or
// by Method and the next "(" FName ":". FName holds none of "(", ")", ":".
// MakeColumnFormula and ParseColumnFormula are each other's inverse.
struct ColumnFormulaTerm {
    QString FName;
    QString Caption;
    QString Method;
};
QString MakeColumnFormula(const QList<ColumnFormulaTerm> &terms);
QList<ColumnFormulaTerm> ParseColumnFormula(const QString &text);
