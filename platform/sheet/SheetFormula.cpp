#include "platform/sheet/SheetFormula.h"

#include <algorithm>

namespace sheet
{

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
    int at = 24;
    for (int r = row; r > 0; r /= 10)
        buffer[--at] = char16_t(u'0' + r % 10);
    for (int c = col; c > 0 && at > 0; c = (c - 1) / 26)
        buffer[--at] = char16_t(u'A' + (c - 1) % 26);
    return at;
}

void AppendCellName(QString &out, int col, int row)
{
    char16_t buffer[24];
    const int at = WriteCellName(buffer, col, row);
    out.append(reinterpret_cast<const QChar *>(buffer + at), 24 - at);
}
} // namespace

QString CellName(int col, int row)
{
    char16_t buffer[24];
    const int at = WriteCellName(buffer, col, row);
    return at == 24 ? QString() : QString(reinterpret_cast<const QChar *>(buffer + at), 24 - at);
}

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

class Parser
{
public:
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
    QChar peek() const { return atEnd() ? QChar() : s.at(pos); }
    void skipBlanks()
    {
        while (!atEnd() && s.at(pos).isSpace())
            ++pos;
    }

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
            out.pieces.push_back({SheetFormula::Number, qint8(sign), quint16(out.numbers.size())});
            out.numbers << text;
            out.constant += sign * number;
            return true;
        }
        if (QStringView(s).mid(pos, 3).compare(u"sum", Qt::CaseInsensitive) == 0) {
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

// Appends the text of a range to out ("A1", "A1:B2").
void AppendRangeText(QString &out, const CellRange &r)
{
    AppendCellName(out, r.col1, r.row1);
    if (!r.isSingleCell()) {
        out += u':';
        AppendCellName(out, r.col2, r.row2);
    }
}

// Moves one coordinate span [a, b] for an insertion (count > 0) or deletion
// (count < 0) at `at`; false when the whole span was deleted.
bool MoveSpan(int &a, int &b, int at, int count)
{
    if (count > 0) {
        if (a >= at)
            a += count;
        if (b >= at)
            b += count;
        return true;
    }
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
    if (na > nb)
        return false;
    a = na;
    b = nb;
    return true;
}

} // namespace

FormulaRef::FormulaRef(SheetFormula &&formula) : d(new SheetFormula(std::move(formula)))
{
    d->refs.storeRelaxed(1);
}

void FormulaRef::retain(const SheetFormula *formula) noexcept
{
    formula->refs.ref();
}

void FormulaRef::release(const SheetFormula *formula) noexcept
{
    if (!formula->refs.deref())
        delete formula;
}

std::optional<SheetFormula> SheetFormula::Compile(const QString &text)
{
    SheetFormula formula;
    Parser parser(text);
    if (!parser.parse({formula.pieces, formula.linear, formula.numbers, formula.constantSum}))
        return std::nullopt;
    return formula;
}

QString SheetFormula::text() const
{
    // Written straight into one string: a sheet file holds the text of
    // every formula, so a save makes thousands of them.
    QString out;
    out.reserve(pieces.size() * 2 + linear.size() * 14);
    bool first = true;
    qsizetype range = 0;
    for (const Piece &piece : pieces) {
        if (!first)
            out += piece.sign < 0 ? u'-' : u'+';
        else if (piece.sign < 0)
            out += u'-';
        first = false;
        switch (piece.kind) {
        case Number:
            out += numbers.at(piece.count);
            break;
        case Ref:
            AppendRangeText(out, linear[range++].range);
            break;
        case Sum:
            out += QStringLiteral("sum(");
            for (int k = 0; k < piece.count; ++k) {
                if (k > 0)
                    out += u',';
                AppendRangeText(out, linear[range++].range);
            }
            out += u')';
            break;
        case BrokenRef:
            out += QStringLiteral("#REF!");
            break;
        }
    }
    return out;
}

// The same formula with move(CellRange &) applied to every range; a range it
// refuses (returns false) breaks its whole reference or sum.
template <class Move> SheetFormula SheetFormula::withRanges(Move &&move, bool *any) const
{
    SheetFormula result;
    result.numbers = numbers;
    result.constantSum = constantSum;
    qsizetype range = 0;
    for (Piece piece : pieces) {
        if (piece.kind == Ref || piece.kind == Sum) {
            const qsizetype first = result.linear.size();
            bool alive = true;
            for (int k = 0; k < piece.count; ++k) {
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
                result.linear.resize(first);
                piece = Piece{BrokenRef, piece.sign, 0};
            }
        }
        result.broken = result.broken || piece.kind == BrokenRef;
        result.pieces.push_back(piece);
    }
    return result;
}

std::optional<SheetFormula> SheetFormula::moved(int at, int count, bool rows) const
{
    // Most formulas lie wholly before the change: nothing to copy.
    bool reached = false;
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

SheetFormula SheetFormula::shifted(int dCol, int dRow) const
{
    return withRanges(
        [&](CellRange &r) {
            r.col1 += dCol;
            r.col2 += dCol;
            r.row1 += dRow;
            r.row2 += dRow;
            return r.col1 >= 1 && r.row1 >= 1;
        },
        nullptr);
}

} // namespace sheet
