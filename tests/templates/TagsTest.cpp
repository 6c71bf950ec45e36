/*
 * Checks the text forms in which a report design is kept: item lists separated by "|", edit
 * conditions made of bracketed terms, and formulas over cells and columns. The usual pattern is to
 * build a text from a struct, compare it with a literal and parse it back into the same fields,
 * which holds writer and reader to one layout. TagItems is tested first because later tests use it
 * to look at single items by number. The tests need neither a database nor a window; their input
 * is literals and one shared sample column.
 */
#include "templates/Tags.h"

#include <gtest/gtest.h>

#include <QHash>

namespace
{
// Many fields get values that can be told apart, such as Id 41, SizeNum 18 and ColNum 3, so that
// an item written to the wrong place shows up in a comparison. IsFiexedCol is not set here, and
// ColumnTagRoundTrips expects it to come back false. ColumnTagHasNineteenItemsInOrder spells these
// values out in a literal, so a change here has to be made there as well.
ReportColumn SampleColumn()
{
    ReportColumn c;
    c.Id = 41;
    c.FName = QStringLiteral("sfzh");
    c.FieldType = 2;
    c.SizeNum = 18;
    c.Caption = QStringLiteral("身份证号");
    c.IsCheckOnce = true;
    c.EditType = 1;
    c.IsQuate = true;
    c.ColNum = 3;
    c.QuateTable = QStringLiteral("Duty");
    c.QuateField = QStringLiteral("DutyName");
    c.Font = 2;
    c.FontStyle = 6;
    c.FontSize = 10.5;
    c.Align = 36;
    c.DateStyle = 0;
    return c;
}
} // namespace

// An empty item between separators counts, but an empty one after the last separator does not:
// "a||b" has 3 items and "a|b|" has 2. A single blank is a real item, so "x|y| " has 3. Writers
// that need a last item to be counted can therefore end the tag with a blank.
TEST(TagItems, CountsAndReadsLikeTheListRoutines)
{
    // Items are numbered from 1. An index past the end gives an empty string, as item 5 of "a|b"
    // does, while 0 and -1 both give the last item, here "c".
    struct Case {
        const char16_t *text;
        int count;
        int index;
        const char16_t *item;
    } cases[] = {
        {u"a|b|c", 3, 2, u"b"},  {u"a|b", 2, 5, u""},  {u"", 0, 1, u""},
        {u"a||b", 3, 2, u""},    {u"a|b|", 2, 3, u""}, {u"a|b|c", 3, 0, u"c"},
        {u"a|b|c", 3, -1, u"c"}, {u" ", 1, 1, u" "},   {u"x|y| ", 3, 3, u" "},
    };
    for (const Case &c : cases) {
        const TagItems t(QString::fromUtf16(c.text));
        EXPECT_EQ(t.Count(), c.count) << QString::fromUtf16(c.text).toStdString();
        EXPECT_EQ(t.Item(c.index), QString::fromUtf16(c.item)) << QString::fromUtf16(c.text).toStdString();
    }
}

// Letter case does not matter on input, and both 1 and -1 mean yes. Whatever is not recognised,
// such as "2" or "x", reads as false instead of raising an error. Output uses just the two
// spellings True and False, which the tag literals in the other tests depend on.
TEST(TagItems, YesNoTextsAcceptedOnInput)
{
    for (const char *t : {"True", "true", "YES", "1", "-1"})
        EXPECT_TRUE(ParseYesNo(QString::fromLatin1(t))) << t;
    for (const char *t : {"False", "no", "0", "", "2", "x"})
        EXPECT_FALSE(ParseYesNo(QString::fromLatin1(t))) << t;
    EXPECT_EQ(YesNoText(true), QStringLiteral("True"));
    EXPECT_EQ(YesNoText(false), QStringLiteral("False"));
}

// The first argument ends up in item 13, the column number, and the second chooses the form: 1
// gives a "D" tag of 17 items, 0 a "DF" tag that goes on with default cell settings in items 18 to
// 24.
TEST(DesignTags, NewColumnTagsHaveTheDesignerDefaults)
{
    EXPECT_EQ(NewDesignColumnTag(5, 1), QStringLiteral("D|||1|0||False|False|1|False|False|False|5||||0"));
    const QString fixed = NewDesignColumnTag(5, 0);
    EXPECT_EQ(fixed, QStringLiteral("DF|||1|0||False|False|1|False|False|False|5||||0||1|||False|0| "));
    const TagItems t(fixed);
    // The fixed form ends in "0| ". Its final blank is what makes item 24 count; with nothing
    // after the last separator the count would be 23.
    EXPECT_EQ(t.Count(), 24);
    EXPECT_EQ(t.Item(19), QStringLiteral("1"));
    EXPECT_EQ(t.Item(23), QStringLiteral("0"));
}

