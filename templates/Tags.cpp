/*
 * Converts report column, cell and head/tail settings to "|"-separated tags and back, and writes
 * and reads the edit conditions, cell formulas and column formulas that go with them. Writers join
 * values in a fixed order; parsers cut the text with TagItems and pick values by 1-based position
 * constants, so writer, parser and constants have to change together. Parsing is lenient: missing
 * items become empty texts or fallbacks, and formula text that cannot be read ends the list of
 * terms. Evaluating an edit condition is stricter and throws on an unknown field.
 */
#include "templates/Tags.h"

#include "core/ReportKind.h"

#include <QRegularExpression>

#include <charconv>

namespace
{
// Joined values are not escaped: a text put into a tag has to be free of this character, or the
// items behind it move when the tag is read.
const QChar Sep = u'|';

QString Num(int value)
{
    return QString::number(value);
}

QString Num(double value)
{
    // Fifteen significant digits hide binary rounding: 10.5 is written "10.5" and 0.1 + 0.2 is
    // written "0.3".
    return QString::number(value, 'g', 15);
}

// Items 1 to 17 of a design column tag, shared by the design cell tag.
QStringList DesignColumnItems(const ReportColumn &c, int repType, const QString &formula)
{
    // The order here is the item numbering ParseDesignColumnTag relies on. The cell items of a
    // design cell tag follow directly, so a value added at the end would displace them. An Id of
    // zero or less becomes an empty item, as in NewDesignColumnTag.
    return {repType == kFixedReport ? QStringLiteral("DF") : QStringLiteral("D"),
            c.Id > 0 ? Num(c.Id) : QString(),
            c.FName,
            Num(c.FieldType),
            Num(c.SizeNum),
            c.Caption,
            YesNoText(c.IsCheckOnce),
            YesNoText(c.IsFiexedCol),
            Num(c.EditType),
            YesNoText(c.IsCanculate),
            YesNoText(c.IsQuate),
            YesNoText(c.IsTotal),
            Num(c.ColNum),
            c.QuateTable,
            c.QuateField,
            formula,
            Num(c.DateStyle)};
}

QStringList CellItems(const FormCellSettings &cell)
{
    // MakeDesignCellTag stores these on consecutive positions from kDesignCellId. The order is not
    // that of MakeCellTag, which starts with EditType and has Id fourth.
    return {cell.Id,      Num(cell.EditType),          cell.EditCondition,
            cell.ShowStr, YesNoText(cell.IsCanculate), Num(cell.CanculateType)};
}

// The "+" or "-" that may follow a formula term closing at `close`; returns
// where the next term starts.
qsizetype TakeMethod(const QString &text, qsizetype close, QString &method)
{
    // At the end of the text a null character fails both comparisons below and `method` keeps its
    // value. In "(A:x)+(B:y)" the ")" is at 4 and the sign at 5, so 6 is returned, the index of
    // the next "(".
    const QChar op = close + 1 < text.size() ? text.at(close + 1) : QChar();
    if (op != u'+' && op != u'-')
        return close + 1;
    method = op;
    return close + 2;
}

// Writes item `index` (1-based) of `items`, padding with empty items.
void PutItem(QStringList &items, int index, const QString &value)
{
    while (items.size() < index)
        items.append(QString());
    items[index - 1] = value;
}
} // namespace

TagItems::TagItems(const QString &text)
{
    // Splitting an empty text would give one empty item; returning here leaves none.
    if (text.isEmpty())
        return;
    m_items = text.split(Sep);
    // One trailing separator ends the last item instead of opening another: "a|b|" gives two
    // items, and "a||" gives "a" and one empty item.
    if (text.endsWith(Sep))
        m_items.removeLast();
}

QString TagItems::Item(int index) const
{
    if (m_items.isEmpty())
        return {};
    // Zero or a negative index means the last item. An index past the end gives an empty text, so
    // short tags need no length check by the caller.
    if (index <= 0)
        return m_items.last();
    return index <= m_items.size() ? m_items.at(index - 1) : QString();
}

