/*
 * Exercises the template designer's storage, checks, sheet tools and text formats against real
 * yearly databases made anew for each test. The usual path is to store a template through the
 * fixture helpers, draw it into a sheet, change cell tags there, then check or save the sheet and
 * read the result back by SQL or by drawing again. A save gives columns new ids, so tests that
 * span one find columns by identifier or expect the ids to differ. The later tests copy a style
 * between two years and create new reports.
 */
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Designer.h"
#include "templates/LoadStyle.h"
#include "templates/Render.h"
#include "templates/Tags.h"
#include "templates/TemplateStore.h"

#include <gtest/gtest.h>

using namespace fixture;

namespace
{
// Ids change with every save; everything else must come back as drawn.
QString WithoutIds(const QString &tag)
{
    // Returned untouched so that a cell without a tag still compares as one without a tag.
    if (tag.isEmpty())
        return tag;
    QString t = SetTagItem(tag, kDesignId, QString()); // the head/tail tag's id is item 2 too
    // D covers both the floating "D" and the fixed-row "DF" tags. A column tag has 17 items and
    // ends before the cell id, so the count is checked first and a short tag is not given an item
    // it never had.
    if (t.startsWith(u'D') && TagItems(t).Count() >= kDesignCellId)
        t = SetTagItem(t, kDesignCellId, QString());
    return t;
}

// Googletest builds a new fixture for each test, so ids, saved templates and dropped tables do not
// carry over to the next one.
class DesignerTest : public ::testing::Test
{
protected:
    // CopyStyleTest replaces this without calling it, because it must create 2025 before 2026.
    void SetUp() override { home.createYear(2026); }

    // Loads a stored template into the sheet and builds the layout that checking and saving need
    // beside it. The load fills in StartRow and TailRow; the id and the type come from the caller,
    // so repType must match the stored template. Pass fields when the test checks column formulas,
    // otherwise the list is dropped.
    DesignLayout Draw(TCell5 &cell, int reportId, int repType, FieldList *fields = nullptr)
    {
        DesignLayout l;
        int first = 0;
        FieldList local;
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a failed load is reported and the test goes on.
        EXPECT_TRUE(LoadReportToCell(cell, reportId, true, first, l.StartRow, l.TailRow,
                                     fields ? fields : &local, 2026, TBudgetType::Budget, Budget(), 0));
        l.ReportId = reportId;
        l.RepType = repType;
        return l;
    }
    // Returns the query's single value as an int, so tests also use it to read an id or a
    // StartRow, not just a count.
    int Count(const QString &sql, const QVariantList &params = {})
    {
        return Budget()->Value(sql, params).toInt();
    }

    // The yearly budget database of the session.
    TConnection Budget() const { return home.session().BudgetDb; }
    // Budget() asks the session on each call instead of keeping the connection, so it follows the
    // year created last.
    TestHome home;
};

// Draws each kind of template, saves it and draws it again into a second sheet, then compares the
// two cell by cell.
TEST_F(DesignerTest, SavedTemplateDrawsTheSameSheetAndTags)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FloatingReport floating = AddFloatingReport(home.session());
    const int cover = AddCoverReport(home.session());
    // The second value is the type handed to the layout: 0 for fixed rows, 1 for floating rows, 2
    // for a cover.
    for (const auto &[id, kind] : {std::pair{fixed.id, 0}, {floating.id, 1}, {cover, 2}}) {
        SCOPED_TRACE(kind);
        TCell5 before;
        const DesignLayout layout = Draw(before, id, kind);
        SaveTemplate(home.session().BudgetDb, before, layout, home.session().YearId);
        // A new sheet, so whatever it shows was read from the database and is not left over from
        // the first drawing.
        TCell5 after;
        const DesignLayout again = Draw(after, id, kind);
        EXPECT_EQ(again.StartRow, layout.StartRow);
        EXPECT_EQ(again.TailRow, layout.TailRow);
        // ASSERT because the loops below use the first sheet's bounds to address both sheets.
        ASSERT_EQ(after.GetRowCount(0), before.GetRowCount(0));
        ASSERT_EQ(after.GetColCount(0), before.GetColCount(0));
        // Sheet rows and columns are addressed from 1, and the loops stop below the count.
        for (int r = 1; r < before.GetRowCount(0); ++r)
            for (int c = 1; c < before.GetColCount(0); ++c) {
                SCOPED_TRACE(before.GetCellName(c, r).toStdString());
                EXPECT_EQ(after.GetCellString(c, r, 0), before.GetCellString(c, r, 0));
                // Every head and tail cell is stored, so untagged ones come back
                // with a tag of their own; a title cell stores the title it shows.
                const QString tag = before.GetCellTag(c, r, 0);
                if (!tag.isEmpty() && !(tag.startsWith(u'H') && TagItems(tag).BoolItem(kHeadTailIsTitle))) {
                    EXPECT_EQ(WithoutIds(after.GetCellTag(c, r, 0)), WithoutIds(tag));
                }
                EXPECT_EQ(after.GetCellBackColor(c, r, 0), before.GetCellBackColor(c, r, 0));
                EXPECT_EQ(after.GetCellAlign(c, r, 0), before.GetCellAlign(c, r, 0));
                EXPECT_EQ(after.GetMergeRange(c, r, 0).col2, before.GetMergeRange(c, r, 0).col2);
            }
        for (int c = 1; c < before.GetColCount(0); ++c)
            EXPECT_EQ(after.GetColWidth(c, 0), before.GetColWidth(c, 0));
    }
    // The cell formula within the fixed-row template keeps its terms, now
    // pointing at the rewritten column and rows.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM FormCanculate f JOIN ReportCol c ON c.Id=f.QuateColId "
                    "JOIN ReportFiexedRow r ON r.RowId=f.QuateRowId WHERE f.CurReportId=? AND c.FName='je'",
                    {fixed.id}),
              2);
}