// Item 1 tells the form (D or DF), item 2 the Id, item 13 the column number and item 16 the column
// formula. The formula is not a field of ReportColumn, so it goes in as an argument of its own and
// comes back through the pointer given to the parser.
TEST(DesignTags, ColumnTagRoundTrips)
{
    const ReportColumn c = SampleColumn();
    const QString tag = MakeDesignColumnTag(c, 1, QStringLiteral("(a:x)+(b:y)"));
    const TagItems t(tag);
    ASSERT_EQ(t.Count(), 17);
    EXPECT_EQ(t.Item(1), QStringLiteral("D"));
    EXPECT_EQ(t.Item(2), QStringLiteral("41"));
    EXPECT_EQ(t.Item(7), QStringLiteral("True"));
    EXPECT_EQ(t.Item(13), QStringLiteral("3"));
    EXPECT_EQ(t.Item(16), QStringLiteral("(a:x)+(b:y)"));
    EXPECT_EQ(t.Item(17), QStringLiteral("0"));
    EXPECT_EQ(TagItems(MakeDesignColumnTag(c, 0, {})).Item(1), QStringLiteral("DF"));

    QString formula;
    const ReportColumn back = ParseDesignColumnTag(tag, &formula);
    EXPECT_EQ(back.Id, 41);
    EXPECT_EQ(back.FName, c.FName);
    EXPECT_EQ(back.Caption, c.Caption);
    EXPECT_TRUE(back.IsCheckOnce);
    EXPECT_TRUE(back.IsQuate);
    EXPECT_FALSE(back.IsFiexedCol);
    EXPECT_EQ(back.QuateField, c.QuateField);
    EXPECT_EQ(formula, QStringLiteral("(a:x)+(b:y)"));

    // An Id of 0 stands for a column not stored yet and is written as an empty item, not as "0".
    ReportColumn unsaved = c;
    unsaved.Id = 0;
    EXPECT_EQ(TagItems(MakeDesignColumnTag(unsaved, 1, {})).Item(2), QString());
}

// A cell tag is the 17 items of its column tag followed by six settings, which makes 23; a cell
// formula may follow as item 24. Building a cell tag from a text that is already one must keep
// items 1 to 17 and replace the rest, or each pass would add six more items.
TEST(DesignTags, CellTagNeverGrowsTwice)
{
    const QString columnTag = MakeDesignColumnTag(SampleColumn(), 0, {});
    FormCellSettings cell{QStringLiteral("7"),      5,    QStringLiteral("(IsAtBJ=True)"),
                          QStringLiteral("不适用"), true, 1};

    const QString first = MakeDesignCellTag(columnTag, cell);
    const TagItems a(first);
    EXPECT_EQ(a.Count(), 23);
    EXPECT_EQ(a.Item(18), QStringLiteral("7"));
    EXPECT_EQ(a.Item(19), QStringLiteral("5"));
    EXPECT_EQ(a.Item(20), QStringLiteral("(IsAtBJ=True)"));
    EXPECT_EQ(a.Item(22), QStringLiteral("True"));
    EXPECT_EQ(a.Item(23), QStringLiteral("1"));

    // The renderer reuses the tag of the cell at StartRow, which by then may
    // already be a full cell tag with a formula in item 24.
    const QString withFormula = first + QStringLiteral("|(a/x:6)+(b/y:7)");
    // This cell has no formula, so item 24 of the old text has to disappear too. Otherwise the
    // cell would inherit (a/x:6)+(b/y:7) from the tag it was built on.
    FormCellSettings other{QStringLiteral("8"), 1, {}, {}, false, 0};
    const QString second = MakeDesignCellTag(withFormula, other);
    const TagItems b(second);
    EXPECT_EQ(b.Count(), 23);
    EXPECT_EQ(b.Item(18), QStringLiteral("8"));
    EXPECT_EQ(b.Item(19), QStringLiteral("1"));
    EXPECT_EQ(b.Item(24), QString());
    EXPECT_EQ(b.Item(3), QStringLiteral("sfzh"));

    QString formula;
    // The settings and the formula are read from one text: items 18 to 23 fill the struct and item
    // 24 comes back through the pointer, just as the column parser does with item 16.
    const FormCellSettings parsed = ParseDesignCellTag(withFormula, &formula);
    EXPECT_EQ(parsed.EditType, 5);
    EXPECT_EQ(parsed.ShowStr, QStringLiteral("不适用"));
    EXPECT_EQ(formula, QStringLiteral("(a/x:6)+(b/y:7)"));
}

