/*
 * Draws stored templates into a sheet and checks the result cell by cell: texts, tags, colours,
 * borders, locks and page setup. The RenderTest cases store a report in the yearly budget
 * database, draw it through Draw() as a data or a design sheet, and read the fixture's one sheet
 * back through Tag() and Text(). Data sheets of fixed-row and floating-row reports are also cached
 * in a file, so a later draw may come from there. Tags are lists of items split by | and counted
 * from 1. The tests at the end call the helpers for labels, colours and cache files directly.
 */
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Render.h"
#include "templates/Tags.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace fixture;

namespace
{
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override { home.createYear(2026); }

    // True only if the load succeeded and also raised first from 0 to 1; the && makes sure that
    // first is read after the load has run. The load sets startRow and tailRow as well, and list
    // may stay null when a test has no use for the fields.
    bool Draw(int reportId, bool design, FieldList *list = nullptr)
    {
        int first = 0;
        return LoadReportToCell(cell, reportId, design, first, startRow, tailRow, list, 2026,
                                TBudgetType::Budget, Budget(), 0) &&
               first == 1;
    }
    QString Tag(int col, int row) const { return cell.GetCellTag(col, row, 0); }
    QString Text(int col, int row) const { return cell.GetCellString(col, row, 0); }

    // The yearly budget database of the session.
    TConnection Budget() const { return home.session().BudgetDb; }
    TestHome home;
    // Kept across the draws of one test, so a second draw starts on the sheet the first one left
    // behind.
    TCell5 cell;
    int startRow = 0, tailRow = 0;
};
} // namespace