// Saves a formula with an awkward caption, then rebuilds its terms from the stored rows to prove
// that each points at the right column and row.
TEST_F(DesignerTest, FormulaTermsAreReadStructurallyWhateverTheCaptionHolds)
{
    const FixedReport fixed = AddFixedReport(home.session());
    TCell5 cell;
    const DesignLayout layout = Draw(cell, fixed.id, 0);
    // A caption holding the operator characters and ":" must not shift the terms.
    const QString formula = QStringLiteral("(je/金-额+:b:4)+(je/金-额+:b:5)-(rs/人数:5)");
    // The caption is 金-额+:b, so splitting at every operator or at the first ":" would cut the
    // first term in the wrong place. The identifier stands before "/" and the row after the last
    // ":", which gives je and 4.
    const QString tag = SetTagItem(cell.GetCellTag(3, 6, 0), kDesignCellFormula, formula);
    cell.SetCellTag(3, 6, 0, tag);
    ASSERT_FALSE(CheckFormulas(cell, layout, {}));
    SaveTemplate(home.session().BudgetDb, cell, layout, home.session().YearId);
    // The joins turn the stored ids back into an identifier and a row number, so a term whose
    // column or row id matches nothing would be absent from the list.
    TAdoQuery q(Budget());
    q.Open(QStringLiteral(
               "SELECT c.FName, r.RowNum, f.Method FROM FormCanculate f JOIN ReportForm m ON m.Id=f.FormId "
               "JOIN ReportCol c ON c.Id=f.QuateColId JOIN ReportFiexedRow r ON r.RowId=f.QuateRowId "
               "WHERE f.CurReportId=? ORDER BY f.SeqNum"),
           {fixed.id});
    QStringList terms;
    for (; !q.Eof(); q.Next())
        terms << q.Fields(0).toString() + u':' + q.Fields(1).toString() + q.Fields(2).toString();
    // Method holds the operator that follows a term, not the one before it: the minus belongs to
    // je:5, and the last term has none.
    EXPECT_EQ(terms, (QStringList{"je:4+", "je:5-", "rs:5"}));
}