// The order is H, Id, IsHead, IsTitle, ShowType, AssociateField and text. A new tag leaves the Id
// empty and starts with ShowType 1. The second literal ends in a separator because its text is
// empty.
TEST(DesignTags, HeadTailTags)
{
    EXPECT_EQ(NewHeadTailTag(true, QStringLiteral("单位：")), QStringLiteral("H||True|False|1||单位："));
    EXPECT_EQ(NewHeadTailTag(false, QString()), QStringLiteral("H||False|False|1||"));
    HeadTailTag h{QStringLiteral("12"), false, true, 2, QStringLiteral("Dept_Code"), QStringLiteral("T")};
    const QString tag = MakeHeadTailTag(h);
    EXPECT_EQ(tag, QStringLiteral("H|12|False|True|2|Dept_Code|T"));
    const HeadTailTag back = ParseHeadTailTag(tag);
    EXPECT_EQ(back.Id, h.Id);
    EXPECT_FALSE(back.IsHead);
    EXPECT_TRUE(back.IsTitle);
    EXPECT_EQ(back.ShowType, 2);
    EXPECT_EQ(back.AssociateField, h.AssociateField);
}

// This layout differs from the design tag of the same column: there is no leading D or DF and no
// formula, the name comes first, and the Id stands in item 10 instead of item 2. The two parsers
// cannot be swapped for each other.
TEST(DataTags, ColumnTagHasNineteenItemsInOrder)
{
    const QString tag = MakeColumnTag(SampleColumn());
    EXPECT_EQ(tag, QStringLiteral(
                       "sfzh|True|False|False|True|1|3|2|False|41|18|身份证号|0|Duty|DutyName|2|6|10.5|36"));
    const ReportColumn back = ParseColumnTag(tag);
    EXPECT_EQ(back.FName, QStringLiteral("sfzh"));
    EXPECT_EQ(back.Id, 41);
    EXPECT_EQ(back.ColNum, 3);
    EXPECT_EQ(back.FieldType, 2);
    EXPECT_DOUBLE_EQ(back.FontSize, 10.5);
    EXPECT_EQ(back.Align, 36);
    EXPECT_EQ(back.QuateTable, QStringLiteral("Duty"));
}

// The order is edit type, calculated flag, formula kind, Id, shown text and condition. An empty
// item 7 is written before the formula to keep it in item 8. Without a formula the tag stops after
// the condition, as the second literal shows with its six items.
TEST(DataTags, CellTagKeepsFormulaInItemEight)
{
    FormCellSettings cell{QStringLiteral("99"), 4, QString(), QStringLiteral("-"), true, 1};
    const QString tag = MakeCellTag(cell, QStringLiteral("B5+C5-D5"));
    EXPECT_EQ(tag, QStringLiteral("4|True|1|99|-|||B5+C5-D5"));
    const CellTag parsed = ParseCellTag(tag);
    EXPECT_EQ(parsed.Settings.EditType, 4);
    EXPECT_EQ(parsed.Settings.Id, QStringLiteral("99"));
    EXPECT_EQ(parsed.Editable, QString());
    EXPECT_EQ(parsed.SheetFormula, QStringLiteral("B5+C5-D5"));

    FormCellSettings plain{QStringLiteral("3"), 2,     QStringLiteral("(IsAtBJ=True)"),
                           QStringLiteral("x"), false, 0};
    EXPECT_EQ(MakeCellTag(plain), QStringLiteral("2|False|0|3|x|(IsAtBJ=True)"));
}