TEST_F(RenderTest, FixedRowDataSheetCarriesColumnAndCellTags)
{
    const FixedReport r = AddFixedReport(home.session());
    ASSERT_TRUE(Draw(r.id, false));
    // Rows 1 to 3 are the head, 4 to 6 the data area and 7 to 9 the tail. With row 0 and column 0
    // added this makes 10 rows and, for four report columns, 5 columns.
    EXPECT_EQ(startRow, 4);
    EXPECT_EQ(tailRow, 7);
    EXPECT_EQ(cell.GetRowCount(0), 10);
    EXPECT_EQ(cell.GetColCount(0), 5);

    // Column tags in row 0, 19 items each.
    struct ColumnCase {
        int col;
        // In the tag of je, item 1 is the field name, item 7 the column number 3, item 8 the field
        // type 4, item 10 the column's Id put in for %1, and item 12 the caption.
        const char16_t *tag;
    } columns[] = {
        {1, u"xm|False|True|False|False|1|1|2|False|%1|20|项目|0|||1|0|9|34"},
        {2, u"xh|False|False|False|False|1|2|2|False|%1|4|序号|0|||1|0|9|34"},
        {3, u"je|False|False|False|False|1|3|4|False|%1|0|金额|0|||1|0|9|34"},
        {4, u"rs|False|False|False|False|1|4|1|False|%1|0|人数|0|||1|0|9|34"},
    };
    // In the same order as columns, since the loop pairs the two arrays by index.
    const int ids[] = {r.colCaption, r.colSerial, r.colAmount, r.colCount};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Tag(columns[i].col, 0), QString::fromUtf16(columns[i].tag).arg(ids[i])) << columns[i].col;

    // Captions, serial numbers and cell tags of the data area.
    struct CellCase {
        int col, row;
        QString text;
        // An empty tag means that the tag is not checked, whereas an empty text is compared and
        // demands an empty cell.
        QString tag;
    } cells[] = {
        {1, 4, QStringLiteral("工资"), {}},
        {1, 6, QStringLiteral("合计"), {}},
        {2, 4, QStringLiteral("1"), {}},
        {2, 6, QStringLiteral("3"), {}},
        {4, 4, {}, QStringLiteral("2|False|0|%1|不填|(IsAtBJ=True)").arg(r.formConditional)},
        {3, 6, {}, QStringLiteral("4|True|1|%1||||C4+C5").arg(r.formTotal)},
        {4, 6, {}, QStringLiteral("4|True|2|%1||").arg(r.formCross)},
    };
    // Serial numbers count from the start row, so row 6 shows 6 - 4 + 1 = 3. In the tag of column
    // 4, row 4, the items are edit type 2, not calculated, calculation type 0, the Id of the
    // stored cell, the display text and the condition.
    for (const CellCase &c : cells) {
        EXPECT_EQ(Text(c.col, c.row), c.text) << c.col << "," << c.row;
        if (!c.tag.isEmpty()) {
            EXPECT_EQ(Tag(c.col, c.row), c.tag) << c.col << "," << c.row;
        }
    }
    EXPECT_EQ(ParseCellTag(Tag(2, 5)).Settings.EditType, 0);
    EXPECT_EQ(ParseCellTag(Tag(2, 5)).Settings.ShowStr, QStringLiteral("-"));
    // The cell formula sits in item 8 with an empty item 7.
    const CellTag total = ParseCellTag(Tag(3, 6));
    EXPECT_EQ(total.Editable, QString());
    // Report column 3 is sheet column C, and rows 4 and 5 are the ones being added. The design
    // sheet shows the same formula as (je/金额:4)+(je/金额:5).
    EXPECT_EQ(total.SheetFormula, QStringLiteral("C4+C5"));
    EXPECT_EQ(cell.GetCellFont(3, 6, 0), 1);
    EXPECT_EQ(cell.GetCellAlign(3, 6, 0), 34);

    // Head and tail: the title, unit-field cells empty and tagged with the field.
    EXPECT_EQ(Text(1, 1), QStringLiteral("工资统计表"));
    EXPECT_EQ(Tag(1, 1), QString());
    // Asked about a cell inside a merge, the sheet answers with the whole range, here columns 1 to
    // 4 of row 1.
    EXPECT_EQ(cell.GetMergeRange(2, 1, 0), (sheet::CellRange{1, 1, 4, 1}));
    EXPECT_EQ(Text(1, 2), QString());
    EXPECT_EQ(Tag(1, 2), QStringLiteral("Dept_Code"));
    EXPECT_EQ(Text(3, 3), QStringLiteral("单位：元"));
    EXPECT_EQ(Tag(3, 3), QString());
    for (int side = 0; side < 3; ++side) {
        EXPECT_EQ(cell.GetCellBorder(3, 3, 0, side), 3) << side;
        EXPECT_EQ(cell.GetCellBorder(4, 3, 0, side), 3) << side;
    }
    // The bottom line is shared with the top of the data area, drawn later.
    EXPECT_EQ(cell.GetCellBorder(3, 3, 0, 3), 2);
    EXPECT_EQ(Text(1, 8), QStringLiteral("制表人："));
    EXPECT_EQ(Tag(3, 8), QStringLiteral("LinkPerson"));
    EXPECT_EQ(Text(3, 8), QString());

    // Area labels, sizes, borders of the data area, locks, page setup.
    // The area labels are the designer's: a data sheet's row headers show
    // row numbers.
    for (int row = 1; row < cell.GetRowCount(0); ++row)
        EXPECT_EQ(Text(0, row), QString()) << row;
    EXPECT_EQ(cell.GetRowHeight(1, 0), 30);
    EXPECT_EQ(cell.GetColWidth(1, 0), 120);
    EXPECT_EQ(cell.GetCellBorder(2, 5, 0, 0), 2);
    EXPECT_EQ(cell.GetCellBorder(4, 6, 0, 3), 2);
    for (int row = 1; row < 10; ++row)
        for (int col = 1; col < 5; ++col)
            EXPECT_TRUE(cell.IsCellLocked(col, row, 0)) << col << "," << row;
    EXPECT_EQ(cell.GetPaperSize(0), 8);
    EXPECT_EQ(cell.GetPaperOrient(0), 1);
    EXPECT_EQ(cell.GetPrintMargin(1, 0), 150);
    EXPECT_EQ(cell.GetPrintMargin(0, 0), 120);

    // Drawing the data sheet has also written its cache file, named by year, budget type and
    // report id: report 5 would give 2026_1_5.rep.
    EXPECT_TRUE(QFileInfo::exists(home.file(QStringLiteral("2026/Cell/2026_1_%1.rep").arg(r.id))));
    EXPECT_EQ(ReportSheetFileName(2026, TBudgetType::Budget, r.id),
              home.file(QStringLiteral("2026/Cell/2026_1_%1.rep").arg(r.id)));
}