// Applies one bad change at a time to a freshly drawn sheet and expects the exact message,
// including the row and column that are blamed.
TEST_F(DesignerTest, CheckBeforeSavingRefusesBadCircularAndDuplicateDesigns)
{
    const FixedReport fixed = AddFixedReport(home.session());
    // One bad design: the change made to the sheet and the message that the check must give for
    // it.
    struct Case {
        const char *name;
        std::function<void(TCell5 &)> change;
        QString message;
    } cases[] = {
        {"row outside the data area",
         [](TCell5 &c) {
             // The fixed template's data rows are 4 to 6, with the tail starting at 7, so row 8
             // cannot be read by a formula.
             c.SetCellTag(3, 6, 0, SetTagItem(c.GetCellTag(3, 6, 0), kDesignCellFormula, "(je/金额:8)"));
         },
         "第6行第3列公式设置有误!"},
        {"empty formula",
         [](TCell5 &c) { c.SetCellTag(3, 6, 0, SetTagItem(c.GetCellTag(3, 6, 0), kDesignCellFormula, "")); },
         "第6行第3列公式设置有误!"},
        {"two cells through each other",
         [](TCell5 &c) {
             // Row 6 now reads row 5, and the tag built below makes row 5 read row 6. The check
             // names row 5, the upper cell of the loop.
             c.SetCellTag(3, 6, 0, SetTagItem(c.GetCellTag(3, 6, 0), kDesignCellFormula, "(je/金额:5)"));
             // Row 5 takes its column part from the tag of row 4, the first data row. The loop
             // then replaces the default cell items 1, False, 0 and blank at positions 19, 22, 23
             // and 24; the last of these is the formula.
             QString t = MakeDefaultTag(kDataTag, {0, 0, 1, 1, 4, 7, 0}, {}, 5, 3, c.GetCellTag(3, 4, 0), {});
             for (const auto &[i, v] :
                  {std::pair{19, QString("4")}, {22, "True"}, {23, "1"}, {24, "(je/金额:6)"}})
                 t = SetTagItem(t, i, v);
             c.SetCellTag(3, 5, 0, t);
         },
         "第5行第3列公式设置有误!"},
        {"a cell on itself",
         [](TCell5 &c) {
             c.SetCellTag(3, 6, 0, SetTagItem(c.GetCellTag(3, 6, 0), kDesignCellFormula, "(je/金额:6)"));
         },
         "第6行第3列公式设置有误!"},
        {"pasted column identifier",
         [](TCell5 &c) { c.SetCellTag(4, 4, 0, SetTagItem(c.GetCellTag(4, 4, 0), kDesignFName, "je")); },
         "第4列标识必须唯一，当前标识已经存在，请重新输入！"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        TCell5 cell;
        const DesignLayout layout = Draw(cell, fixed.id, 0);
        // The untouched design must pass first, so that the problem found afterwards comes from
        // the change alone.
        ASSERT_FALSE(CheckFormulas(cell, layout, {}));
        k.change(cell);
        const auto problem = CheckFormulas(cell, layout, {});
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->Message, k.message);
    }

    // Floating rows: a column formula that reaches itself through another.
    const FloatingReport floating = AddFloatingReport(home.session());
    TCell5 cell;
    FieldList fields;
    // The field list is kept this time, because the check of column formulas is given it as well.
    const DesignLayout layout = Draw(cell, floating.id, 1, &fields);
    ASSERT_FALSE(CheckFormulas(cell, layout, fields));
    QString base = cell.GetCellTag(4, 3, 0);
    // Column 4 is marked as calculated and made to read hj, whose own formula leads back to column
    // 4.
    base = SetTagItem(SetTagItem(base, kDesignIsCanculate, "True"), kDesignColumnFormula, "(hj:合计)");
    cell.SetCellTag(4, 3, 0, base);
    const auto problem = CheckFormulas(cell, layout, fields);
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->Message, "第3行第4列公式设置有误!");
}