// Each case also states how many fields may be looked up, which proves where evaluation stops. In
// (UnitTypeCode=02)and(IsAtBJ=True)or(Dept_Code=101) the first term is false and "and" follows, so
// the answer is false after one lookup, although the last term would hold. A connector written
// with blanks around it does not stop the evaluation: the second term is still read and decides.
TEST(EditCondition, EvaluatesLeftToRightWithoutPrecedence)
{
    // The values are picked to disturb a simple parser: Name ends in a blank, Note contains "=",
    // and Title contains brackets. They must compare as whole texts, without trimming or cutting.
    const QHash<QString, QString> unit{{QStringLiteral("IsAtBJ"), QStringLiteral("True")},
                                       {QStringLiteral("UnitTypeCode"), QStringLiteral("01")},
                                       {QStringLiteral("Dept_Code"), QStringLiteral("101")},
                                       {QStringLiteral("Name"), QStringLiteral("财政局 ")},
                                       {QStringLiteral("Note"), QStringLiteral("a=b")},
                                       {QStringLiteral("Title"), QStringLiteral("工资(元)")}};
    int lookups = 0;
    // The lambda holds the counter by reference, so it has to be set back to 0 before each case.
    // An empty optional reports an unknown field, which is different from a field with an empty
    // value.
    const UnitFieldLookup lookup = [&](const QString &field) -> std::optional<QString> {
        ++lookups;
        const auto it = unit.find(field);
        if (it == unit.end())
            return std::nullopt;
        return *it;
    };
    struct Case {
        const char16_t *condition;
        bool expected;
        int lookups;
    } cases[] = {
        {u"", true, 0},
        {u"(IsAtBJ=True)", true, 1},
        {u"(IsAtBJ=true)", false, 1},                      // values compare case-sensitively
        {u"(UnitTypeCode=02)or(Dept_Code=999)", false, 2}, // both false
        {u"(UnitTypeCode=02)or(Dept_Code=101)", true, 2},  // only the second holds
        {u"(UnitTypeCode=02)and(Missing=1)", false, 1},    // and stops at a false term
        {u"(IsAtBJ=True)OR(Missing=1)", true, 1},          // or stops at a true term
        {u"(UnitTypeCode=02)and(IsAtBJ=True)or(Dept_Code=101)", false, 1},
        {u"(IsAtBJ=True)and(UnitTypeCode=01)and(Dept_Code=101)", true, 3},
        {u"(IsAtBJ=True) and (UnitTypeCode=02)", false, 2}, // blanked connector passes on
        {u"(Name=财政局)", false, 1},                       // blanks count
        {u"(Name=财政局 )", true, 1},
        {u"(Dept_Code=1=1)", false, 1}, // the whole value, "=" included
        {u"(Dept_Code=10)or(Name=财政局 )", true, 2},
        {u"(Note=a=b)", true, 1},
        {u"(Note=a=b)and(IsAtBJ=True)", true, 2},
        {u"(Title=工资(元))or(Dept_Code=999)", true, 1}, // ")" inside the value
        {u"(Title=工资(元)and(Dept_Code=101)", false, 1},
    };
    for (const Case &c : cases) {
        lookups = 0;
        const QString text = QString::fromUtf16(c.condition);
        EXPECT_EQ(EvalEditCondition(text, lookup), c.expected) << text.toStdString();
        EXPECT_EQ(lookups, c.lookups) << text.toStdString();
    }
    // An unknown field raises AppError only when its term is reached. The table's
    // (UnitTypeCode=02)and(Missing=1) passes without one, while here the first term is true and
    // evaluation has to read Nope.
    EXPECT_THROW(EvalEditCondition(QStringLiteral("(IsAtBJ=True)and(Nope=1)"), lookup), AppError);
}

// Each term carries the connector that stands after it, so the last one has none. "AND" is lowered
// to "and" on writing, while the evaluator also takes "OR" in capitals.
TEST(EditCondition, WrittenWithLowerCaseConnectors)
{
    EXPECT_EQ(MakeEditCondition({{QStringLiteral("IsAtBJ"), QStringLiteral("True"), QStringLiteral("AND")},
                                 {QStringLiteral("UnitTypeCode"), QStringLiteral("01"), QStringLiteral("or")},
                                 {QStringLiteral("Dept_Code"), QStringLiteral("101"), QString()}}),
              QStringLiteral("(IsAtBJ=True)and(UnitTypeCode=01)or(Dept_Code=101)"));
}