TEST_F(RenderTest, DataCellsFollowTheKeysOfTheirRowAndColumn)
{
    const FixedReport r = AddFixedReport(home.session());
    // Stored after the first one for the same cell: the later row is drawn.
    const int later = AddFormCell(Budget(), r.id, r.colAmount, r.row5, 0, {}, QStringLiteral("后写"));
    // Rows that name no fixed row or no column are not drawn anywhere.
    AddFormCell(Budget(), r.id, r.colAmount, 99999, 0, {}, QStringLiteral("无行"));
    // The counterpart of the row above: the row key exists, but the column Id does not.
    AddFormCell(Budget(), r.id, 99999, r.row4, 0, {}, QStringLiteral("无列"));
    // A row of another template is still found, as a join finds it, and its
    // cell keeps its place among the cells stored around it.
    const FixedReport other = AddFixedReport(home.session(), QStringLiteral("gz2"));
    AddFormCell(Budget(), r.id, r.colCount, other.row5, 0, {}, QStringLiteral("借行"));
    AddFormCell(Budget(), r.id, r.colCount, other.row6, 0, {}, QStringLiteral("借行"));
    // Column 4 of row 6 is now stored three times: by the fixture, through the borrowed row, and
    // here. The last one stored wins, which is the 之后 expected below.
    AddFormCell(Budget(), r.id, r.colCount, r.row6, 0, {}, QStringLiteral("之后"));
    ASSERT_TRUE(Draw(r.id, false));
    // In the tag of a data cell, item 4 is the Id of the stored cell and item 5 its display text.
    EXPECT_EQ(TagItems(Tag(4, 5)).Item(5), "借行");
    EXPECT_EQ(TagItems(Tag(4, 6)).Item(5), "之后");
    EXPECT_EQ(TagItems(Tag(3, 5)).Item(4), QString::number(later));
    EXPECT_EQ(TagItems(Tag(3, 5)).Item(5), "后写");
    EXPECT_EQ(TagItems(Tag(3, 4)).Item(1), "1") << "the cell of row 4 keeps its own row";
    for (int row = 0; row < cell.GetRowCount(0); ++row)
        for (int col = 0; col < cell.GetColCount(0); ++col) {
            // The whole sheet is searched, row 0 and column 0 included, because a cell without a
            // valid place could turn up anywhere.
            EXPECT_FALSE(Tag(col, row).contains(u"无行")) << col << "," << row;
            EXPECT_FALSE(Tag(col, row).contains(u"无列")) << col << "," << row;
        }
}