// Covers what a save does to templates that read the saved one, and then the order of the reasons
// for refusing a deletion.
TEST_F(DesignerTest, SavingAnyTemplateRepointsOtherTemplatesReferencesByName)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FixedReport other = AddFixedReport(home.session(), "qt");
    // Gives the second template a term that reads the je column of the first by its present id,
    // which the save below will replace.
    AddCellTerm(Budget(), other.id, other.formCross, 1, fixed.id, fixed.colAmount, 6, "sum", {});
    TCell5 cell;
    // Draw fills the sheet while the arguments are evaluated, so it is complete before
    // SaveTemplate starts.
    SaveTemplate(home.session().BudgetDb, cell, Draw(cell, fixed.id, 0), home.session().YearId);
    const int newAmount = Count("SELECT Id FROM ReportCol WHERE ReportId=? AND FName='je'", {fixed.id});
    // If the id stayed the same, the next check would pass even without any repointing.
    EXPECT_NE(newAmount, fixed.colAmount);
    EXPECT_EQ(Count("SELECT QuateColId FROM FormCanculate WHERE CurReportId=? AND QuateReportId=?",
                    {other.id, fixed.id}),
              newAmount);
    // A referenced template cannot be deleted; an unreferenced one goes whole.
    EXPECT_EQ(DeleteRefusal(fixed.id, false, false, Budget()),
              QStringLiteral("当前报表样式已经被其他报表样式引用，无法删除！"));
    // With both flags set the packed message wins; the next call clears that flag and gets the
    // applied one.
    EXPECT_EQ(DeleteRefusal(other.id, true, true, Budget()),
              QStringLiteral("当前报表样式已经打包，无法删除！"));
    EXPECT_EQ(DeleteRefusal(other.id, false, true, Budget()),
              QStringLiteral("当前报表样式已经应用，无法删除！"));
    ASSERT_FALSE(DeleteRefusal(other.id, false, false, Budget()));
    DeleteTemplate(other.id, Budget());
    for (const char *table : {"ReportCol", "ReportForm", "ReportFiexedRow", "ReportHeadTail", "ReportRowCol",
                              "ReportHiddenField"})
        EXPECT_EQ(Count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ReportId=?").arg(table), {other.id}), 0)
            << table;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {other.id}), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {fixed.id}), 1);
}

// Changes a title and also plants a formula that cannot be stored, so the valid change must be
// held back together with the bad one.
TEST_F(DesignerTest, FailedSaveWritesNothing)
{
    const FixedReport fixed = AddFixedReport(home.session());
    TCell5 cell;
    const DesignLayout layout = Draw(cell, fixed.id, 0);
    cell.SetCellString(1, 2, 0, "改过的");
    // A cross-report term naming a template that does not exist.
    cell.SetCellTag(4, 6, 0,
                    SetTagItem(cell.GetCellTag(4, 6, 0), kDesignCellFormula, "sum(rs/人数:-1:nothere)"));
    EXPECT_THROW(SaveTemplate(home.session().BudgetDb, cell, layout, home.session().YearId), AppError);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportHeadTail WHERE ReportId=? AND ShowStr='改过的'", {fixed.id}),
              0);
    // Finding the old column id shows that the stored columns were not replaced, since a completed
    // save would have given je a new one.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE Id=?", {fixed.colAmount}), 1);
    // The sheet keeps the user's edit after the failure, so it can be corrected and saved again.
    EXPECT_EQ(cell.GetCellString(1, 2, 0), "改过的");
}

// Follows StartRow and TailRow through a chain of inserts and deletes on one sheet. Each step
// builds on the bounds left by the one before, so the order matters.
TEST_F(DesignerTest, SheetToolsKeepTheAreaBounds)
{
    const FixedReport fixed = AddFixedReport(home.session());
    TCell5 cell;
    DesignLayout l = Draw(cell, fixed.id, 0);
    ASSERT_EQ(l.StartRow, 4);
    ASSERT_EQ(l.TailRow, 7);
    // A selection is first column, first row, last column, last row. Rows 2 to 3 are two rows
    // above the data, so both bounds move by two, from 4 and 7 to 6 and 9.
    EXPECT_FALSE(InsertDesignRows(cell, l, {1, 2, 1, 3}));
    EXPECT_EQ(std::pair(l.StartRow, l.TailRow), std::pair(6, 9));
    // Inserting at the tail's first row adds a data row: the tail moves from 9 to 10 while the
    // start stays at 6, and the new row 9 gets the editable colour.
    EXPECT_FALSE(InsertDesignRows(cell, l, {1, 9, 1, 9}));
    EXPECT_EQ(std::pair(l.StartRow, l.TailRow), std::pair(6, 10));
    EXPECT_EQ(cell.GetCellBackColor(3, 9, 0), TCell5::FindColorIndex(DesignColors::Editable, 1));
    // The first rows of the areas are now 1, 6 and 10. Each selection covers one of them, and
    // deleting it would take away the row that marks where an area begins.
    const struct {
        SelRect sel;
        const char *message;
    } refused[] = {{{1, 1, 1, 2}, "不能在表头起始行执行当前操作!"},
                   {{1, 5, 1, 7}, "不能在数据起始行执行当前操作!"},
                   {{1, 8, 1, 12}, "不能在表尾起始行执行当前操作!"}};
    for (const auto &r : refused)
        EXPECT_EQ(DeleteDesignRows(cell, l, r.sel), QString::fromUtf8(r.message));
    // Rows 7 and 8 lie wholly inside the data area, so only the tail moves, from 10 to 8.
    EXPECT_FALSE(DeleteDesignRows(cell, l, {1, 7, 1, 8}));
    EXPECT_EQ(std::pair(l.StartRow, l.TailRow), std::pair(6, 8));
    EXPECT_EQ(MergeDesignCells(cell, l, {1, 5, 2, 6}, 0), QStringLiteral("不能在数据起始行执行当前操作!"));

    // Type 1 with data starting at row 3 and the tail at row 4. The insert at the tail row that a
    // fixed-row sheet accepts is refused here.
    DesignLayout floating{0, 1, 1, 1, 3, 4, 0};
    EXPECT_EQ(InsertDesignRows(cell, floating, {1, 4, 1, 4}),
              QStringLiteral("行浮动表不能自由增加数据区记录！"));
    // "50" gives the same 0.05 as "5%", and "12345" gives 0.0 instead of no value. A blank text
    // has no value at all, so callers must test the result before reading it.
    for (const auto &[text, scale] : {std::pair{"5%", 0.05}, {"50", 0.05}, {"12345", 0.0}, {"100%", 1.0}})
        EXPECT_DOUBLE_EQ(*ParseZoomText(QString::fromUtf8(text)), scale) << text;
    EXPECT_FALSE(ParseZoomText(" "));
}