// The fields of a term are, in order, the single method, name, caption, row, report caption and
// the operator that follows. Kind 1 writes (name/caption:row); kind 2 adds the report caption
// after the row and puts the method, such as sum, before the bracket. Row is text, and -1 appears
// together with sum.
TEST(Formulas, CellFormulasRoundTrip)
{
    const QList<CellFormulaTerm> within{
        {{}, QStringLiteral("a1"), QStringLiteral("工资"), QStringLiteral("7"), {}, QStringLiteral("+")},
        {{}, QStringLiteral("a1"), QStringLiteral("工资(元)"), QStringLiteral("8"), {}, QStringLiteral("-")},
        {{}, QStringLiteral("a2"), QStringLiteral("扣款"), QStringLiteral("7"), {}, {}}};
    const QString text = MakeCellFormula(within, 1);
    EXPECT_EQ(text, QStringLiteral("(a1/工资:7)+(a1/工资(元):8)-(a2/扣款:7)"));
    const QList<CellFormulaTerm> back = ParseCellFormula(text, 1);
    ASSERT_EQ(back.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].FName, within[i].FName);
        EXPECT_EQ(back[i].Caption, within[i].Caption);
        EXPECT_EQ(back[i].Row, within[i].Row);
        EXPECT_EQ(back[i].Method, within[i].Method);
    }

    const QList<CellFormulaTerm> cross{
        {QStringLiteral("sum"), QStringLiteral("je"), QStringLiteral("金额"), QStringLiteral("-1"),
         QStringLiteral("rygz"), QStringLiteral("+")},
        {{}, QStringLiteral("rs"), QStringLiteral("人数"), QStringLiteral("3"), QStringLiteral("rygz"), {}}};
    const QString crossText = MakeCellFormula(cross, 2);
    EXPECT_EQ(crossText, QStringLiteral("sum(je/金额:-1:rygz)+(rs/人数:3:rygz)"));
    const QList<CellFormulaTerm> crossBack = ParseCellFormula(crossText, 2);
    ASSERT_EQ(crossBack.size(), 2);
    EXPECT_EQ(crossBack[0].SingleMethod, QStringLiteral("sum"));
    EXPECT_EQ(crossBack[0].Row, QStringLiteral("-1"));
    EXPECT_EQ(crossBack[0].ReportCaption, QStringLiteral("rygz"));
    EXPECT_EQ(crossBack[1].SingleMethod, QString());
    EXPECT_EQ(crossBack[1].Caption, QStringLiteral("人数"));
    EXPECT_EQ(crossBack[1].Method, QString());
    EXPECT_TRUE(ParseCellFormula(QString(), 1).isEmpty());
    EXPECT_TRUE(ParseCellFormula(QStringLiteral(" "), 1).isEmpty());
}

TEST(Formulas, CellFormulaCaptionsMayHoldColonsAndOperators)
{
    // Every caption a column may carry, at the start, middle and end of a
    // formula of either kind: what the renderer writes is read back whole.
    const QStringList captions{QStringLiteral("金:额"),
                               QStringLiteral("a+b"),
                               QStringLiteral("扣-款"),
                               QStringLiteral(":+-:"),
                               QStringLiteral("比例:4"),
                               QStringLiteral("工资(元)"),
                               QString()};
    // With the caption "比例:4" and row 4 the first term of kind 1 reads (je/比例:4:4). The reader
    // must take the last colon as the one before the row, and in kind 2 leave room for the report
    // caption behind it.
    for (const QString &caption : captions)
        for (int kind : {1, 2}) {
            const QList<CellFormulaTerm> terms{
                {kind == 2 ? QStringLiteral("sum") : QString(), QStringLiteral("je"), caption,
                 kind == 2 ? QStringLiteral("-1") : QStringLiteral("4"), QStringLiteral("gz"),
                 QStringLiteral("+")},
                {{},
                 QStringLiteral("rs"),
                 caption,
                 QStringLiteral("5"),
                 QStringLiteral("gz"),
                 QStringLiteral("-")},
                {{}, QStringLiteral("je"), caption, QStringLiteral("12"), QStringLiteral("gz"), {}}};
            const QString text = MakeCellFormula(terms, kind);
            const QList<CellFormulaTerm> back = ParseCellFormula(text, kind);
            // A fatal assertion is needed here, since the loop below indexes three terms and would
            // run past the end of a shorter list.
            ASSERT_EQ(back.size(), 3) << text.toStdString();
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(back[i].FName, terms[i].FName) << text.toStdString();
                EXPECT_EQ(back[i].Caption, caption) << text.toStdString();
                EXPECT_EQ(back[i].Row, terms[i].Row) << text.toStdString();
                EXPECT_EQ(back[i].Method, terms[i].Method) << text.toStdString();
                // Kind 1 has no place for the report caption. The "gz" put into its terms is not
                // written, so this field is compared for kind 2 only.
                if (kind == 2) {
                    EXPECT_EQ(back[i].ReportCaption, QStringLiteral("gz")) << text.toStdString();
                    EXPECT_EQ(back[i].SingleMethod, terms[i].SingleMethod) << text.toStdString();
                }
            }
        }
    // The text splits into the term, the plus sign and the "?". What cannot be read is kept as a
    // piece of its own, so a caller can tell a damaged formula from a complete one.
    const QList<CellFormulaPiece> pieces = SplitCellFormula(QStringLiteral("(je/金额:4)+?"), 1);
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(pieces[2].Kind, CellFormulaPieceKind::Unreadable);
}