TEST_F(RenderTest, FixedRowDesignSheetCarriesDesignTagsAndColours)
{
    const FixedReport r = AddFixedReport(home.session());
    const FloatingReport f = AddFloatingReport(home.session());
    // The two terms become sum(jbgz/基本工资:-1:ry)-(jt/津贴:2:ry). Each term gives its function, field
    // and caption, row and report name, and the operator stored with the first term stands between
    // the two. The second term has no function, so it is a bare bracket.
    AddCellTerm(Budget(), r.id, r.formCross, 1, f.id, f.colBase, -1, QStringLiteral("sum"),
                QStringLiteral("-"));
    AddCellTerm(Budget(), r.id, r.formCross, 2, f.id, f.colAllowance, 2, {}, {});
    FieldList list;
    ASSERT_TRUE(Draw(r.id, true, &list));
    EXPECT_EQ(Text(0, 1), QStringLiteral("表头区"));
    EXPECT_EQ(Text(0, 4), QStringLiteral("数据区"));
    EXPECT_EQ(Text(0, 7), QStringLiteral("表尾区"));
    EXPECT_EQ(cell.GetColWidth(0, 0), 50);

    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].Text, QStringLiteral("xm-项目"));
    EXPECT_TRUE(list[0].Data->IsFiexedCol);
    // Index 2 is the third column, je, whose data sheet tag carries the same 4 in item 8.
    EXPECT_EQ(list[2].Data->FieldType, 4);

    // Row StartRow holds the cells of the first fixed row, built over the
    // design column tags.
    const TagItems caption(Tag(1, 4));
    // Design tags of a fixed-row report begin with DF, those of a floating-row report with D.
    EXPECT_EQ(caption.Item(1), QStringLiteral("DF"));
    EXPECT_EQ(caption.Item(3), QStringLiteral("xm"));
    EXPECT_EQ(Text(1, 4), QStringLiteral("工资"));

    // Pairs the edit type with the colour it must give: 1 editable, 2 conditional, 0 not editable
    // and 4 formula.
    struct DesignCase {
        int col, row, editType;
        QString formula;
        int colour;
    } cases[] = {
        {3, 4, 1, {}, DesignColors::Editable},
        {4, 4, 2, {}, DesignColors::Conditional},
        {2, 5, 0, {}, DesignColors::NotEditable},
        {3, 6, 4, QStringLiteral("(je/金额:4)+(je/金额:5)"), DesignColors::Formula},
        {4, 6, 4, QStringLiteral("sum(jbgz/基本工资:-1:ry)-(jt/津贴:2:ry)"), DesignColors::Formula},
    };
    for (const DesignCase &c : cases) {
        const TagItems t(Tag(c.col, c.row));
        EXPECT_GE(t.Count(), 23) << c.col << "," << c.row;
        EXPECT_LE(t.Count(), 24) << c.col << "," << c.row;
        EXPECT_EQ(t.Item(1), QStringLiteral("DF"));
        EXPECT_EQ(t.IntItem(13), c.col);
        EXPECT_EQ(t.IntItem(19), c.editType) << c.col << "," << c.row;
        // The formula is the last item. Cells without one expect an empty item 24, whether the tag
        // stops at 23 items or carries an empty 24th.
        EXPECT_EQ(t.Item(24), c.formula) << c.col << "," << c.row;
        // The cell stores a colour index, so GetColor has to translate it before it can be
        // compared with a colour value.
        EXPECT_EQ(TCell5::GetColor(cell.GetCellBackColor(c.col, c.row, 0)), c.colour)
            << c.col << "," << c.row;
    }
    EXPECT_EQ(Text(2, 5), QStringLiteral("-")); // not editable: its display text
    // Cells of the fixed column keep a colour of their own, although they lie in the data area.
    EXPECT_EQ(TCell5::GetColor(cell.GetCellBackColor(1, 5, 0)), DesignColors::FixedColumn);

    // Head cells carry head/tail tags with their own stored text.
    const HeadTailTag title = ParseHeadTailTag(Tag(1, 1));
    EXPECT_EQ(title.Id, QString::number(r.titleCell));
    EXPECT_TRUE(title.IsHead && title.IsTitle);
    // The two texts differ on purpose: the tag keeps what is stored for the head cell, while the
    // cell itself shows the title of the report.
    EXPECT_EQ(title.ShowStr, QStringLiteral("标题占位"));
    EXPECT_EQ(Text(1, 1), QStringLiteral("工资统计表"));
    EXPECT_EQ(ParseHeadTailTag(Tag(1, 2)).AssociateField, QStringLiteral("Dept_Code"));
    EXPECT_EQ(Text(1, 2), QStringLiteral("部门"));
    EXPECT_EQ(TagItems(Tag(1, 8)).Item(3), QStringLiteral("False"));
    // A design sheet has to stay open for editing, whereas the data sheet locks the cells of the
    // report.
    EXPECT_FALSE(cell.IsCellLocked(3, 4, 0));
    // never cached in design mode
    EXPECT_FALSE(QFileInfo::exists(ReportSheetFileName(2026, TBudgetType::Budget, r.id)));
}