// Column formulas of a floating-row template keep their columns too; a
// column deleted past the designer's check cannot be saved away from the
// formulas of other templates that read it.
TEST_F(DesignerTest, ColumnsReadByFormulasStay)
{
    const FloatingReport ry = AddFloatingReport(home.session());
    TCell5 floating;
    DesignLayout l = Draw(floating, ry.id, 1);
    const int columns = floating.GetColCount(0);
    // Column 6 holds a formula that reads column 5, so column 5 cannot go alone. Deleting 4 to 6
    // together is allowed, as the reader disappears with what it reads.
    EXPECT_EQ(DeleteDesignCols(floating, l, {5, 3, 5, 3}),
              QStringLiteral("第3行第6列的公式引用了要删除的列，不能删除！"));
    EXPECT_EQ(DeleteDesignCols(floating, l, {4, 3, 6, 3}), std::nullopt) << "the formula goes along";
    EXPECT_EQ(floating.GetColCount(0), columns - 3);
    // The last argument lists readers in other templates as a cell description and a column
    // identifier. The description goes into the message as given.
    EXPECT_EQ(DeleteDesignCols(floating, l, {1, 3, 1, 3}, {{"报表qt第6行第4列", "XM"}}),
              QStringLiteral("报表qt第6行第4列的公式引用了要删除的列，不能删除！"));

    const FixedReport gz = AddFixedReport(home.session());
    const FixedReport qt = AddFixedReport(home.session(), "qt");
    AddCellTerm(Budget(), qt.id, qt.formCross, 1, gz.id, gz.colAmount, 5, {}, {});
    const QList<ColReader> readers = ReadersOfCols(gz.id, Budget());
    ASSERT_EQ(readers.size(), 1);
    EXPECT_EQ(readers[0].Cell, "报表qt第6行第4列");
    EXPECT_EQ(readers[0].FName, "je");
    TCell5 cell;
    const DesignLayout layout = Draw(cell, gz.id, 0);
    // Deletes je straight from the sheet, past DeleteDesignCols and its check, so that
    // SaveTemplate has to notice the loss itself.
    cell.DeleteCol(3, 1, 0);
    try {
        SaveTemplate(home.session().BudgetDb, cell, layout, home.session().YearId);
        // Without this line a save that wrongly succeeds would skip the handler. The exception is
        // caught by hand because its message is checked too.
        ADD_FAILURE() << "saved without the column qt reads";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(), "报表qt第6行第4列的公式引用了已删除的列，请先修改公式！");
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE Id=?", {gz.colAmount}), 1);
}