int TagItems::IntItem(int index, int fallback) const
{
    bool ok = false;
    const QString text = Item(index).trimmed();
    const int value = text.toInt(&ok);
    if (ok)
        return value;
    // Second try for numbers written with a fraction: "3.0" gives 3 and "2.7" gives 2, cut toward
    // zero. Empty text fails both tries and yields the fallback.
    const double asDouble = text.toDouble(&ok);
    return ok ? int(asDouble) : fallback;
}

double TagItems::DoubleItem(int index, double fallback) const
{
    bool ok = false;
    const double value = Item(index).trimmed().toDouble(&ok);
    return ok ? value : fallback;
}

bool TagItems::BoolItem(int index) const
{
    return ParseYesNo(Item(index));
}

QString MakeDesignColumnTag(const ReportColumn &column, int repType, const QString &columnFormula)
{
    return DesignColumnItems(column, repType, columnFormula).join(Sep);
}

QString NewDesignColumnTag(int col, int repType)
{
    // The literal spells out the 17 items of DesignColumnItems: FieldType 1, SizeNum 0, EditType
    // 1, flags False, `col` as item 13 and DateStyle 0 as item 17.
    QString tag = (repType == kFixedReport ? QStringLiteral("DF") : QStringLiteral("D")) +
                  QStringLiteral("|||1|0||False|False|1|False|False|False|") + Num(col) +
                  QStringLiteral("||||0");
    // Items 18 to 24, in the order of CellItems with the formula last: EditType 1, IsCanculate
    // False, CanculateType 0 and a formula of one blank. Because of the blank the tag does not end
    // in a separator, so TagItems keeps item 24.
    if (repType == kFixedReport)
        tag += QStringLiteral("||1|||False|0| ");
    return tag;
}

ReportColumn ParseDesignColumnTag(const QString &tag, QString *columnFormula)
{
    const TagItems t(tag);
    // Font, FontStyle, FontSize and Align have no place in a design tag and keep the defaults of
    // ReportColumn. The leading "D" or "DF" is not looked at.
    ReportColumn c;
    c.Id = t.IntItem(kDesignId);
    c.FName = t.Item(kDesignFName);
    c.FieldType = t.IntItem(kDesignFieldType);
    c.SizeNum = t.IntItem(kDesignSizeNum);
    c.Caption = t.Item(kDesignCaption);
    c.IsCheckOnce = t.BoolItem(kDesignIsCheckOnce);
    c.IsFiexedCol = t.BoolItem(kDesignIsFiexedCol);
    c.EditType = t.IntItem(kDesignEditType);
    c.IsCanculate = t.BoolItem(kDesignIsCanculate);
    c.IsQuate = t.BoolItem(kDesignIsQuate);
    c.IsTotal = t.BoolItem(kDesignIsTotal);
    c.ColNum = t.IntItem(kDesignColNum);
    c.QuateTable = t.Item(kDesignQuateTable);
    c.QuateField = t.Item(kDesignQuateField);
    if (columnFormula)
        *columnFormula = t.Item(kDesignColumnFormula);
    c.DateStyle = t.IntItem(kDesignDateStyle);
    return c;
}

QString MakeDesignCellTag(const QString &baseTag, const FormCellSettings &cell, const QString &cellFormula)
{
    const TagItems base(baseTag);
    // Too few items for a cell tag means the base describes a column only, and the cell items are
    // appended. They land on their positions only if the base has all 17 column items, as
    // MakeDesignColumnTag writes them.
    if (base.Count() < kDesignCellCanculateType) {
        QString tag = baseTag + Sep + CellItems(cell).join(Sep);
        if (!cellFormula.isEmpty())
            tag += Sep + cellFormula;
        return tag;
    }
    // The base already carries cell items, so they are overwritten in place and repeated edits do
    // not lengthen the tag. Anything behind the formula item is dropped.
    QStringList items = base.Items().mid(0, kDesignCellFormula);
    const QStringList cellItems = CellItems(cell);
    for (int i = 0; i < cellItems.size(); ++i)
        PutItem(items, kDesignCellId + i, cellItems.at(i));
    PutItem(items, kDesignCellFormula, cellFormula);
    // An empty formula is taken off again, so both branches write the same form. Stopping at
    // CanculateType keeps enough items for the result to pass as a cell tag in the test above.
    while (items.size() > kDesignCellCanculateType && items.last().isEmpty())
        items.removeLast();
    return items.join(Sep);
}