TEST_F(RenderTest, FloatingRowSheetsInBothModes)
{
    const FloatingReport f = AddFloatingReport(home.session());
    FieldList list;
    ASSERT_TRUE(Draw(f.id, true, &list));
    ASSERT_EQ(list.size(), 8);
    const TagItems total(Tag(6, 3));
    EXPECT_EQ(total.Count(), 17);
    EXPECT_EQ(total.Item(1), QStringLiteral("D"));
    EXPECT_EQ(total.Item(10), QStringLiteral("True"));
    // Item 16 holds the formula of a calculated column. The two fields it names, jbgz and jt, are
    // the only ones the loop below expects to be flagged as operands.
    EXPECT_EQ(total.Item(16), QStringLiteral("(jbgz:基本工资)+(jt:津贴)"));
    EXPECT_EQ(TagItems(Tag(2, 3)).Item(14), QStringLiteral("Duty"));
    for (const FieldListItem &item : list)
        EXPECT_EQ(item.Data->IsOperand, item.Data->FName == u"jbgz" || item.Data->FName == u"jt")
            << item.Text.toStdString();

    ASSERT_TRUE(Draw(f.id, false));
    // The design row is gone: the tail follows the head at once.
    EXPECT_EQ(cell.GetRowCount(0), 5);
    EXPECT_EQ(Text(1, 3), QStringLiteral("备注"));
    EXPECT_EQ(cell.GetCellBorder(1, 3, 0, 3), 2);
    EXPECT_EQ(Text(1, 1), QStringLiteral("人员情况表"));
    // Parsing the tag in row 0 back into a ReportColumn shows that the written items can be read
    // again by field.
    const ReportColumn sfzh = ParseColumnTag(Tag(2, 0));
    EXPECT_EQ(sfzh.FName, QStringLiteral("sfzh"));
    EXPECT_TRUE(sfzh.IsCheckOnce);
    EXPECT_TRUE(sfzh.IsQuate);
    EXPECT_EQ(sfzh.QuateField, QStringLiteral("DutyName"));
    EXPECT_EQ(ParseColumnTag(Tag(7, 0)).DateStyle, 22);
    EXPECT_EQ(TagItems(Tag(8, 0)).Count(), 19);
    EXPECT_TRUE(QFileInfo::exists(ReportSheetFileName(2026, TBudgetType::Budget, f.id)));
}

TEST_F(RenderTest, CoverIsDrawnEachTimeAndNeverCached)
{
    const int cover = AddCoverReport(home.session());
    ASSERT_TRUE(Draw(cover, false));
    // A cover has no data area, so the start row is -1 and row 0 carries no column tags.
    EXPECT_EQ(startRow, -1);
    EXPECT_EQ(Text(1, 1), QStringLiteral("封面"));
    EXPECT_EQ(Tag(1, 2), QStringLiteral("Name"));
    EXPECT_EQ(Text(1, 2), QString());
    EXPECT_EQ(Tag(1, 0), QString());
    EXPECT_FALSE(QFileInfo::exists(ReportSheetFileName(2026, TBudgetType::Budget, cover)));
}