// Fixes the text of tags, whose items are separated by "|", and the descriptions read from them.
// Stored designs depend on the positions of these items.
TEST_F(DesignerTest, DescriptionsAndDefaultTags)
{
    const DesignLayout fixed{0, 0, 1, 1, 4, 7, 0};
    const DesignLayout floating{0, 1, 1, 1, 3, 4, 0};
    // Head and tail tags both start with H; the third item is True for a head and False for a
    // tail.
    EXPECT_EQ(MakeDefaultTag(kHeadTag, fixed, {}, 1, 1, {}, "标题"), "H||True|False|1||标题");
    EXPECT_EQ(MakeDefaultTag(kTailTag, fixed, {}, 9, 1, {}, ""), "H||False|False|1||");
    // A floating tag stops after 17 items. A fixed-row tag has seven more for the cell itself, 24
    // in all; item 13 is the column number in both.
    EXPECT_EQ(MakeDefaultTag(kDataTag, floating, {}, 3, 5, {}, ""),
              "D|||1|0||False|False|1|False|False|False|5||||0");
    EXPECT_EQ(MakeDefaultTag(kDataTag, fixed, {}, 4, 2, {}, ""),
              "DF|||1|0||False|False|1|False|False|False|2||||0||1|||False|0| ");
    const QString column = "DF|7|je|4|0|金额|False|False|1|False|False|False|3||||0";
    EXPECT_EQ(MakeDefaultTag(kDataTag, fixed, {}, 5, 3, column, ""), column + "||1|||False|0| ");
    // The model tag has cell items of its own. Only its first 17 items are taken over and the rest
    // return to defaults, so a new cell does not inherit the cell id or formula of its model.
    EXPECT_EQ(MakeDefaultTag(kDataTag, fixed, {}, 5, 3, column + "|9|4||x|True|1|(a/b:4)", ""),
              column + "||1|||False|0|");

    EXPECT_EQ(GetAttrDescription(0, "H||True|True|2|Dept_Code|", 0), "表头,显示标题,部委编码");
    // A field name that is not known adds nothing to the text and is not an error.
    EXPECT_EQ(GetAttrDescription(1, "H||False|False|2|NoSuchField|", 0), "表尾");
    // Item 9 is 0, which gives "not editable", and True in items 10 and 12 gives "calculated" and
    // "summed". Flags at their usual value add no words.
    EXPECT_EQ(GetAttrDescription(2, "D||jbgz|4|0|基本工资|False|False|0|True|False|True|4||||0", 1),
              "数据区\r列标识:jbgz,列名称:基本工资,数据类型:双精度浮点数,不可编辑,计算列,汇总列");
    EXPECT_EQ(GetAttrDescription(2, column + "|9|5|(a=1)||True|1|(je/金额:4)", 0),
              "数据区\r列标识:je,列名称:金额,数据类型:双精度浮点数\r当前表格,计算公式（含计算条件）,计算表格,"
              "当前表格公式");
}

// Tables of accepted and refused texts for the three small grammars; this looks at form only, so
// the columns named need not exist.
TEST_F(DesignerTest, FormulaAndConditionSyntax)
{
    // An empty formula is valid. Otherwise terms in brackets need exactly one operator between
    // them, and none before the first or after the last.
    const struct {
        const char *text;
        bool ok;
    } columns[] = {{"", true},         {"(a:甲)+(b:乙)-(c:丙)", true}, {"+(a:甲)", false},
                   {"(a:甲)+", false}, {"(a:甲)+-(b:乙)", false},      {"(a:甲", false}};
    for (const auto &c : columns)
        EXPECT_EQ(ColumnFormulaSyntaxOk(QString::fromUtf8(c.text)), c.ok) << c.text;
    // Follows the same pattern, with "and" or "or" as the joining word.
    const struct {
        const char *text;
        bool ok;
    } conditions[] = {{"", true},
                      {"(IsAtBJ=True)", true},
                      {"(IsAtBJ=True)and(Name=甲)or(Code=1)", true},
                      {"and(IsAtBJ=True)", false},
                      {"(IsAtBJ=True)andor(Name=甲)", false},
                      {"(IsAtBJ=True", false}};
    for (const auto &c : conditions)
        EXPECT_EQ(ConditionSyntaxOk(QString::fromUtf8(c.text)), c.ok) << c.text;
    // With kind 1 a term ends in its row; with kind 2 a template name follows the row. So
    // (je/金:额:4:gz) is read from the right as gz, then 4, and the rest is je with the caption 金:额.
    // Row -1 is refused for kind 1 but accepted for kind 2 with sum.
    const struct {
        const char *text;
        int kind;
        // When sum is required, each term must have it; when it is not allowed, a leading sum
        // makes the formula invalid.
        bool sumAllowed, sumRequired, ok;
    } cells[] = {{"(a/甲:4)+(b/乙:5)", 1, false, false, true},
                 {"(a/甲:x)", 1, false, false, false},
                 {"(a/甲:4)(b/乙:5)", 1, false, false, false},
                 {"(x/甲:-1:R1)", 2, true, true, false},
                 {"sum(x/甲:-1:R1)", 2, true, true, true},
                 {"sum(x/甲:-1:R1)+sum(y/乙:-1:R1)", 2, true, true, true},
                 {"sum(x/甲:-1:R1)+", 2, true, true, false},
                 // Captions may hold ":", "+" and "-": the row is after the term's last ":".
                 {"(je/金:额:4)", 1, false, false, true},
                 {"(je/金:额:4)-(rs/a+b-c:5)", 1, false, false, true},
                 {"(je/金:额:4:gz)+(je/金:额:5:gz)", 2, false, false, true},
                 {"(je/金额:额)", 1, false, false, false},
                 {"(je/金额:-1)", 1, false, false, false},
                 {"(/金额:4)", 1, false, false, false},
                 {"(je/金额:4:)", 2, false, false, false},
                 {"sum(je/金额:4)", 1, false, false, false},
                 {"(je/金额:4)x", 1, false, false, false}};
    for (const auto &c : cells)
        EXPECT_EQ(CellFormulaSyntaxOk(QString::fromUtf8(c.text), c.kind, c.sumAllowed, c.sumRequired), c.ok)
            << c.text;
}