FormCellSettings ParseDesignCellTag(const QString &tag, QString *cellFormula)
{
    const TagItems t(tag);
    FormCellSettings cell;
    cell.Id = t.Item(kDesignCellId);
    // A tag that ends before the cell items reads as EditType 1, the value NewDesignColumnTag
    // writes for a new cell.
    cell.EditType = t.IntItem(kDesignCellEditType, 1);
    cell.EditCondition = t.Item(kDesignCellCondition);
    cell.ShowStr = t.Item(kDesignCellShowStr);
    cell.IsCanculate = t.BoolItem(kDesignCellIsCanculate);
    cell.CanculateType = t.IntItem(kDesignCellCanculateType);
    if (cellFormula)
        *cellFormula = t.Item(kDesignCellFormula);
    return cell;
}

QString MakeHeadTailTag(const HeadTailTag &tag)
{
    return QStringList{
        QStringLiteral("H"), tag.Id,     YesNoText(tag.IsHead), YesNoText(tag.IsTitle), Num(tag.ShowType),
        tag.AssociateField,  tag.ShowStr}
        .join(Sep);
}

QString NewHeadTailTag(bool isHead, const QString &cellText)
{
    // Same seven items as MakeHeadTailTag: empty Id, the head flag, IsTitle False, ShowType 1, no
    // field, and `cellText` last, where ParseHeadTailTag reads it as ShowStr.
    return (isHead ? QStringLiteral("H||True|False|1||") : QStringLiteral("H||False|False|1||")) + cellText;
}

HeadTailTag ParseHeadTailTag(const QString &tag)
{
    const TagItems t(tag);
    HeadTailTag h;
    h.Id = t.Item(kHeadTailId);
    h.IsHead = t.BoolItem(kHeadTailIsHead);
    h.IsTitle = t.BoolItem(kHeadTailIsTitle);
    h.ShowType = t.IntItem(kHeadTailShowType, 1);
    h.AssociateField = t.Item(kHeadTailField);
    h.ShowStr = t.Item(kHeadTailShowStr);
    return h;
}

QString MakeColumnTag(const ReportColumn &c)
{
    // Not interchangeable with the design column tag: there is no leading marker, the flags come
    // before the numbers, font and alignment are added at the end, and the column formula is left
    // out.
    return QStringList{c.FName,
                       YesNoText(c.IsCheckOnce),
                       YesNoText(c.IsFiexedCol),
                       YesNoText(c.IsCanculate),
                       YesNoText(c.IsQuate),
                       Num(c.EditType),
                       Num(c.ColNum),
                       Num(c.FieldType),
                       YesNoText(c.IsTotal),
                       Num(c.Id),
                       Num(c.SizeNum),
                       c.Caption,
                       Num(c.DateStyle),
                       c.QuateTable,
                       c.QuateField,
                       Num(c.Font),
                       Num(c.FontStyle),
                       Num(c.FontSize),
                       Num(c.Align)}
        .join(Sep);
}

ReportColumn ParseColumnTag(const QString &tag)
{
    const TagItems t(tag);
    ReportColumn c;
    c.FName = t.Item(kColFName);
    c.IsCheckOnce = t.BoolItem(kColIsCheckOnce);
    c.IsFiexedCol = t.BoolItem(kColIsFiexedCol);
    c.IsCanculate = t.BoolItem(kColIsCanculate);
    c.IsQuate = t.BoolItem(kColIsQuate);
    c.EditType = t.IntItem(kColEditType);
    c.ColNum = t.IntItem(kColColNum);
    c.FieldType = t.IntItem(kColFieldType);
    c.IsTotal = t.BoolItem(kColIsTotal);
    c.Id = t.IntItem(kColId);
    c.SizeNum = t.IntItem(kColSizeNum);
    c.Caption = t.Item(kColCaption);
    c.DateStyle = t.IntItem(kColDateStyle);
    c.QuateTable = t.Item(kColQuateTable);
    c.QuateField = t.Item(kColQuateField);
    c.Font = t.IntItem(kColFont);
    c.FontStyle = t.IntItem(kColFontStyle);
    // Read as a double because IntItem would cut a size of 10.5 to 10.
    c.FontSize = t.DoubleItem(kColFontSize);
    c.Align = t.IntItem(kColAlign);
    return c;
}