TEST_F(RenderTest, CachedSheetIsUsedUntilTheTemplateChanges)
{
    const FixedReport r = AddFixedReport(home.session());
    ASSERT_TRUE(Draw(r.id, false));
    const QString file = ReportSheetFileName(2026, TBudgetType::Budget, r.id);

    // Mark the cached copy so that a load from it can be told apart.
    {
        TCell5 other;
        ASSERT_EQ(other.OpenFile(file, 0, 0), 1);
        // The drawing leaves column 2 of row 9 empty, so finding this text after the next draw
        // proves that the sheet came from the file.
        other.SetCellString(2, 9, 0, QStringLiteral("from cache"));
        // As an earlier version cached it, with the designer's labels.
        other.SetCellString(0, 4, 0, QStringLiteral("数据区"));
        ASSERT_EQ(other.SaveFile(file, 0, 0), 1);
    }
    ASSERT_TRUE(Draw(r.id, false));
    EXPECT_EQ(Text(2, 9), QStringLiteral("from cache"));
    EXPECT_EQ(Text(0, 4), QString()) << "no area label from an old cache";
    // Tags must survive the way through the file, not only the texts.
    EXPECT_EQ(Tag(3, 6), QStringLiteral("4|True|1|%1||||C4+C5").arg(r.formTotal));

    // A changed template makes the cache stale: drawn again, file replaced.
    Exec(Budget(), QStringLiteral("UPDATE ReportFiexedRow SET ShowStr=? WHERE RowId=?"),
         {QStringLiteral("工资收入"), r.row4});
    // The template was changed by a plain UPDATE and nothing was called to drop the cache, so the
    // draw itself has to notice that the file is out of date.
    ASSERT_TRUE(Draw(r.id, false));
    EXPECT_EQ(Text(1, 4), QStringLiteral("工资收入"));
    EXPECT_EQ(Text(2, 9), QString());
    // A second sheet opens the file, because the fixture's sheet would show the new text even if
    // the file had not been replaced.
    TCell5 reread;
    ASSERT_EQ(reread.OpenFile(file, 0, 0), 1);
    EXPECT_EQ(reread.GetCellString(1, 4, 0), QStringLiteral("工资收入"));

    // An unreadable cache is drawn again too.
    {
        QFile broken(file);
        // WriteOnly empties the file first, so nothing of the old sheet is left in it, and the end
        // of the block closes it before the next draw.
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a sheet");
    }
    ASSERT_TRUE(Draw(r.id, false));
    EXPECT_EQ(Text(1, 4), QStringLiteral("工资收入"));
    EXPECT_EQ(reread.OpenFile(file, 0, 0), 1);
}

TEST_F(RenderTest, DrawingReplacesWhateverTheSheetHeld)
{
    const FixedReport r = AddFixedReport(home.session());
    // Larger than the report in both directions and filled with a text, a tag and a merge, so that
    // anything the draw does not reset shows up below.
    cell.SetRowCount(40, 0);
    cell.SetColCount(20, 0);
    cell.SetCellString(10, 30, 0, QStringLiteral("old"));
    cell.SetCellTag(2, 2, 0, QStringLiteral("old tag"));
    cell.MergeCells(1, 5, 3, 6, 0);
    ASSERT_TRUE(Draw(r.id, false));
    EXPECT_EQ(cell.GetRowCount(0), 10);
    EXPECT_EQ(Tag(2, 2), QString());
    EXPECT_EQ(cell.GetMergeRange(1, 5, 0), (sheet::CellRange{1, 5, 1, 5}));

    // A report that does not exist is answered with false, while a template whose tables cannot be
    // read makes the load throw, as the next test expects.
    EXPECT_FALSE(Draw(9999, false)); // no such report
}

TEST(RenderBroken, ABrokenTemplateThrowsItsReasonAndLeavesTheSheetEmpty)
{
    // Each breaks a table drawing reads; the reason must reach the caller.
    const struct {
        const char *sql;
        const char *reason;
    } cases[] = {
        {"ALTER TABLE ReportRowCol RENAME COLUMN HeiOrWid TO Breite", "HeiOrWid"},
        {"DROP TABLE ReportRevision", "ReportRevision"},
        {"DROP TABLE ReportForm", "ReportForm"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sql);
        // Each case changes the tables for good, so it needs a home of its own; the design and the
        // data draw then share the broken one.
        TestHome home;
        home.createYear(2026);
        const FixedReport r = AddFixedReport(home.session());
        Exec(home.session().BudgetDb, QString::fromLatin1(c.sql), {});
        for (const bool design : {true, false}) {
            TCell5 cell;
            cell.SetRowCount(5, 0);
            cell.SetCellString(1, 1, 0, QStringLiteral("old"));
            // startRow begins at -1 so that the 0 expected below can only have been set by the
            // failed load.
            int first = 0, startRow = -1, tailRow = -1;
            try {
                LoadReportToCell(cell, r.id, design, first, startRow, tailRow, nullptr, 2026,
                                 TBudgetType::Budget, home.session().BudgetDb, 0);
                // Reached only if the load returns; an AppError jumps past it to the checks of the
                // message.
                ADD_FAILURE() << "drawn although broken, design " << design;
            } catch (const AppError &e) {
                // The message has to join the general text for the user with the name of the
                // missing table or column.
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("读取表样失败！"))) << e.what();
                EXPECT_TRUE(e.message().contains(QLatin1String(c.reason))) << e.what();
            }
            // Checked after the exception: the five rows and the old text must be gone, so the
            // caller is not left with a stale or half-drawn sheet.
            EXPECT_EQ(cell.GetRowCount(0), 0);
            EXPECT_EQ(startRow, 0);
        }
        // The failed draw as a data sheet must not leave a cache file that a later draw could pick
        // up.
        EXPECT_FALSE(QFile::exists(ReportSheetFileName(2026, TBudgetType::Budget, r.id)));
    }
}

