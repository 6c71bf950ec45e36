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

QString CellName(int col, int row)
{
    if (col < 1 || row < 1)
        return QString();
    char16_t buffer[24];
    int at = 24;
    for (int r = row; r > 0; r /= 10)
        buffer[--at] = char16_t(u'0' + r % 10);
    for (int c = col; c > 0 && at > 0; c = (c - 1) / 26)
        buffer[--at] = char16_t(u'A' + (c - 1) % 26);
    return QString(reinterpret_cast<const QChar *>(buffer + at), 24 - at);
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

class Parser
{
public:
    explicit Parser(const QString &text) : s(text) {}

    bool parse(SheetFormula::Items &out)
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
            SheetFormula::Item item;
            if (!parseTerm(item))
                return false;
            item.sign = sign;
            out.push_back(std::move(item));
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

    bool parseTerm(SheetFormula::Item &item)
    {
        const QChar ch = peek();
        if (ch.isDigit() || ch == u'.') {
            const qsizetype start = pos;
            while (!atEnd() && (s.at(pos).isDigit() || s.at(pos) == u'.'))
                ++pos;
            item.numberText = s.mid(start, pos - start);
            bool ok = false;
            item.number = item.numberText.toDouble(&ok);
            item.kind = SheetFormula::Item::Number;
            return ok;
        }
        if (QStringView(s).mid(pos, 3).compare(u"sum", Qt::CaseInsensitive) == 0) {
            const qsizetype save = pos;
            pos += 3;
            skipBlanks();
            if (peek() == u'(') {
                ++pos;
                item.kind = SheetFormula::Item::Sum;
                for (;;) {
                    skipBlanks();
                    CellRange range;
                    if (!parseRange(range))
                        return false;
                    item.ranges.push_back(range);
                    skipBlanks();
                    if (peek() == u',') {
                        ++pos;
                        continue;
                    }
                    if (peek() == u')') {
                        ++pos;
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
        item.kind = SheetFormula::Item::Ref;
        item.ranges.push_back(single);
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

    const QString &s;
    qsizetype pos = 0;
};

QString RangeText(const CellRange &r)
{
    QString text = CellName(r.col1, r.row1);
    if (!r.isSingleCell())
        text += u':' + CellName(r.col2, r.row2);
    return text;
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

std::optional<SheetFormula> SheetFormula::Compile(const QString &text)
{
    SheetFormula formula;
    Parser parser(text);
    if (!parser.parse(formula.parts))
        return std::nullopt;
    formula.rebuild();
    return formula;
}

void SheetFormula::rebuild()
{
    linear.clear();
    constantSum = 0;
    broken = false;
    for (const Item &item : parts) {
        switch (item.kind) {
        case Item::Number:
            constantSum += item.sign * item.number;
            break;
        case Item::Ref:
        case Item::Sum:
            for (const CellRange &r : item.ranges)
                linear.push_back({double(item.sign), r});
            break;
        case Item::BrokenRef:
            broken = true;
            break;
        }
    }
}

QString SheetFormula::text() const
{
    QString out;
    bool first = true;
    for (const Item &item : parts) {
        if (!first)
            out += item.sign < 0 ? u'-' : u'+';
        else if (item.sign < 0)
            out += u'-';
        first = false;
        switch (item.kind) {
        case Item::Number:
            out += item.numberText;
            break;
        case Item::Ref:
            out += RangeText(item.ranges.front());
            break;
        case Item::Sum: {
            QStringList ranges;
            for (const CellRange &r : item.ranges)
                ranges << RangeText(r);
            out += QStringLiteral("sum(") + ranges.join(u',') + u')';
            break;
        }
        case Item::BrokenRef:
            out += QStringLiteral("#REF!");
            break;
        }
    }
    return out;
}

std::optional<SheetFormula> SheetFormula::moved(int at, int count, bool rows) const
{
    SheetFormula result = *this;
    bool any = false;
    for (Item &item : result.parts) {
        if (item.kind != Item::Ref && item.kind != Item::Sum)
            continue;
        for (CellRange &r : item.ranges) {
            const CellRange before = r;
            const bool alive =
                rows ? MoveSpan(r.row1, r.row2, at, count) : MoveSpan(r.col1, r.col2, at, count);
            if (!alive) {
                item.kind = Item::BrokenRef;
                any = true;
                break;
            }
            any = any || !(before == r);
        }
        if (item.kind == Item::BrokenRef)
            item.ranges.clear();
    }
    if (!any)
        return std::nullopt;
    result.rebuild();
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
    SheetFormula result = *this;
    for (Item &item : result.parts) {
        if (item.kind != Item::Ref && item.kind != Item::Sum)
            continue;
        for (CellRange &r : item.ranges) {
            r.col1 += dCol;
            r.col2 += dCol;
            r.row1 += dRow;
            r.row2 += dRow;
            if (r.col1 < 1 || r.row1 < 1) {
                item.kind = Item::BrokenRef;
                break;
            }
        }
        if (item.kind == Item::BrokenRef)
            item.ranges.clear();
    }
    result.rebuild();
    return result;
}

} // namespace sheet
