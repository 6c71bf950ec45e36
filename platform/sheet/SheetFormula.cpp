/*
 * Turns formula text such as "=sum(B6:B9)-C2+1.5" into a flat SheetFormula, writes it back as
 * canonical text, and rewrites its ranges when rows or columns move or the formula is copied. The
 * parser fills separate stores: pieces in written order, signed ranges, and number texts with
 * their running total. A reference or sum piece knows only how many ranges it owns, not where they
 * start, so emitText and withRanges keep a cursor into the ranges and must advance it by exactly
 * that count. Both text outputs run through emitText and differ only in how they write cell names.
 */
#include "platform/sheet/SheetFormula.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace sheet
{

// Column names count in base 26 without a zero digit, hence the col - 1 before each remainder and
// division: 28 gives 27 % 26 = 1, "B", then 27 / 26 = 1, "A", so "AB". Letters come out last
// first, so the buffer fills from its end. A col below 1 skips the loop and gives an empty string.
QString ColumnName(int col)
{
    char16_t buffer[8];
    int at = 8;
    while (col > 0 && at > 0) {
        buffer[--at] = char16_t(u'A' + (col - 1) % 26);
        col = (col - 1) / 26;
    }
    return QString(reinterpret_cast<const QChar *>(buffer + at), 8 - at);
}

namespace
{
// The name of a cell ("AB12") at the end of buffer[24]; returns where it
// starts (24: no name).
int WriteCellName(char16_t (&buffer)[24], int col, int row)
{
    if (col < 1 || row < 1)
        return 24;
    // Both parts are produced from their last character, so the row goes in first and the column
    // in front of it. An int needs at most ten digits and seven letters, 17 of the 24 units.
    int at = 24;
    for (int r = row; r > 0; r /= 10)
        buffer[--at] = char16_t(u'0' + r % 10);
    for (int c = col; c > 0 && at > 0; c = (c - 1) / 26)
        buffer[--at] = char16_t(u'A' + (c - 1) % 26);
    return at;
}

// The length of WriteCellName's name, without writing it.
int CellNameSize(int col, int row)
{
    if (col < 1 || row < 1)
        return 0;
    // Comparisons first: rows of up to five digits and columns of up to two
    // letters are nearly all there are.
    int size = row < 10 ? 1 : row < 100 ? 2 : row < 1000 ? 3 : row < 10000 ? 4 : 5;
    // Rows past five digits: 1234567 / 100000 leaves 12, two rounds, so 5 + 2 = 7 digits.
    for (unsigned r = unsigned(row) / 100000; r > 0; r /= 10)
        ++size;
    if (col <= 26)
        return size + 1;
    if (col <= 26 + 26 * 26)
        return size + 2;
    // Each round strips one letter: 703 goes to 27 and then to 1, adding two, and the return adds
    // the third ("AAA").
    for (unsigned c = unsigned(col); c > 26; c = (c - 1) / 26)
        ++size;
    return size + 1;
}

// WriteCellName's name as UTF-16 units at out (any alignment); returns the
// position after it. Digits go two at a time and a column of one letter,
// nearly every column, takes no division.
char *PutCellName(char *out, int col, int row)
{
    // Built at compile time: the two digits of each number from 0 to 99 side by side, so 45 sits
    // at index 90 as '4', '5'.
    static constexpr auto Pairs = [] {
        std::array<char16_t, 200> pairs{};
        for (int i = 0; i < 100; ++i) {
            pairs[size_t(2 * i)] = char16_t(u'0' + i / 10);
            pairs[size_t(2 * i + 1)] = char16_t(u'0' + i % 10);
        }
        return pairs;
    }();
    // The size comes first because the name is filled from its end backwards and still has to
    // begin exactly at out.
    const int size = CellNameSize(col, row);
    if (size == 0)
        return out;
    char *at = out + 2 * size;
    unsigned r = unsigned(row);
    // Row 12345 writes "45", then "23", and leaves 1 for the single digit below. A rest of 10 to
    // 99 takes one more pair, so no leading zero appears.
    for (; r >= 100; r /= 100) {
        at -= 4;
        std::memcpy(at, &Pairs[2 * (r % 100)], 4);
    }
    if (r >= 10) {
        at -= 4;
        std::memcpy(at, &Pairs[2 * r], 4);
    } else {
        at -= 2;
        const char16_t digit = char16_t(u'0' + r);
        std::memcpy(at, &digit, 2);
    }
    if (col <= 26) {
        const char16_t letter = char16_t(u'A' + col - 1);
        std::memcpy(out, &letter, 2);
        return out + 2 * size;
    }
    for (unsigned c = unsigned(col); c > 0; c = (c - 1) / 26) {
        at -= 2;
        const char16_t letter = char16_t(u'A' + (c - 1) % 26);
        std::memcpy(at, &letter, 2);
    }
    return out + 2 * size;
}

} // namespace

QString CellName(int col, int row)
{
    char16_t buffer[24];
    const int at = WriteCellName(buffer, col, row);
    return at == 24 ? QString() : QString(reinterpret_cast<const QChar *>(buffer + at), 24 - at);
}

// The inverse of ColumnName, ignoring case: "ab" is 1 * 26 + 2 = 28. The limit of four letters
// keeps the result at or below 475254, far from overflow.
int ColumnNumber(QStringView letters)
{
    if (letters.isEmpty() || letters.size() > 4)
        return 0;
    int col = 0;
    for (QChar ch : letters) {
        const char16_t u = ch.toUpper().unicode();
        if (u < u'A' || u > u'Z')
            return 0;
        col = col * 26 + (u - u'A' + 1);
    }
    return col;
}

namespace
{

// Where a parse writes the formula, term by term.
struct Flat {
    SheetFormula::Pieces &pieces;
    SheetFormula::Terms &linear;
    NumberTexts &numbers;
    double &constant;
};

// Reads the text in one pass with pos as its only state. A failure in any helper ends the whole
// parse, so pos is put back in one case only: "sum" without a parenthesis.
class Parser
{
public:
    // Keeps a reference to the text, which must outlive the parser.
    explicit Parser(const QString &text) : s(text) {}

    bool parse(Flat out)
    {
        skipBlanks();
        if (peek() == u'=') {
            ++pos;
            skipBlanks();
        }
        if (atEnd())
            return false;
        bool first = true;
        while (!atEnd()) {
            // The operator and any unary signs after it fold into one sign: in "B5--C2" the first
            // minus gives -1 and the second turns it back to +1. From the second term on the
            // operator is required, so "B5 C2" fails.
            int sign = 1;
            if (!first) {
                const QChar op = peek();
                if (op != u'+' && op != u'-')
                    return false;
                sign = op == u'-' ? -1 : 1;
                ++pos;
                skipBlanks();
            }
            // Unary signs in front of a term.
            while (peek() == u'+' || peek() == u'-') {
                if (peek() == u'-')
                    sign = -sign;
                ++pos;
                skipBlanks();
            }
            if (!parseTerm(sign, out))
                return false;
            first = false;
            skipBlanks();
        }
        return true;
    }

private:
    bool atEnd() const { return pos >= s.size(); }
    // The null character at the end matches none of the characters tested for, so callers need no
    // end check of their own.
    QChar peek() const { return atEnd() ? QChar() : s.at(pos); }
    void skipBlanks()
    {
        while (!atEnd() && s.at(pos).isSpace())
            ++pos;
    }

    // Tries a number, then sum(...), then a single cell. Success adds one piece, and its ranges go
    // into linear in the same order as the pieces.
    bool parseTerm(int sign, Flat &out)
    {
        const QChar ch = peek();
        if (ch.isDigit() || ch == u'.') {
            const qsizetype start = pos;
            while (!atEnd() && (s.at(pos).isDigit() || s.at(pos) == u'.'))
                ++pos;
            const QString text = s.mid(start, pos - start);
            bool ok = false;
            const double number = text.toDouble(&ok);
            if (!ok || out.numbers.size() >= MaxCount)
                return false;
            // A number piece keeps the index of its text in count, which has 16 bits; hence the
            // limit above.
            out.pieces.push_back({SheetFormula::Number, qint8(sign), quint16(out.numbers.size())});
            out.numbers << text;
            out.constant += sign * number;
            return true;
        }
        if (QStringView(s).mid(pos, 3).compare(u"sum", Qt::CaseInsensitive) == 0) {
            // "sum" can also be a column name: in "SUM5" no parenthesis follows, so pos goes back
            // and the term is read as a cell.
            const qsizetype save = pos;
            pos += 3;
            skipBlanks();
            if (peek() == u'(') {
                ++pos;
                int count = 0;
                for (;;) {
                    skipBlanks();
                    CellRange range;
                    if (!parseRange(range) || count >= MaxCount)
                        return false;
                    // The sign of the sum goes onto each of its ranges: -sum(A1:A3,C2) becomes two
                    // terms of -1 and one piece with count 2.
                    out.linear.push_back({float(sign), range});
                    ++count;
                    skipBlanks();
                    if (peek() == u',') {
                        ++pos;
                        continue;
                    }
                    if (peek() == u')') {
                        ++pos;
                        out.pieces.push_back({SheetFormula::Sum, qint8(sign), quint16(count)});
                        return true;
                    }
                    return false;
                }
            }
            pos = save;
        }
        CellRange single;
        if (!parseCell(single.col1, single.row1))
            return false;
        single.col2 = single.col1;
        single.row2 = single.row1;
        out.linear.push_back({float(sign), single});
        out.pieces.push_back({SheetFormula::Ref, qint8(sign), 1});
        return true;
    }

    // Reads "A1" or "A1:B9". Corners are sorted, so "B9:A2" becomes A2:B9; MoveSpan and shifted
    // rely on that order.
    bool parseRange(CellRange &range)
    {
        if (!parseCell(range.col1, range.row1))
            return false;
        range.col2 = range.col1;
        range.row2 = range.row1;
        skipBlanks();
        if (peek() == u':') {
            ++pos;
            skipBlanks();
            if (!parseCell(range.col2, range.row2))
                return false;
        }
        if (range.col1 > range.col2)
            std::swap(range.col1, range.col2);
        if (range.row1 > range.row2)
            std::swap(range.row1, range.row2);
        return true;
    }

    // Letters directly followed by digits, as in "AB12". At most seven digits are taken, which
    // keeps the row within an int, and row 0 is refused.
    bool parseCell(int &col, int &row)
    {
        const qsizetype start = pos;
        while (!atEnd() && s.at(pos).isLetter() && s.at(pos).unicode() < 128)
            ++pos;
        col = ColumnNumber(QStringView(s).mid(start, pos - start));
        const qsizetype digits = pos;
        while (!atEnd() && s.at(pos).isDigit())
            ++pos;
        if (col == 0 || pos == digits || pos - digits > 7)
            return false;
        row = QStringView(s).mid(digits, pos - digits).toInt();
        return row >= 1;
    }

    static constexpr int MaxCount = 0xFFFF; // numbers, or ranges of one sum
    const QString &s;
    qsizetype pos = 0;
};

// Moves one coordinate span [a, b] for an insertion (count > 0) or deletion
// (count < 0) at `at`; false when the whole span was deleted.
bool MoveSpan(int &a, int &b, int at, int count)
{
    // Inserting 2 at 5 stretches [3, 7] to [3, 9], as the new lines fall inside it, and moves [5,
    // 6] whole to [7, 8].
    if (count > 0) {
        if (a >= at)
            a += count;
        if (b >= at)
            b += count;
        return true;
    }
    // Deleting 3 at 5 removes 5 to 7. Ends behind that move up by 3, a start inside it lands on 5
    // and an end inside it on 4. So [6, 10] becomes [5, 7] and [3, 6] becomes [3, 4].
    const int removed = -count;
    const int last = at + removed - 1;
    int na = a, nb = b;
    if (a > last)
        na = a - removed;
    else if (a >= at)
        na = at;
    if (b > last)
        nb = b - removed;
    else if (b >= at)
        nb = at - 1;
    // [5, 7] would come to 5 and 4: crossed ends mean nothing is left. a and b have not been
    // changed yet.
    if (na > nb)
        return false;
    a = na;
    b = nb;
    return true;
}

} // namespace

// Moves the formula to the heap with this object as its one holder. The count is stored outright,
// replacing whatever value came along with the moved formula.
FormulaRef::FormulaRef(SheetFormula &&formula) : d(new SheetFormula(std::move(formula)))
{
    d->refs.storeRelaxed(1);
}

void FormulaRef::retain(const SheetFormula *formula) noexcept
{
    formula->refs.ref();
}

// deref() returns false when the count reaches zero, so the last holder deletes the formula.
void FormulaRef::release(const SheetFormula *formula) noexcept
{
    if (!formula->refs.deref())
        delete formula;
}

std::optional<SheetFormula> SheetFormula::Compile(const QString &text)
{
    SheetFormula formula;
    Parser parser(text);
    // The parser writes straight into formula through these references; on failure the half-filled
    // formula is dropped.
    if (!parser.parse({formula.pieces, formula.linear, formula.numbers, formula.constantSum}))
        return std::nullopt;
    return formula;
}

// A sheet file holds the text of every formula, and its cell names were most
// of the file's cost: `name` writes a cell name its own way.
template <class Emit, class Name> void SheetFormula::emitText(Emit &&put, Name &&name) const
{
    const auto rangeText = [&](const CellRange &r) {
        name(r.col1, r.row1);
        if (!r.isSingleCell()) {
            put(u":", 1);
            name(r.col2, r.row2);
        }
    };
    bool first = true;
    // The next unread range. A Ref takes one and a Sum takes count of them; the other kinds take
    // none.
    qsizetype range = 0;
    for (const Piece &piece : pieces) {
        if (!first)
            put(piece.sign < 0 ? u"-" : u"+", 1);
        else if (piece.sign < 0)
            put(u"-", 1);
        first = false;
        switch (piece.kind) {
        case Number: {
            const QString &number = numbers.at(piece.count);
            put(reinterpret_cast<const char16_t *>(number.constData()), number.size());
            break;
        }
        case Ref:
            rangeText(linear[range++].range);
            break;
        case Sum:
            put(u"sum(", 4);
            for (int k = 0; k < piece.count; ++k) {
                if (k > 0)
                    put(u",", 1);
                rangeText(linear[range++].range);
            }
            put(u")", 1);
            break;
        // withRanges has dropped the ranges of such a piece, so the cursor stays put. The parser
        // knows no such term, so this text does not compile again.
        case BrokenRef:
            put(u"#REF!", 5);
            break;
        }
    }
}

QString SheetFormula::text() const
{
    QString out;
    // An estimate to spare reallocations, not a limit; the string still grows past it.
    out.reserve(pieces.size() * 2 + linear.size() * 14);
    const auto put = [&](const char16_t *p, qsizetype n) {
        out.append(reinterpret_cast<const QChar *>(p), n);
    };
    emitText(put, [&](int col, int row) {
        char16_t buffer[24];
        const int at = WriteCellName(buffer, col, row);
        put(buffer + at, 24 - at);
    });
    return out;
}

// Counted in UTF-16 units, so a buffer for writeText needs twice as many bytes. "sum(B6:B9)" gives
// 6 + 36 = 42 for its 10 units.
qsizetype SheetFormula::textSizeBound() const
{
    // Per piece a sign, "sum(" and ")" (or "#REF!"); per range a comma, a
    // colon and two names, a name being at most 7 letters and 10 digits.
    qsizetype bound = pieces.size() * 6 + linear.size() * 36;
    if (numbers.size() == 0) // most formulas: their pieces are not fetched twice
        return bound;
    for (const Piece &piece : pieces)
        if (piece.kind == Number)
            bound += numbers.at(piece.count).size();
    return bound;
}

// Both callbacks advance the same out, so each part lands right behind the one before. No
// terminator is written.
char *SheetFormula::writeText(char *out) const
{
    emitText(
        [&](const char16_t *p, qsizetype n) {
            std::memcpy(out, p, size_t(n) * 2);
            out += n * 2;
        },
        [&](int col, int row) { out = PutCellName(out, col, row); });
    return out;
}

// The same formula with move(CellRange &) applied to every range; a range it
// refuses (returns false) breaks its whole reference or sum.
template <class Move> SheetFormula SheetFormula::withRanges(Move &&move, bool *any) const
{
    SheetFormula result;
    // Numbers do not depend on positions. Copying all their texts keeps the indexes in the Number
    // pieces valid.
    result.numbers = numbers;
    result.constantSum = constantSum;
    qsizetype range = 0;
    for (Piece piece : pieces) {
        if (piece.kind == Ref || piece.kind == Sum) {
            const qsizetype first = result.linear.size();
            bool alive = true;
            for (int k = 0; k < piece.count; ++k) {
                // The cursor moves on even after a refusal, so that the next piece starts at its
                // own ranges.
                Term t = linear[range++];
                if (!alive)
                    continue;
                const CellRange before = t.range;
                alive = move(t.range);
                if (any)
                    *any = *any || !alive || !(before == t.range);
                result.linear.push_back(t);
            }
            if (!alive) {
                // Takes back the ranges of this piece accepted before the refusal. Deleting row 5
                // under sum(A1:A3,B5)-C9 first keeps A1:A3, then loses B5, and ends as #REF!-C8.
                result.linear.resize(first);
                piece = Piece{BrokenRef, piece.sign, 0};
            }
        }
        // A piece broken by an earlier move passes through as it is, so the flag stays set in
        // later copies.
        result.broken = result.broken || piece.kind == BrokenRef;
        result.pieces.push_back(piece);
    }
    return result;
}

std::optional<SheetFormula> SheetFormula::moved(int at, int count, bool rows) const
{
    // Most formulas lie wholly before the change: nothing to copy.
    bool reached = false;
    // The far end decides: a range that ends before `at` is changed by neither insertion nor
    // deletion.
    for (const Term &t : linear)
        reached = reached || (rows ? t.range.row2 : t.range.col2) >= at;
    if (!reached)
        return std::nullopt;
    bool any = false;
    SheetFormula result = withRanges(
        [&](CellRange &r) {
            return rows ? MoveSpan(r.row1, r.row2, at, count) : MoveSpan(r.col1, r.col2, at, count);
        },
        &any);
    // A count of 0 leaves the spans as they were even when one reaches `at`.
    if (!any)
        return std::nullopt;
    return result;
}

std::optional<SheetFormula> SheetFormula::movedRows(int at, int count) const
{
    return moved(at, count, true);
}

std::optional<SheetFormula> SheetFormula::movedCols(int at, int count) const
{
    return moved(at, count, false);
}

// Unlike moved, this returns a formula even when nothing changed, so it passes no flag to
// withRanges.
SheetFormula SheetFormula::shifted(int dCol, int dRow) const
{
    return withRanges(
        [&](CellRange &r) {
            r.col1 += dCol;
            r.col2 += dCol;
            r.row1 += dRow;
            r.row2 += dRow;
            // col1 and row1 are the smaller corners, so testing them covers the range. B5 shifted
            // two columns left would be in column 0 and breaks.
            return r.col1 >= 1 && r.row1 >= 1;
        },
        nullptr);
}

} // namespace sheet