TEST(RenderHelpers, MarkHeadTailRowsAndSerialNumbers)
{
    TCell5 cell;
    cell.SetRowCount(9, 0);
    // A leftover label in row 5, where no area starts; the marking has to clear both its text and
    // its font style.
    cell.SetCellString(0, 5, 0, QStringLiteral("x"));
    cell.SetCellFontStyle(0, 5, 0, 2);
    MarkHeadTailRows(cell, 0, 3, 6, 0);
    EXPECT_EQ(cell.GetCellString(0, 1, 0), QString());
    EXPECT_EQ(cell.GetCellString(0, 3, 0), QStringLiteral("数据区"));
    EXPECT_EQ(cell.GetCellFontStyle(0, 3, 0), 2);
    EXPECT_EQ(cell.GetCellString(0, 5, 0), QString());
    EXPECT_EQ(cell.GetCellFontStyle(0, 5, 0), 0);
    EXPECT_EQ(cell.GetCellString(0, 6, 0), QStringLiteral("表尾区"));
    EXPECT_EQ(cell.GetColWidth(0, 0), 50);

    FieldList list;
    for (const char *name : {"a1", "a2", "b"}) {
        // The list entry shares this object, so a flag set by MarkListedFields can be seen through
        // the list.
        auto data = std::make_shared<TFieldData>();
        data->FName = QString::fromLatin1(name);
        list.append({data->FName, data});
    }
    // Item 10 is True for a calculated column and item 16 is its formula. The names before the
    // colons, a1 and a2, are marked; b does not occur and stays unmarked.
    MarkListedFields(list, QStringLiteral("D|1|c|4|0|C|False|False|1|True|False|False|3|||(a1:x)+(a2:y)|0"));
    EXPECT_TRUE(list[0].Data->IsOperand);
    EXPECT_TRUE(list[1].Data->IsOperand);
    EXPECT_FALSE(list[2].Data->IsOperand);

    // Item 8 being True makes a fixed column. The last three tags have 5, 3 and 0 in item 19 and
    // come out as formula, conditional and not editable; together with the design sheet test, 4
    // and 5 both give the formula colour, 2 and 3 the conditional one.
    struct PaintCase {
        QString tag;
        int colour;
    } paints[] = {
        {QString(), DesignColors::NotSet},
        {QStringLiteral("DF|1|a|2|0|x|False|True|1"), DesignColors::FixedColumn},
        {QStringLiteral("D|1|a|2|0|x|False|False|1"), DesignColors::Editable},
        {QStringLiteral("DF|1|a|4|0|x|False|False|1|False|False|False|3||||0|7|5||||True|1"),
         DesignColors::Formula},
        {QStringLiteral("DF|1|a|4|0|x|False|False|1|False|False|False|3||||0|7|3|c|x|False|2"),
         DesignColors::Conditional},
        {QStringLiteral("DF|1|a|4|0|x|False|False|1|False|False|False|3||||0|7|0||x|False|0"),
         DesignColors::NotEditable},
    };
    for (const PaintCase &p : paints) {
        // Set back before each tag, so that the colour found afterwards cannot be left over from
        // the case before.
        cell.SetCellBackColor(2, 2, 0, 0);
        PaintDesignCell(cell, 2, 2, 0, p.tag);
        EXPECT_EQ(TCell5::GetColor(cell.GetCellBackColor(2, 2, 0)), p.colour) << p.tag.toStdString();
    }
    // A tag of exactly 19 items keeps whatever colour the cell had.
    cell.SetCellBackColor(2, 2, 0, TCell5::FindColorIndex(0x123456, 1));
    PaintDesignCell(cell, 2, 2, 0, QStringLiteral("a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s"));
    EXPECT_EQ(TCell5::GetColor(cell.GetCellBackColor(2, 2, 0)), 0x123456);
}