QString MakeCellTag(const FormCellSettings &cell, const QString &sheetFormula)
{
    // Every data cell of a fixed-row sheet gets one: built in one buffer.
    char editType[12], kind[12];
    // The longest int, -2147483648, takes 11 characters, so 12 are enough and the conversion
    // cannot fail. No terminating null is written; the end pointers bound the text.
    const auto editTypeEnd = std::to_chars(editType, editType + sizeof editType, cell.EditType).ptr;
    const auto kindEnd = std::to_chars(kind, kind + sizeof kind, cell.CanculateType).ptr;
    const QLatin1StringView yesNo(cell.IsCanculate ? "True" : "False");
    QString tag;
    // The 5 counts the separators between the six fixed items, the 2 those in front of a formula.
    tag.reserve((editTypeEnd - editType) + (kindEnd - kind) + yesNo.size() + cell.Id.size() +
                cell.ShowStr.size() + cell.EditCondition.size() + 5 +
                (sheetFormula.isEmpty() ? 0 : 2 + sheetFormula.size()));
    tag.append(QLatin1StringView(editType, editTypeEnd)).append(Sep).append(yesNo).append(Sep);
    tag.append(QLatin1StringView(kind, kindEnd)).append(Sep).append(cell.Id).append(Sep);
    tag.append(cell.ShowStr).append(Sep).append(cell.EditCondition);
    // The double separator leaves item 7 empty and makes the formula item 8: EditType 1,
    // CanculateType 0, Id 12 and formula A1 give "1|False|0|12||||A1".
    if (!sheetFormula.isEmpty())
        tag.append(Sep).append(Sep).append(sheetFormula);
    return tag;
}

CellTag ParseCellTag(const QString &tag)
{
    const TagItems t(tag);
    CellTag c;
    c.Settings.EditType = t.IntItem(kTagEditType, 1);
    c.Settings.IsCanculate = t.BoolItem(kTagIsCanculate);
    c.Settings.CanculateType = t.IntItem(kTagCanculateType);
    c.Settings.Id = t.Item(kTagFormId);
    c.Settings.ShowStr = t.Item(kTagShowStr);
    c.Settings.EditCondition = t.Item(kTagEditCondition);
    c.Editable = t.Item(kTagEditable);
    c.SheetFormula = t.Item(kTagFormula);
    return c;
}