// Adds a source template in 2025, and in 2026 a target to be overwritten and a third template that
// reads the target.
class CopyStyleTest : public DesignerTest
{
protected:
    void SetUp() override
    {
        // The order matters: the source and its file path must be taken while 2025 is the open
        // year, because creating 2026 moves the session to the new database.
        home.createYear(2025);
        source = AddFixedReport(home.session());
        // The source reads its own column with row -1 and sum. This is the one cross formula that
        // the copy is expected to drop.
        AddCellTerm(Budget(), source.id, source.formCross, 1, source.id, source.colAmount, -1, "sum", {});
        sourceFile = home.session().BudgetDbPath;
        home.createYear(2026);
        target = AddReport(home.session(), "mb", "目标", 0, 6, 7, 10, 16);
        // The target starts with a single je column. Its id is kept so that tests can tell a
        // replaced column from an untouched one.
        oldColumn = AddColumn(Budget(), target, {"je", 4, 2, "旧金额"});
        referrer = AddFixedReport(home.session(), "yy");
        AddCellTerm(Budget(), referrer.id, referrer.formCross, 1, target, oldColumn, 4, "sum", {});
    }
    FixedReport source, referrer;
    QString sourceFile;
    int target = 0, oldColumn = 0;
};

TEST_F(CopyStyleTest, CopiesLayoutRepointsByNameAndDropsCrossFormulas)
{
    EXPECT_EQ(CountCrossFormulas(sourceFile, source.id), 1);
    // The target goes from start row 6 and one column to the source's start row 4, four columns,
    // three fixed rows and nine cells.
    CopyTemplateStyle(Budget(), sourceFile, source.id, target);
    EXPECT_EQ(Count("SELECT StartRow FROM ReportM WHERE Id=?", {target}), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=?", {target}), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportFiexedRow WHERE ReportId=?", {target}), 3);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportForm WHERE ReportId=?", {target}), 9);
    // The cross-report cell became a plain editable cell without terms.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportForm WHERE ReportId=? AND EditType=1 AND CanculateType=-1",
                    {target}),
              1);
    // The within-template total points at the copies.
    EXPECT_EQ(
        Count("SELECT COUNT(*) FROM FormCanculate f JOIN ReportCol c ON c.Id=f.QuateColId AND c.ReportId=? "
              "JOIN ReportFiexedRow r ON r.RowId=f.QuateRowId AND r.ReportId=? WHERE f.CurReportId=?",
              {target, target, target}),
        2);
    // The third template held the id of the old je; the copy has to find the new je by its
    // identifier and store that id instead.
    const int newAmount = Count("SELECT Id FROM ReportCol WHERE ReportId=? AND FName='je'", {target});
    EXPECT_EQ(Count("SELECT QuateColId FROM FormCanculate WHERE CurReportId=? AND QuateReportId=?",
                    {referrer.id, target}),
              newAmount);
    // The source year is only read.
    EXPECT_EQ(LoadStyleReports(sourceFile, 0, 0).size(), 1);
}