TEST(SheetFiles, OneNameWhateverTheCaseOnDisk)
{
    TestHome home;
    // With no folder on disk yet, the name uses the spelling Cell and .rep. Final accounts put a 2
    // where the budget has a 1.
    EXPECT_EQ(ReportSheetFileName(2027, TBudgetType::FinalAccounts, 5),
              home.file(QStringLiteral("2027/Cell/2027_2_5.rep")));
    QDir().mkpath(home.file(QStringLiteral("2027/cell")));
    QFile old(home.file(QStringLiteral("2027/cell/2027_2_5.REP")));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // Folder and extension now exist in another case, and the name comes back as it is spelled on
    // disk, so no second file is created beside the old one.
    EXPECT_EQ(ReportSheetFileName(2027, TBudgetType::FinalAccounts, 5), old.fileName());
    EXPECT_EQ(ReportSheetFolder(2027), home.file(QStringLiteral("2027/cell")));
}

// At start the cached sheets of the old years are dropped: none is readable
// once the call returns, sub-folders and other years stay, and a folder a
// start cut short left behind goes too.
TEST(SheetFiles, StartDropsCachedSheetsOfTheOldYears)
{
    TestHome home;
    // Creates missing folders before the file. The lambda returns nothing because ASSERT_TRUE
    // leaves by a plain return, and that ends only the lambda, not the test.
    const auto put = [&](const QString &relative) {
        QDir().mkpath(QFileInfo(home.file(relative)).absolutePath());
        QFile file(home.file(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("sheet");
    };
    for (int i = 0; i < 50; ++i)
        put(QStringLiteral("2008/cell/2008_1_%1.rep").arg(i));
    put(QStringLiteral("2008/cell/keep/inner.txt"));
    put(QStringLiteral("2009/Cell.stale.1/2009_1_1.rep"));
    put(QStringLiteral("2009/Cell/2009_1_2.rep"));
    // 2016 is the first year after the range passed to DropCachedSheets, so its sheet has to stay.
    put(QStringLiteral("2016/Cell/2016_1_1.rep"));
    // A year without a sheet folder; dropping must not create one, which the last check confirms.
    QDir().mkpath(home.file(QStringLiteral("2010")));

    DropCachedSheets(2006, 2015);
    const auto files = [&](const QString &folder) {
        // Hidden and system files are listed too, so a file cannot pass as dropped merely because
        // it was hidden.
        return QDir(home.file(folder)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    };
    // These checks come before FinishDroppingCachedSheets on purpose: the old sheets must already
    // be out of reach when the first call returns.
    EXPECT_TRUE(files(QStringLiteral("2008/cell")).isEmpty());
    EXPECT_TRUE(files(QStringLiteral("2009/Cell")).isEmpty());
    EXPECT_EQ(ReportSheetFolder(2008), home.file(QStringLiteral("2008/cell")));

    FinishDroppingCachedSheets();
    // After finishing, the year holds nothing but its sheet folder, so no helper folder is left
    // beside it; for 2009 this covers Cell.stale.1 as well.
    EXPECT_EQ(QDir(home.file(QStringLiteral("2008"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("cell")});
    EXPECT_EQ(QDir(home.file(QStringLiteral("2009"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Cell")});
    EXPECT_TRUE(QFile::exists(home.file(QStringLiteral("2008/cell/keep/inner.txt"))));
    EXPECT_EQ(files(QStringLiteral("2016/Cell")), QStringList{QStringLiteral("2016_1_1.rep")});
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("2010/Cell"))));
}
