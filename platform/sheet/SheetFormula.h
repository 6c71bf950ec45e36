#pragma once

#include "platform/sheet/SheetTypes.h"

#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <optional>
#include <vector>

namespace sheet
{

// A cell formula compiled once: the language has only numbers, cell names,
// sum(range, ...) and + / -, so every formula is a constant plus signed
// ranges and evaluation never looks a name up.
class SheetFormula
{
public:
    struct Term {
        float sign; // +1 or -1, exact in a float: a term takes 20 bytes
        CellRange range;
    };

    // Parses the text; nullopt when it is not a formula of this language.
    static std::optional<SheetFormula> Compile(const QString &text);

    // Inline: most formulas are one sum or two cells (a calculated column of
    // a list holds one in every row).
    using Terms = QVarLengthArray<Term, 2>;
    const Terms &terms() const { return linear; }
    double constant() const { return constantSum; }
    bool hasBrokenRef() const { return broken; }
    QString text() const; // canonical text: "B5+C5-D5", "sum(B6:B9)"

    // Reference moves: rows/cols at index `at` inserted (count > 0) or
    // deleted (count < 0). Returns nullopt when nothing moved.
    std::optional<SheetFormula> movedRows(int at, int count) const;
    std::optional<SheetFormula> movedCols(int at, int count) const;
    // The same formula with every reference shifted, as when copied.
    SheetFormula shifted(int dCol, int dRow) const;

    enum PieceKind : quint8 { Number, Ref, Sum, BrokenRef };
    // One term as written. A reference or a sum owns the next `count` ranges
    // of terms(); a number is the count-th number text.
    struct Piece {
        PieceKind kind = Number;
        qint8 sign = 1; // +1 or -1
        quint16 count = 0;
    };
    // A formula is kept by every cell that has one, so it is stored flat:
    // the pieces, the signed ranges evaluation walks, the numbers' texts.
    using Pieces = QVarLengthArray<Piece, 2>;

private:
    template <class Move> SheetFormula withRanges(Move &&move, bool *any) const;
    std::optional<SheetFormula> moved(int at, int count, bool rows) const;

    Pieces pieces;
    Terms linear;
    QStringList numbers; // as written
    double constantSum = 0;
    bool broken = false;
    friend class FormulaRef;
    mutable QAtomicInt refs; // of the cells holding it (FormulaRef)
};

// "A" for 1, "Z" for 26, "AA" for 27; empty below 1.
QString ColumnName(int col);
// "B5" for (2, 5); empty when col or row is below 1.
QString CellName(int col, int row);
// Reads a column name; 0 when it is not one.
int ColumnNumber(QStringView letters);

} // namespace sheet