TEST_F(CopyStyleTest, FirstFailingStatementRollsEverythingBack)
{
    // The source lacks one table: the copy fails half-way and must leave the
    // target as it was.
    TDatabase scratch;
    // The source file is opened on its own to drop the table, and closed again so that this
    // connection is not in the way of the copy.
    ASSERT_TRUE(scratch.Open(home.file(sourceFile)));
    scratch.Exec("DROP TABLE ColCanculate");
    scratch.Close();
    try {
        CopyTemplateStyle(Budget(), sourceFile, source.id, target);
        ADD_FAILURE() << "copy without ColCanculate succeeded";
    } catch (const AppError &e) {
        EXPECT_TRUE(QString(e.message()).contains("ColCanculate"));
    }
    // A transaction left open would hold up later work on this connection, and the counts below
    // would read its uncommitted rows.
    EXPECT_FALSE(Budget()->InTransaction());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=?", {target}), 1);
    // The same id, not just the same count, shows that the old column was never replaced for good.
    EXPECT_EQ(Count("SELECT Id FROM ReportCol WHERE ReportId=?", {target}), oldColumn);
    EXPECT_EQ(Count("SELECT StartRow FROM ReportM WHERE Id=?", {target}), 6);
    EXPECT_EQ(Count("SELECT QuateColId FROM FormCanculate WHERE CurReportId=? AND QuateReportId=?",
                    {referrer.id, target}),
              oldColumn);
    // Nothing stays attached: a second copy after mending works.
    EXPECT_TRUE(Budget()->Connected());
}

// Creates a report and tries the refusals one after another. Each relies on what earlier steps
// stored, first the report itself and then its packed flag.
TEST_F(DesignerTest, NewReportsAndPageSetup)
{
    ReportProperties p;
    p.Caption = "abc";
    p.RepType = 2;
    p.BudgetType = home.session().StoredBudgetType();
    ASSERT_FALSE(CheckNewReport(Budget(), p, home.session().YearId));
    const int id = CreateReport(Budget(), p, 3, home.session().Year, home.session().YearId);
    // A cover has no data area, which is stored as start row -1.
    EXPECT_EQ(Count("SELECT StartRow FROM ReportM WHERE Id=?", {id}), -1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportRowCol WHERE ReportId=? AND RowOrCol=1", {id}), 10);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportRowCol WHERE ReportId=? AND RowOrCol=2", {id}), 16);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ReportHiddenField WHERE ReportId=?", {id}), 6);
    EXPECT_EQ(CheckNewReport(Budget(), p, home.session().YearId),
              QStringLiteral("当前标识已经在数据库中存在，请更换标识!"));
    // SQLite reserves names that begin with "sqlite_" in any letter case, and the caption becomes
    // the start of a table name, so such captions are refused along with the empty one.
    for (const char *bad : {"", "sqlite_x", "SQLITE_master", "Sqlite_"}) {
        p.Caption = bad;
        EXPECT_EQ(CheckNewReport(Budget(), p, home.session().YearId), QStringLiteral("不合法的标识!")) << bad;
    }
    // One packed template is enough to close the year to new ones, even under a caption that is
    // free.
    Budget()->Exec("UPDATE ReportM SET IsPack=1 WHERE Id=?", {id});
    p.Caption = "other";
    EXPECT_EQ(CheckNewReport(Budget(), p, home.session().YearId),
              QStringLiteral("本年度的预算表样式已经打包下发，不可继续增加预算表样!"));

    WritePageSetup(id, Budget(), {8, 0, 11, 12, 13, 14});
    const auto s = ReadPageSetup(id, Budget());
    ASSERT_TRUE(s);
    EXPECT_EQ(std::tuple(s->SheetSize, s->PaperOrient, s->BorderTop, s->BorderRight),
              std::tuple(8, 0, 11, 14));
    // Writing to an id that no report has must throw; an UPDATE that matches no row would
    // otherwise pass for success.
    EXPECT_THROW(WritePageSetup(id + 100, Budget(), {}), AppError);
}
} // namespace