namespace
{
// Where the term that starts at `from` ends: the first ")" after which the
// text ends or the next term begins (`next` matches at the text after the
// ")"). Captions and values may hold "(", ")", "=", ":", "+" and "-", so the
// first ")" is not enough. Text that fits no term ends at its last ")"; -1
// when there is none.
qsizetype TermClose(const QString &text, qsizetype from, const QRegularExpression &next)
{
    qsizetype last = -1;
    // For a column formula "(F1:a(b)-c)+(F2:d)", the ")" after b is followed by "-c", which begins
    // no term, so the search moves on to the ")" before "+(F2:".
    for (qsizetype close = text.indexOf(u')', from); close >= 0; close = text.indexOf(u')', close + 1)) {
        last = close;
        if (close + 1 == text.size())
            return close;
        // Anchored to the character after the ")": an unanchored match would find a term further
        // on and end this one too early.
        if (next.match(text, close + 1, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            return close;
    }
    return last;
}
} // namespace

bool EvalEditCondition(const QString &condition, const UnitFieldLookup &fieldText)
{
    // A connector (or blanks) and "(" field "=".
    static const QRegularExpression nextTerm(QStringLiteral("[^()=]*\\([^()=]*="));
    // Terms are decided from left to right without precedence, as if grouped from the right:
    // "(A=1)and(B=2)or(C=3)" is false as soon as A fails, whatever C holds. A condition without
    // "(" is true.
    qsizetype open = condition.indexOf(u'(');
    while (open >= 0) {
        const qsizetype eq = condition.indexOf(u'=', open + 1);
        const qsizetype close = TermClose(condition, eq < 0 ? open + 1 : eq + 1, nextTerm);
        const QString term = condition.mid(open + 1, close < 0 ? -1 : close - open - 1);
        const QString rest = close < 0 ? QString() : condition.mid(close + 1);

        const qsizetype termEq = term.indexOf(u'=');
        const QString field = termEq < 0 ? term : term.left(termEq);
        // The whole value, "=" and ")" included.
        const QString value = termEq < 0 ? QString() : term.mid(termEq + 1);
        // Looked up only when the term is reached, so an unknown field behind a deciding term does
        // not throw. The comparison is exact, including case and blanks; a term without "=" holds
        // when the field's text is empty.
        const std::optional<QString> actual = fieldText(field);
        if (!actual)
            throw AppError(QStringLiteral("编辑条件中的单位字段不存在：") + field);
        const bool holds = *actual == value;

        const qsizetype next = rest.indexOf(u'(');
        if (next < 0)
            return holds;
        // Only the exact words, in either case, can end the evaluation. Otherwise this term's
        // result is dropped and the terms that follow decide.
        const QString connector = rest.left(next).toUpper();
        if (!holds && connector == u"AND")
            return false;
        if (holds && connector == u"OR")
            return true;
        // `next` counts from the character after the ")", so this is the index of the next "(" in
        // the whole condition.
        open = close + 1 + next;
    }
    return true;
}

QString MakeEditCondition(const QList<ConditionTerm> &terms)
{
    QString text;
    for (qsizetype i = 0; i < terms.size(); ++i) {
        const ConditionTerm &t = terms.at(i);
        text += u'(' + t.Field + u'=' + t.Value + u')';
        // A missing connector becomes "and"; the last term's connector is not written. Lower case
        // is fine for EvalEditCondition, which compares in upper case.
        if (i + 1 < terms.size())
            text += t.Connector.isEmpty() ? QStringLiteral("and") : t.Connector.toLower();
    }
    return text;
}

QString MakeCellFormula(const QList<CellFormulaTerm> &terms, int canculateType)
{
    QString text;
    for (const CellFormulaTerm &t : terms) {
        // CanculateType 2 names the other report and may carry a "sum" prefix, as in
        // "sum(F/Cap:3:Rep)"; other types give "(F/Cap:3)" and ignore both fields.
        if (canculateType == 2)
            text += t.SingleMethod + u'(' + t.FName + u'/' + t.Caption + u':' + t.Row + u':' +
                    t.ReportCaption + u')';
        else
            text += u'(' + t.FName + u'/' + t.Caption + u':' + t.Row + u')';
        text += t.Method;
    }
    return text;
}

namespace
{
// The parts of a term's text between its parentheses; false when it lacks
// the "/" or the ":" its kind needs, or its row is not an integer.
bool ReadTermInner(const QString &inner, int canculateType, CellFormulaTerm &t)
{
    static const QRegularExpression integer(QStringLiteral("^\\s*-?\\d+\\s*$"));
    const qsizetype slash = inner.indexOf(u'/');
    if (slash < 0)
        return false;
    // The name ends at the first "/", while row and report are split off from the right, so the
    // caption may hold "/" and ":". For type 2, "F/a:b:3:Rep" gives caption "a:b", row 3 and
    // report "Rep".
    t.FName = inner.left(slash);
    QString body = inner.mid(slash + 1);
    if (canculateType == 2) {
        const qsizetype last = body.lastIndexOf(u':');
        if (last < 0)
            return false;
        t.ReportCaption = body.mid(last + 1);
        body.truncate(last);
    }
    const qsizetype colon = body.lastIndexOf(u':');
    if (colon < 0)
        return false;
    t.Row = body.mid(colon + 1);
    t.Caption = body.left(colon);
    // This test lets SplitCellFormula reject a ")" that is still inside the caption.
    return integer.match(t.Row).hasMatch();
}
} // namespace

QList<CellFormulaPiece> SplitCellFormula(const QString &text, int canculateType)
{
    using Kind = CellFormulaPieceKind;
    const QStringView view(text);
    const qsizetype size = text.size();
    // A term is followed by the end, an operator, "sum" or another term; a
    // ")" inside a caption is not.
    const auto endsTerm = [&](qsizetype at) {
        while (at < size && text.at(at).isSpace())
            ++at;
        return at >= size || text.at(at) == u'+' || text.at(at) == u'-' || text.at(at) == u'(' ||
               view.mid(at).startsWith(u"sum");
    };
    QList<CellFormulaPiece> pieces;
    qsizetype pos = 0;
    while (pos < size) {
        const QChar c = text.at(pos);
        if (c.isSpace()) {
            ++pos;
        } else if (c == u'+' || c == u'-') {
            pieces.append({c == u'+' ? Kind::Plus : Kind::Minus, {}});
            ++pos;
        } else if (view.mid(pos).startsWith(u"sum")) {
            pieces.append({Kind::Sum, {}});
            pos += 3;
        } else {
            qsizetype close = -1;
            CellFormulaTerm term;
            for (qsizetype at = c == u'(' ? text.indexOf(u')', pos + 1) : -1; at >= 0;
                 at = text.indexOf(u')', at + 1)) {
                // A fresh term for each attempt, since ReadTermInner fills fields before it may
                // refuse the text.
                CellFormulaTerm t;
                if (!ReadTermInner(text.mid(pos + 1, at - pos - 1), canculateType, t))
                    continue;
                const bool ends = endsTerm(at + 1);
                // The first readable close is kept as a fallback and replaced only by one that
                // properly ends a term. In "(F/a(b):3)+(G/c:4)" the first ")" leaves "F/a(b",
                // which has no ":", so the second one is taken.
                if (close < 0 || ends) {
                    close = at;
                    term = t;
                }
                if (ends)
                    break;
            }
            if (close < 0) {
                pieces.append({Kind::Unreadable, {}});
                // There is no reliable place to resume, so this piece is the last and the
                // remaining text is not split.
                break;
            }
            pieces.append({Kind::Term, term});
            pos = close + 1;
        }
    }
    return pieces;
}

QList<CellFormulaTerm> ParseCellFormula(const QString &text, int canculateType)
{
    QList<CellFormulaTerm> terms;
    QString single;
    bool afterTerm = false;
    for (const CellFormulaPiece &piece : SplitCellFormula(text, canculateType)) {
        switch (piece.Kind) {
        case CellFormulaPieceKind::Term:
            terms.append(piece.Term);
            // A "sum" seen before the term is used only for type 2, but cleared for any type so
            // that it cannot reach a later term.
            if (canculateType == 2)
                terms.last().SingleMethod = single;
            single.clear();
            afterTerm = true;
            // Goes on with the next piece past the reset of `afterTerm` below; an operator can
            // then still attach to this term.
            continue;
        case CellFormulaPieceKind::Plus:
        case CellFormulaPieceKind::Minus:
            // Only the operator directly behind a term counts. A leading sign, or the second of
            // two signs, is ignored.
            if (afterTerm)
                terms.last().Method =
                    piece.Kind == CellFormulaPieceKind::Plus ? QStringLiteral("+") : QStringLiteral("-");
            break;
        case CellFormulaPieceKind::Sum:
            single = QStringLiteral("sum");
            break;
        case CellFormulaPieceKind::Unreadable:
            // Terms read before the unreadable part are still returned.
            return terms;
        }
        afterTerm = false;
    }
    return terms;
}

QString MakeColumnFormula(const QList<ColumnFormulaTerm> &terms)
{
    QString text;
    for (const ColumnFormulaTerm &t : terms)
        text += u'(' + t.FName + u':' + t.Caption + u')' + t.Method;
    return text;
}

QList<ColumnFormulaTerm> ParseColumnFormula(const QString &text)
{
    // After a term: "+" or "-" and the next term's "(" FName ":".
    static const QRegularExpression nextTerm(QStringLiteral("[+-]\\([^():]*:"));
    QList<ColumnFormulaTerm> terms;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'(', pos);
        // The first ":" ends FName, so only the caption may contain further colons. Without a "(",
        // ":" or ")" the loop ends and keeps the terms found so far.
        const qsizetype colon = open < 0 ? -1 : text.indexOf(u':', open);
        const qsizetype close = colon < 0 ? -1 : TermClose(text, colon + 1, nextTerm);
        if (close < 0)
            break;
        ColumnFormulaTerm t;
        t.FName = text.mid(open + 1, colon - open - 1);
        t.Caption = text.mid(colon + 1, close - colon - 1);
        // Continues behind the operator if there is one; the next round then searches for "(" from
        // there, skipping any other text in between.
        pos = TakeMethod(text, close, t.Method);
        terms.append(t);
    }
    return terms;
}
