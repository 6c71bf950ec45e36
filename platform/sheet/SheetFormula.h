#pragma once

#include "platform/sheet/SheetTypes.h"

#include <QString>
#include <QStringList>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

namespace sheet
{

// A short array of plain values, inline up to N, with 32-bit size and
// capacity. A formula is held by every cell of a calculated column, so the
// header of its arrays is paid once per sheet row: this one takes 8 bytes
// beside its inline room, where a QVarLengthArray takes 24.
template <class T, int N> class SmallArray
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    SmallArray() = default;
    SmallArray(const SmallArray &other) { append(other.data(), other.count); }
    SmallArray(SmallArray &&other) noexcept { take(other); }
    SmallArray &operator=(const SmallArray &other)
    {
        if (this != &other) {
            count = 0;
            append(other.data(), other.count);
        }
        return *this;
    }
    SmallArray &operator=(SmallArray &&other) noexcept
    {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~SmallArray() { release(); }

    qsizetype size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const T *data() const { return capacity > N ? store.heap : reinterpret_cast<const T *>(store.local); }
    T *data() { return capacity > N ? store.heap : reinterpret_cast<T *>(store.local); }
    const T *begin() const { return data(); }
    const T *end() const { return data() + count; }
    const T &operator[](qsizetype i) const { return data()[i]; }
    T &operator[](qsizetype i) { return data()[i]; }

    void push_back(const T &value)
    {
        if (count == capacity)
            grow(capacity * 2);
        data()[count++] = value;
    }
    // Only ever shortens: a reference that breaks drops the ranges it wrote.
    void resize(qsizetype size)
    {
        if (size < count)
            count = quint32(size);
    }

private:
    void append(const T *from, quint32 n)
    {
        if (n > capacity)
            grow(n);
        if (n != 0)
            std::memcpy(static_cast<void *>(data() + count), from, n * sizeof(T));
        count += n;
    }
    void grow(quint32 wanted)
    {
        T *bigger = static_cast<T *>(::operator new(wanted * sizeof(T)));
        if (count != 0)
            std::memcpy(static_cast<void *>(bigger), data(), count * sizeof(T));
        release();
        store.heap = bigger;
        capacity = wanted;
    }
    void release()
    {
        if (capacity > N)
            ::operator delete(store.heap);
        capacity = N;
    }
    void take(SmallArray &other)
    {
        store = other.store;
        count = other.count;
        capacity = other.capacity;
        other.count = 0;
        other.capacity = N;
    }

    union Store {
        alignas(T) unsigned char local[N * sizeof(T)];
        T *heap;
    } store;
    quint32 count = 0;
    quint32 capacity = N;
};

// The number texts of a formula as written, usually none: a pointer costs a
// row of a calculated column 8 bytes where a QStringList costs 24.
class NumberTexts
{
public:
    NumberTexts() = default;
    NumberTexts(const NumberTexts &other) : list(other.list ? new QStringList(*other.list) : nullptr) {}
    NumberTexts(NumberTexts &&) noexcept = default;
    NumberTexts &operator=(const NumberTexts &other)
    {
        if (this != &other)
            list.reset(other.list ? new QStringList(*other.list) : nullptr);
        return *this;
    }
    NumberTexts &operator=(NumberTexts &&) noexcept = default;

    qsizetype size() const { return list ? list->size() : 0; }
    const QString &at(qsizetype i) const { return list->at(i); }
    NumberTexts &operator<<(const QString &text)
    {
        if (!list)
            list = std::make_unique<QStringList>();
        *list << text;
        return *this;
    }

private:
    std::unique_ptr<QStringList> list;
};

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
    using Terms = SmallArray<Term, 2>;
    const Terms &terms() const { return linear; }
    double constant() const { return constantSum; }
    bool hasBrokenRef() const { return broken; }
    QString text() const; // canonical text: "B5+C5-D5", "sum(B6:B9)"
    // text() written at out as UTF-16 units in the machine's byte order
    // (returns the end), and at least its length in units, found without
    // writing a name: a sheet file holds the text of every formula, and a
    // string each costs more than writing it.
    char *writeText(char *out) const;
    qsizetype textSizeBound() const;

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
    using Pieces = SmallArray<Piece, 2>;

private:
    template <class Move> SheetFormula withRanges(Move &&move, bool *any) const;
    // Hands text() to put(const char16_t *, qsizetype) piece by piece.
    template <class Emit, class Name> void emitText(Emit &&put, Name &&name) const;
    std::optional<SheetFormula> moved(int at, int count, bool rows) const;

    Pieces pieces;
    Terms linear;
    NumberTexts numbers; // as written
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