// Column formulas use (name:caption) with a colon and no row, unlike the slash of cell formulas.
// The operator belongs to the term before it, so the last term comes back with an empty Method.
TEST(Formulas, ColumnFormulasRoundTrip)
{
    const QList<ColumnFormulaTerm> terms{{QStringLiteral("a1"), QStringLiteral("工资"), QStringLiteral("+")},
                                         {QStringLiteral("a2"), QStringLiteral("津贴"), QStringLiteral("-")},
                                         {QStringLiteral("a3"), QStringLiteral("扣款"), {}}};
    const QString text = MakeColumnFormula(terms);
    EXPECT_EQ(text, QStringLiteral("(a1:工资)+(a2:津贴)-(a3:扣款)"));
    const QList<ColumnFormulaTerm> back = ParseColumnFormula(text);
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[0].Method, QStringLiteral("+"));
    EXPECT_EQ(back[1].Method, QStringLiteral("-"));
    EXPECT_EQ(back[2].Method, QString());
    EXPECT_EQ(back[2].FName, QStringLiteral("a3"));
    EXPECT_EQ(back[1].Caption, QStringLiteral("津贴"));
}

TEST(Formulas, ColumnFormulaCaptionsHoldAnyText)
{
    // Captions with ( ) - + : and Chinese text, each at the start, middle and
    // end of a formula.
    const QStringList captions{
        QStringLiteral("工资(元)"), QStringLiteral("津贴"),   QStringLiteral("扣款-罚款"),
        QStringLiteral("a+b"),      QStringLiteral("比例:%"), QStringLiteral("(合计)"),
        QStringLiteral("x)+(y"),    QStringLiteral(")"),      QStringLiteral("")};
    // The caption "x)+(y" is the hard one: its formula is (a1:x)+(y)+(a2:x)+(y)-(a3:x)+(y).
    // Splitting at each bracketed operator would give six pieces instead of three terms.
    for (const QString &caption : captions) {
        const QList<ColumnFormulaTerm> terms{{QStringLiteral("a1"), caption, QStringLiteral("+")},
                                             {QStringLiteral("a2"), caption, QStringLiteral("-")},
                                             {QStringLiteral("a3"), caption, {}}};
        const QList<ColumnFormulaTerm> back = ParseColumnFormula(MakeColumnFormula(terms));
        ASSERT_EQ(back.size(), 3) << caption.toStdString();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(back[i].FName, terms[i].FName) << caption.toStdString();
            EXPECT_EQ(back[i].Caption, caption) << caption.toStdString();
            EXPECT_EQ(back[i].Method, terms[i].Method) << caption.toStdString();
        }
    }
    const QList<ColumnFormulaTerm> seen =
        ParseColumnFormula(QStringLiteral("(a1:工资(元))+(a2:津贴)-(a3:扣款)"));
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[0].Caption, QStringLiteral("工资(元)"));
    EXPECT_EQ(seen[0].Method, QStringLiteral("+"));
    EXPECT_TRUE(ParseColumnFormula(QString()).isEmpty());
}
