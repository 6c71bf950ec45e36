/*
 * Drives the TCell5 sheet model through its public calls, with no widget involved, and checks what
 * it reads back. Cells are addressed by column, then row, then sheet. Most tests start from a
 * small fixture sheet whose edges are close enough to hit on purpose; others build a fresh model
 * to see its defaults. Row and column changes, pastes and undo are checked by following known
 * contents to their new places. The clipboard hooks and the font and colour tables are reached
 * through static calls, so they are not tied to one model, and the clipboard test has to detach
 * its hooks at the end.
 */
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>

using namespace sheet;

namespace
{

// A 6 x 8 sheet (row and column 0 included) with automatic calculation.
struct SmallSheet : ::testing::Test {
    TCell5 cell;
    void SetUp() override
    {
        // The counts include index 0, so the last valid column is 5 and the last valid row is 7.
        // The range and clipping tests below count on these two edges.
        cell.SetColCount(6, 0);
        cell.SetRowCount(8, 0);
    }
};

TEST_F(SmallSheet, ValuesAndTypes)
{
    struct Case {
        const char *name;
        // A function rather than a plain value, because several cases must set a format before the
        // value goes in.
        std::function<void(TCell5 &)> set;
        QString text;
        double number;
    };
    const std::vector<Case> cases = {
        {"double general", [](TCell5 &c) { c.SetCellDouble(1, 1, 0, 12.5); }, "12.5", 12.5},
        {"whole number", [](TCell5 &c) { c.SetCellNumber(1, 1, 0, 7); }, "7", 7},
        {"decimals round the text only",
         [](TCell5 &c) {
             // Decimals affect the shown text alone: 12.345 reads back as "12.35", while
             // GetCellDouble still returns 12.345.
             c.SetCellDecimals(1, 1, 0, 2);
             c.SetCellDouble(1, 1, 0, 12.345);
         },
         "12.35", 12.345},
        {"zero decimals",
         [](TCell5 &c) {
             c.SetCellDecimals(1, 1, 0, 0);
             c.SetCellDouble(1, 1, 0, 3.0);
         },
         "3", 3},
        {"tiny negative shows no sign",
         [](TCell5 &c) {
             // Rounding to two places leaves no digit but zero, so the text drops the minus sign.
             // The stored number stays -0.001.
             c.SetCellDecimals(1, 1, 0, 2);
             c.SetCellDouble(1, 1, 0, -0.001);
         },
         "0.00", -0.001},
        {"negative zero shows no sign",
         [](TCell5 &c) {
             c.SetCellDecimals(1, 1, 0, 2);
             // EXPECT_DOUBLE_EQ treats -0.0 and 0 as equal, so it is the text comparison that
             // proves the sign is gone.
             c.SetCellDouble(1, 1, 0, -0.0);
         },
         "0.00", 0},
        {"small negative whole number shows no sign",
         [](TCell5 &c) {
             c.SetCellDecimals(1, 1, 0, 0);
             c.SetCellDouble(1, 1, 0, -0.4);
         },
         "0", -0.4},
        {"negative that rounds away keeps its sign",
         [](TCell5 &c) {
             c.SetCellDecimals(1, 1, 0, 2);
             // The counterpart of the -0.001 case: -0.006 rounds to -0.01, a digit other than zero
             // survives, and the sign must stay with it.
             c.SetCellDouble(1, 1, 0, -0.006);
         },
         "-0.01", -0.006},
        {"numeric text reads as number", [](TCell5 &c) { c.SetCellString(1, 1, 0, " 42 "); }, " 42 ", 42},
        {"text is zero", [](TCell5 &c) { c.SetCellString(1, 1, 0, "合计"); }, "合计", 0},
        {"typed into a number cell",
         [](TCell5 &c) {
             // The type must be set before the input, since it decides how the typed text is
             // taken. A number cell turns "0012" into 12 and loses the zeros; the general cell in
             // the next case keeps the four characters and still reads as 12.
             c.SetCellDataType(1, 1, 0, DataNumber);
             c.SetCellInput(1, 1, 0, "0012");
         },
         "12", 12},
        {"typed into a general cell keeps text", [](TCell5 &c) { c.SetCellInput(1, 1, 0, "0012"); }, "0012",
         12},
        {"typed non-number into decimal input",
         [](TCell5 &c) {
             // The decimal input mode does not make SetCellInput reject other text: "abc" is
             // stored as it is and counts as 0.
             c.SetCellInputMode(1, 1, 0, InputDecimal);
             c.SetCellInput(1, 1, 0, "abc");
         },
         "abc", 0},
        {"empty string empties",
         [](TCell5 &c) {
             // The 5 goes in first so that the empty string has something to clear; both the text
             // and the number must be gone afterwards.
             c.SetCellDouble(1, 1, 0, 5);
             c.SetCellString(1, 1, 0, "");
         },
         "", 0},
    };
    for (const Case &tc : cases) {
        // A new model for each case keeps decimals, types and input modes of one case from leaking
        // into the next.
        TCell5 c;
        tc.set(c);
        EXPECT_EQ(c.GetCellString(1, 1, 0), tc.text) << tc.name;
        EXPECT_DOUBLE_EQ(c.GetCellDouble(1, 1, 0), tc.number) << tc.name;
    }
}

TEST_F(SmallSheet, TagsLiveInHeaderRowAndColumnToo)
{
    // Column 3 of row 0 and row 5 of column 0 are header cells, and they hold tags just as the
    // cells inside do.
    cell.SetCellTag(3, 0, 0, "FName|2|Caption");
    cell.SetCellTag(0, 5, 0, "17");
    cell.SetCellTag(2, 2, 0, "3|True|1|9|x|(A=1)||B5+C5");
    EXPECT_EQ(cell.GetCellTag(3, 0, 0), "FName|2|Caption");
    EXPECT_EQ(cell.GetCellTag(0, 5, 0), "17");
    EXPECT_EQ(cell.GetCellTag(2, 2), "3|True|1|9|x|(A=1)||B5+C5");
    // Text is written after the tag on purpose: a setter that replaced the whole cell would lose
    // the tag here.
    cell.SetCellString(2, 2, 0, "value");
    EXPECT_EQ(cell.GetCellTag(2, 2, 0), "3|True|1|9|x|(A=1)||B5+C5") << "text and tag are apart";
}

TEST_F(SmallSheet, OutOfRangeCallsAreHarmless)
{
    // One step past each edge: column 6, row 8, the two negative indexes and a sheet that does not
    // exist. The sheet -2 is used because -1 is a valid argument meaning the current sheet.
    const std::vector<std::tuple<int, int, int>> outside = {{6, 1, 0},  {1, 8, 0}, {-1, 1, 0},
                                                            {1, -1, 0}, {1, 1, 3}, {1, 1, -2}};
    for (auto [c, r, s] : outside) {
        cell.SetCellString(c, r, s, "x");
        cell.SetCellDouble(c, r, s, 1);
        cell.SetCellTag(c, r, s, "t");
        cell.SetCellFormula(c, r, s, "A1");
        cell.SetCellBorder(c, r, s, 0, 2);
        cell.SetCellInputMode(c, r, s, InputLocked);
        cell.SetCellChoiceList(c, r, s, "a\r\n");
        EXPECT_EQ(cell.GetCellString(c, r, s), "");
        EXPECT_EQ(cell.GetCellTag(c, r, s), "");
        EXPECT_EQ(cell.GetCellFormula(c, r, s), "");
        EXPECT_EQ(cell.GetCellDouble(c, r, s), 0.0);
        EXPECT_EQ(cell.GetCellInputMode(c, r, s), 0);
        // Outside the sheet the merge range falls back to the asked address as a range of one
        // cell, the same answer an unmerged cell gives.
        EXPECT_EQ(cell.GetMergeRange(c, r, s), (CellRange{c, r, c, r}));
    }
    // The index is the third argument here, so these calls aim at column 6 and row 8, both one
    // past the end.
    cell.SetColWidth(1, 40, 6, 0);
    cell.SetRowHeight(1, 40, 8, 0);
    // Row 9 and row 8 lie beyond the last row, 7, and column 0 is the header column. None of the
    // three calls may change the counts, which stay at 6 and 8.
    cell.InsertRow(9, 1, 0);
    cell.DeleteRow(8, 1, 0);
    cell.DeleteCol(0, 1, 0);
    EXPECT_EQ(cell.GetColCount(0), 6);
    EXPECT_EQ(cell.GetRowCount(0), 8);
    EXPECT_EQ(cell.GetRowHeight(8, 0), DefaultRowHeight);
    EXPECT_EQ(cell.GetColWidth(6, 0), DefaultColWidth);
    // A sheet that does not exist reports no columns and an empty label.
    EXPECT_EQ(cell.GetColCount(4), 0);
    EXPECT_EQ(cell.GetSheetLabel(4), "");
}

TEST_F(SmallSheet, InsertedRowsTakeTheFormatOfTheRowAbove)
{
    for (int c = 1; c < 6; ++c) {
        // Row 3 gets both kinds of data: format settings, which inserted rows must inherit, and
        // text, tag and formula, which they must not.
        cell.SetCellInputMode(c, 3, 0, InputDecimal);
        cell.SetCellDataType(c, 3, 0, DataNumber);
        cell.SetCellDecimals(c, 3, 0, 2);
        cell.SetCellFont(c, 3, 0, 1);
        cell.SetCellFontStyle(c, 3, 0, FontBold);
        cell.SetCellAlign(c, 3, 0, AlignRight | AlignVCenter);
        cell.SetCellBorder(c, 3, 0, SideLeft, 2);
        cell.SetCellChoiceList(c, 3, 0, "是\r\n否\r\n");
        cell.SetCellString(c, 3, 0, "v");
        cell.SetCellTag(c, 3, 0, "tag");
        cell.SetCellFormula(c, 3, 0, "A1");
    }
    cell.SetRowHeight(1, 30, 3, 0);
    // Rows 4 and 5 are new and the old row 4 becomes row 6, so 8 rows become 10.
    cell.InsertRow(4, 2, 0);
    ASSERT_EQ(cell.GetRowCount(0), 10);
    for (int r : {4, 5})
        for (int c = 1; c < 6; ++c) {
            // Comparing the whole format covers every setting made above in one step; the row
            // height is checked apart because it belongs to the row.
            EXPECT_EQ(cell.GetCellFormat(c, r, 0), cell.GetCellFormat(c, 3, 0)) << c << "," << r;
            EXPECT_EQ(cell.GetCellString(c, r, 0), "");
            EXPECT_EQ(cell.GetCellTag(c, r, 0), "");
            EXPECT_EQ(cell.GetCellFormula(c, r, 0), "");
            EXPECT_EQ(cell.GetRowHeight(r, 0), 30);
        }
    // At the top the row below lends its format.
    cell.SetCellInputMode(2, 1, 0, InputLocked);
    // The old row 1 moves to row 2. The lock was set on that row alone, so finding it on the new
    // row 1 shows where the format came from.
    cell.InsertRow(1, 1, 0);
    EXPECT_EQ(cell.GetCellInputMode(2, 1, 0), InputLocked);
    EXPECT_EQ(cell.GetCellInputMode(2, 2, 0), InputLocked);
}

// Cells that got their format from one another (inserted rows, a pasted
// block, the undo step) hold it in common until one of them changes it.
TEST_F(SmallSheet, ChangingACellsFormatLeavesEveryOtherCell)
{
    for (int c = 1; c < 6; ++c) {
        cell.SetCellDecimals(c, 3, 0, 2);
        cell.SetCellFont(c, 3, 0, 1);
        cell.SetCellChoiceList(c, 3, 0, "是\r\n否\r\n");
    }
    // Rows 4 to 6 take their format from row 3, and the paste below puts the same format on row 7.
    // Rows 3 to 7 then all hold one format in each column, reached by two different ways.
    cell.InsertRow(4, 3, 0);
    cell.CopyRange(1, 3, 5, 3);
    // Five cells, columns 1 to 5 of the single copied row.
    ASSERT_EQ(cell.PasteAt(1, 7, 0, 1, 1), 5);
    const CellFormat before = cell.GetCellFormat(2, 3, 0);
    // Differs from the shared format in the font size alone, so the last change in the list
    // replaces a format with a nearly equal one.
    CellFormat whole = before;
    whole.fontSize = 33;
    // Each entry changes one cell of column 2 through a different setter. The values must differ
    // from those of row 3, such as 4 decimals against 2 or font 2 against 1, or the check for a
    // changed format would fail.
    const QList<std::pair<const char *, std::function<void(int row)>>> changes{
        {"data type", [&](int r) { cell.SetCellDataType(2, r, 0, DataDate); }},
        {"decimals", [&](int r) { cell.SetCellDecimals(2, r, 0, 4); }},
        {"date format", [&](int r) { cell.SetCellDateFormat(2, r, 0, 22); }},
        {"input mode", [&](int r) { cell.SetCellInputMode(2, r, 0, InputLocked); }},
        {"font", [&](int r) { cell.SetCellFont(2, r, 0, 2); }},
        {"font size", [&](int r) { cell.SetCellFontSize(2, r, 0, 14); }},
        {"font style", [&](int r) { cell.SetCellFontStyle(2, r, 0, FontItalic); }},
        {"align", [&](int r) { cell.SetCellAlign(2, r, 0, AlignRight); }},
        {"range align", [&](int r) { cell.SetRangeAlign(2, r, 2, r, 0, AlignLeft); }},
        {"text style", [&](int r) { cell.SetCellTextStyle(2, r, 0, TextWrap); }},
        {"colour", [&](int r) { cell.SetCellBackColor(2, r, 0, TCell5::FindColorIndex(0xABCDEF, 1)); }},
        {"border", [&](int r) { cell.SetCellBorder(2, r, 0, SideDiagonal, 3); }},
        {"choice list", [&](int r) { cell.SetCellChoiceList(2, r, 0, "甲\r\n", 2); }},
        {"whole format", [&](int r) { cell.SetCellFormat(2, r, 0, whole); }},
    };
    for (const auto &[what, change] : changes)
        for (int changed : {3, 5, 7}) {
            // The step has to be recorded before the change, so that Undo below returns to the
            // common format. It also makes the undo step one more holder of that format.
            cell.RecordUndoStep();
            change(changed);
            EXPECT_NE(cell.GetCellFormat(2, changed, 0), before) << what << " at row " << changed;
            // The other four rows of column 2 had the same format and must not follow the change.
            for (int r = 3; r <= 7; ++r)
                if (r != changed) {
                    EXPECT_EQ(cell.GetCellFormat(2, r, 0), before) << what << ": row " << r;
                }
            // Columns 1 and 3 of the changed row are checked too, by the font 1 they were given at
            // the start.
            for (int c : {1, 3})
                EXPECT_EQ(cell.GetCellFormat(c, changed, 0).font, 1) << what;
            cell.Undo();
            // Had the change reached the format kept by the undo step, Undo would bring back the
            // changed one.
            EXPECT_EQ(cell.GetCellFormat(2, changed, 0), before) << what << " undone at row " << changed;
        }
}

// The first insertion leaves room; the next ones shift the rows below
// inside it (a data area grown, then its totals row added).
TEST_F(SmallSheet, RowsInsertedOneAfterAnotherKeepEveryCellInPlace)
{
    // Every row carries its own number as text and a numbered tag in the header column, so a row
    // that moves can be recognised.
    for (int r = 1; r < 8; ++r) {
        cell.SetCellString(2, r, 0, QString::number(r));
        cell.SetCellTag(0, r, 0, QStringLiteral("t%1").arg(r));
    }
    cell.SetCellFormula(3, 7, 0, "B6+B7");
    // Old row 3 goes to 43 and old row 4 to 44. The next insertion, at 44, therefore falls between
    // the two, and the last one, at 2, moves everything but row 1.
    cell.InsertRow(3, 40, 0);
    cell.InsertRow(44, 1, 0);
    cell.InsertRow(2, 2, 0);
    ASSERT_EQ(cell.GetRowCount(0), 8 + 43);
    // Pairs of old and new row. Row 3 moves by 40 and 2 to 45; row 4 moves by 40, 1 and 2 to 47;
    // row 7 ends at 50 in the same way.
    const QList<std::pair<int, int>> moved{{1, 1}, {2, 4}, {3, 45}, {4, 47}, {5, 48}, {6, 49}, {7, 50}};
    for (const auto &[from, to] : moved) {
        EXPECT_EQ(cell.GetCellString(2, to, 0), QString::number(from)) << from;
        EXPECT_EQ(cell.GetCellTag(0, to, 0), QStringLiteral("t%1").arg(from)) << from;
    }
    // Samples of the inserted rows: 2 and 3 came last, 5 and 44 are the ends of the block of
    // forty, and 46 is the single row.
    for (int r : {2, 3, 5, 44, 46})
        EXPECT_EQ(cell.GetCellString(2, r, 0), "") << r;
    // References follow the cells they name: old row 6 is now 49 and old row 7 is 50.
    EXPECT_EQ(cell.GetCellFormula(3, 50, 0), "B49+B50");
}

TEST_F(SmallSheet, RowsAndColumnsMoveContentMergesAndBands)
{
    cell.SetCellString(2, 5, 0, "five");
    cell.MergeCells(1, 4, 3, 6, 0);
    // The insertion at row 2 falls inside both bands of rows 1 to 3, so they grow by two rows to
    // end at 5 instead of moving down.
    cell.FreezeHeaderRows(1, 3, 0);
    cell.SetPrintHeaderRows(1, 3, 0);
    cell.InsertRow(2, 2, 0);
    EXPECT_EQ(cell.GetCellString(2, 7, 0), "five");
    EXPECT_EQ(cell.GetMergeRange(2, 7, 0), (CellRange{1, 6, 3, 8}));
    EXPECT_EQ(cell.Sheet(0).freezeRowLast, 5);
    EXPECT_EQ(cell.Sheet(0).printHeaderLast, 5);

    // The merge stands on rows 6 to 8 by now. Removing 6 and 7 leaves its last row, which moves up
    // to 6, and the text "five" goes with its row 7.
    cell.DeleteRow(6, 2, 0); // cuts into the merge
    EXPECT_EQ(cell.GetCellString(2, 6, 0), "");
    EXPECT_EQ(cell.GetMergeRange(2, 6, 0), (CellRange{1, 6, 3, 6}));

    cell.SetCellString(4, 1, 0, "col4");
    // The new column pushes the text from column 4 to 5; deleting columns 1 and 2 then brings it
    // to 3. The count runs 6, 7, 5.
    cell.InsertCol(2, 1, 0);
    EXPECT_EQ(cell.GetCellString(5, 1, 0), "col4");
    cell.DeleteCol(1, 2, 0);
    EXPECT_EQ(cell.GetCellString(3, 1, 0), "col4");
    EXPECT_EQ(cell.GetColCount(0), 5);
}

TEST_F(SmallSheet, Merges)
{
    cell.MergeCells(3, 2, 1, 1, 0); // corners in any order
    EXPECT_EQ(cell.GetMergeRange(2, 2, 0), (CellRange{1, 1, 3, 2}));
    EXPECT_EQ(cell.GetMergeRange(4, 2, 0), (CellRange{4, 2, 4, 2}));
    // The new range shares cell (3, 2) with the first merge. That merge is dissolved as a whole,
    // not cut down, so cell (1, 1) stands alone again.
    cell.MergeCells(3, 2, 4, 3, 0); // overlapping replaces
    EXPECT_EQ(cell.GetMergeRange(1, 1, 0), (CellRange{1, 1, 1, 1}));
    EXPECT_EQ(cell.GetMergeRange(4, 3, 0), (CellRange{3, 2, 4, 3}));
    cell.MergeCells(2, 2, 2, 2, 0); // one cell is no merge
    // The one merge left is the range from (3, 2) to (4, 3).
    EXPECT_EQ(cell.Sheet(0).merges.size(), 1);
    cell.MergeCells(4, 6, 9, 9, 0); // clipped to the sheet
    EXPECT_EQ(cell.GetMergeRange(5, 7, 0), (CellRange{4, 6, 5, 7}));
    // Naming one cell of the merge, here its last corner, is enough to dissolve it.
    cell.UnmergeCells(4, 3, 4, 3, 0);
    EXPECT_EQ(cell.GetMergeRange(4, 3, 0), (CellRange{4, 3, 4, 3}));
}

TEST_F(SmallSheet, BordersShareEdgesAndRangeKinds)
{
    // The line between two cells belongs to both: the right side of (2, 2) reads back as the left
    // side of (3, 2).
    cell.SetCellBorder(2, 2, 0, SideRight, 3);
    EXPECT_EQ(cell.GetCellBorder(3, 2, 0, SideLeft), 3);
    cell.SetCellBorder(2, 2, 0, SideBottom, 4);
    EXPECT_EQ(cell.GetCellBorder(2, 3, 0, SideTop), 4);
    cell.SetCellBorder(2, 2, 0, SideLeft, 9); // no such style
    EXPECT_EQ(cell.GetCellBorder(2, 2, 0, SideLeft), 0);

    // The arguments after the corners are the kind of lines, the style, here 2, a colour value and
    // the sheet.
    cell.DrawRangeBorder(1, 1, 3, 3, RangeOutline, 2, -1, 0);
    EXPECT_EQ(cell.GetCellBorder(1, 2, 0, SideLeft), 2);
    EXPECT_EQ(cell.GetCellBorder(3, 3, 0, SideBottom), 2);
    EXPECT_EQ(cell.GetCellBorder(2, 1, 0, SideTop), 2);
    EXPECT_EQ(cell.GetCellBorder(1, 1, 0, SideRight), 0) << "outline leaves inner lines";
    cell.DrawRangeBorder(1, 1, 2, 2, RangeDiagonal, 5, -1, 0);
    EXPECT_EQ(cell.GetCellBorder(2, 2, 0, SideDiagonal), 5);

    // The right side of (2, 2), set at the start, and the outline lie inside this range and go
    // with the grid.
    cell.ClearRangeBorder(1, 1, 3, 3, RangeGrid, 0);
    for (int side = SideLeft; side <= SideBottom; ++side)
        for (int r = 1; r <= 3; ++r)
            EXPECT_EQ(cell.GetCellBorder(1, r, 0, side), 0);
    EXPECT_EQ(cell.GetCellBorder(2, 2, 0, SideDiagonal), 5) << "grid clearing keeps diagonals";
    // Cell (0, 2) is outside the cleared range, but its right side is the left line of (1, 2).
    EXPECT_EQ(cell.GetCellBorder(0, 2, 0, SideRight), 0) << "the neighbour's side is the same line";
}

// A grid drawn over a range, and the range setters, leave every cell as the
// one-cell setters would: inside the sheet, against its edges, and for a
// range reaching past them.
TEST(RangeSetters, MatchTheOneCellSetters)
{
    // In order: a range inside the sheet, the whole sheet, one reaching past both side edges, one
    // with its corners reversed, and a single cell.
    const struct {
        int col1, row1, col2, row2;
    } ranges[] = {{2, 2, 4, 5}, {0, 0, 5, 7}, {-2, 3, 9, 3}, {4, 6, 1, 1}, {3, 3, 3, 3}};
    for (const auto &range : ranges) {
        SCOPED_TRACE(testing::Message()
                     << range.col1 << "," << range.row1 << "-" << range.col2 << "," << range.row2);
        TCell5 fast, slow;
        // Both models start with the same lines already drawn: a diagonal, which the grid must
        // keep, and a header cell's right side, which is also the left side of (1, 4).
        for (TCell5 *cell : {&fast, &slow}) {
            cell->SetColCount(6, 0);
            cell->SetRowCount(8, 0);
            cell->SetCellBorder(1, 1, 0, SideDiagonal, 4);
            cell->SetCellBorder(0, 4, 0, SideRight, 6);
        }
        fast.DrawRangeBorder(range.col1, range.row1, range.col2, range.row2, RangeGrid, 3, -1, 0);
        fast.SetRangeInputMode(range.col1, range.row1, range.col2, range.row2, 0, InputLocked);
        // The grid accepts its corners in any order, so the cell by cell version has to sort them
        // first.
        const int c1 = std::min(range.col1, range.col2), c2 = std::max(range.col1, range.col2);
        const int r1 = std::min(range.row1, range.row2), r2 = std::max(range.row1, range.row2);
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c)
                for (int side = SideLeft; side <= SideBottom; ++side)
                    slow.SetCellBorder(c, r, 0, side, 3);
        // These loops take the corners as given. For the range from (4, 6) to (1, 1) they run zero
        // times, so SetRangeInputMode is expected to lock nothing there, although the grid is
        // drawn.
        for (int r = range.row1; r <= range.row2; ++r)
            for (int c = range.col1; c <= range.col2; ++c)
                slow.SetCellInputMode(c, r, 0, InputLocked);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 6; ++c) {
                // Header row and column are compared as well, since border lines reach into the
                // neighbouring cells.
                EXPECT_EQ(fast.GetCellFormat(c, r, 0), slow.GetCellFormat(c, r, 0)) << c << "," << r;
            }
        // The range's cells share their new formats: one of them changed
        // afterwards changes alone, and the sheet frees every format once.
        const int lastCol = std::min(c2, 5), lastRow = std::min(r2, 7);
        fast.SetCellFontSize(lastCol, lastRow, 0, 30);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 6; ++c) {
                EXPECT_EQ(fast.GetCellFontSize(c, r, 0), c == lastCol && r == lastRow ? 30 : DefaultFontSize)
                    << c << "," << r;
            }
    }
    TCell5 cell;
    // Sets font, style, size and alignment in one call, in that order; each is then read back
    // through its own getter.
    cell.SetCellFontFormat(2, 3, 0, 1, FontBold, 14, AlignRight);
    EXPECT_EQ(cell.GetCellFont(2, 3, 0), 1);
    EXPECT_EQ(cell.GetCellFontStyle(2, 3, 0), FontBold);
    EXPECT_EQ(cell.GetCellFontSize(2, 3, 0), 14);
    EXPECT_EQ(cell.GetCellAlign(2, 3, 0), AlignRight);
}

TEST_F(SmallSheet, CopyPasteCarriesFormatsAndMovesFormulas)
{
    cell.SetCellDouble(1, 1, 0, 2);
    cell.SetCellDouble(1, 2, 0, 3);
    cell.SetCellFormula(2, 2, 0, "A1+A2");
    cell.SetCellTag(2, 2, 0, "f");
    cell.SetCellFontStyle(1, 1, 0, FontItalic);
    cell.CopyRange(1, 1, 2, 2);
    // The block moves two columns right and three rows down, so the formula lands at (4, 5) and
    // its A1+A2 becomes C4+C5. The copied 2 and 3 arrive there too, which gives 5.
    EXPECT_EQ(cell.PasteAt(3, 4, 0, 1, 1), 4);
    EXPECT_EQ(cell.GetCellFormula(4, 5, 0), "C4+C5");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(4, 5, 0), 5);
    EXPECT_EQ(cell.GetCellTag(4, 5, 0), "f");
    EXPECT_EQ(cell.GetCellFontStyle(3, 4, 0), FontItalic);

    // Values only: locked cells are skipped, formulas arrive as values.
    cell.SetCellInputMode(5, 6, 0, InputLocked);
    // The target is columns 4 and 5 of rows 5 and 6. The locked cell (5, 6) is left out, so three
    // of the four cells are written. Cell (4, 6) gets the 3 copied from (1, 2).
    EXPECT_EQ(cell.PasteAt(4, 5, 0, 1, 2), 3);
    EXPECT_EQ(cell.GetCellFormula(5, 6, 0), "");
    EXPECT_EQ(cell.GetCellString(5, 6, 0), "");
    EXPECT_EQ(cell.GetCellString(4, 6, 0), "3");

    // Undo brings back the sheet as it was before the paste; redo repeats it.
    ASSERT_TRUE(cell.CanUndo());
    cell.Undo();
    // The paste of values had replaced this formula, so its return shows that the cell is back in
    // its earlier state.
    EXPECT_EQ(cell.GetCellFormula(4, 5, 0), "C4+C5");
    EXPECT_TRUE(cell.CanRedo());
    cell.Redo();
    EXPECT_EQ(cell.GetCellFormula(4, 5, 0), "");
}

TEST_F(SmallSheet, PasteOfOutsideTextAndCut)
{
    QString board;
    // The first hook receives text the model puts on the clipboard and the second supplies text to
    // it. Both refer to the local string, which is why they are detached before the test ends.
    TCell5::SetClipboardHooks([&](const QString &t) { board = t; }, [&] { return board; });
    board = "1\t2\r\nx\t4.5\r\n";
    // The pasted text takes the type of its target: "4.5" must become a number in this cell, while
    // "x" stays text in its own.
    cell.SetCellDataType(2, 2, 0, DataNumber);
    EXPECT_EQ(cell.PasteAt(1, 1, 0, 1, 2), 4);
    EXPECT_TRUE(cell.IsCellNumber(2, 2, 0));
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(2, 2, 0), 4.5);
    EXPECT_EQ(cell.GetCellString(1, 2, 0), "x");
    // Eight values start at column 4 of the last row. Columns 4 and 5 are all that is left of the
    // sheet, so two of them are written.
    board = "9\t9\t9\t9\t9\t9\t9\t9\r\n";
    EXPECT_EQ(cell.PasteAt(4, 7, 0, 1, 2), 2) << "pasting never grows the sheet";
    EXPECT_EQ(cell.GetColCount(0), 6);

    cell.CutRange(1, 1, 2, 1);
    EXPECT_EQ(board, "1\t2\r\n");
    EXPECT_EQ(cell.GetCellString(1, 1, 0), "");
    TCell5::SetClipboardHooks(nullptr, nullptr);
}

TEST_F(SmallSheet, FindWalksHitsInsideTheSelection)
{
    for (int r = 1; r < 8; ++r)
        cell.SetCellString(3, r, 0, r % 2 ? "110101199001011234" : "other");
    cell.SetCellString(2, 3, 0, "110101199001011234"); // outside the searched column
    // Row 1 holds the searched text as well but lies outside the selected rows 2 to 7, so the
    // expected hits are 3, 5 and 7.
    cell.SelectRange(3, 2, 3, 7);
    cell.SetCurrentCell(3, 1);
    cell.SelectRange(3, 2, 3, 7);
    std::vector<int> hits;
    // Each hit becomes the current cell and the next search goes on from there. The loop ends
    // because FindText returns 0 after the last hit; a search that wrapped round would never leave
    // it.
    while (cell.FindText("110101199001011234", 1, 1, 2, 2))
        hits.push_back(cell.GetCurrentRow());
    EXPECT_EQ(hits, (std::vector<int>{3, 5, 7}));
    cell.SelectRange(0, 0, 0, 0);
    EXPECT_TRUE(cell.GetSelectRange().isSingleCell());

    cell.SetCurrentCell(0, 0);
    // With 0 as the second argument case is ignored, so "OTHER" finds "other" in row 2. The same
    // search with 1 finds nothing.
    EXPECT_EQ(cell.FindText("OTHER", 0, 1, 0, 1), 1);
    EXPECT_EQ(cell.GetCurrentRow(), 2);
    cell.SetCurrentCell(0, 0);
    EXPECT_EQ(cell.FindText("OTHER", 1, 1, 0, 1), 0);
    EXPECT_EQ(cell.FindText("1990", 0, 0, 0, 1), 1) << "part of a cell";
}

TEST_F(SmallSheet, SelectionAndCurrentCell)
{
    QSignalSpy spy(&cell, &TCell5::currentCellChanged);
    cell.SetCurrentCell(2, 3);
    EXPECT_EQ(cell.GetCurrentCol(), 2);
    EXPECT_EQ(cell.GetCurrentRow(), 3);
    EXPECT_EQ(spy.count(), 1);
    // Column 20 does not exist, so the call is ignored and the current cell stays where it was.
    cell.SetCurrentCell(20, 3);
    EXPECT_EQ(cell.GetCurrentCol(), 2);
    // The corners are given in reverse and come back sorted. The current cell (2, 3) lies inside
    // the new range.
    cell.SelectRange(4, 6, 1, 2);
    int c1, r1, c2, r2;
    cell.GetSelectRange(c1, r1, c2, r2);
    EXPECT_EQ((CellRange{c1, r1, c2, r2}), (CellRange{1, 2, 4, 6}));
    EXPECT_EQ(cell.GetCurrentCol(), 2) << "current cell inside the selection stays";
    cell.SelectRange(1, 1, 50, 50);
    EXPECT_EQ(cell.GetSelectRange(), (CellRange{1, 1, 5, 7}));
}

TEST(SheetModel, WorkbookSheetsAndModifiedFlag)
{
    TCell5 cell;
    EXPECT_EQ(cell.GetSheetCount(), 1);
    EXPECT_EQ(cell.IsModified(), 0);
    cell.AppendSheet(2);
    EXPECT_EQ(cell.GetSheetCount(), 3);
    cell.SetCurrentSheet(2);
    // Sheet -1 stands for the current sheet, which is 2 at this point.
    cell.SetCellString(1, 1, -1, "on two");
    EXPECT_EQ(cell.GetCellString(1, 1, 2), "on two");
    EXPECT_EQ(cell.IsModified(), 1);
    // The flag is cleared so that the next line can show that a change of a tag alone counts as a
    // modification.
    cell.SetModified(0);
    cell.SetCellTag(1, 1, 2, "t");
    EXPECT_EQ(cell.IsModified(), 1);
    cell.SetSheetLabel(1, "收入表");
    EXPECT_EQ(cell.GetSheetLabel(1), "收入表");
    // Asks for five sheets of three to go; the model stops when one is left.
    cell.DeleteSheet(0, 5);
    EXPECT_EQ(cell.GetSheetCount(), 1) << "the last sheet stays";
    cell.ResetWorkbook();
    EXPECT_EQ(cell.GetSheetCount(), 1);
    EXPECT_EQ(cell.GetCellString(1, 1, 0), "");
    EXPECT_EQ(cell.IsModified(), 0);
    EXPECT_EQ(cell.GetRowCount(0), DefaultRowCount);
}

TEST(SheetModel, PageSetup)
{
    TCell5 cell;
    // The order matters: 10 and 0 are refused and leave the 9 set by the pair before them.
    for (auto [code, kept] : std::vector<std::pair<int, int>>{{8, 8}, {11, 11}, {9, 9}, {10, 9}, {0, 9}}) {
        cell.SetPaperSize(code);
        EXPECT_EQ(cell.GetPaperSize(), kept) << code;
    }
    cell.SetPaperOrient(1);
    EXPECT_EQ(cell.GetPaperOrient(), 1);
    cell.SetPaperOrient(2);
    EXPECT_EQ(cell.GetPaperOrient(), 1);
    // The setter and the getter count the sides differently: the first argument is read back at
    // index 1, the second at 0, the third at 3 and the fourth at 2.
    cell.SetPrintMargins(200, 150, 100, 50);
    EXPECT_EQ(cell.GetPrintMargin(0), 150);
    EXPECT_EQ(cell.GetPrintMargin(1), 200);
    EXPECT_EQ(cell.GetPrintMargin(2), 50);
    EXPECT_EQ(cell.GetPrintMargin(3), 100);
    // A negative margin is refused, and the 200 set before remains.
    cell.SetPrintMargins(-1, 0, 0, 0);
    EXPECT_EQ(cell.GetPrintMargin(1), 200);

    cell.SetPageFooter("&D", "", "第&P页/共&S页");
    // &P becomes the page number and &S the number of pages; &D, in the other part of the footer,
    // becomes the date passed in.
    EXPECT_EQ(TCell5::FormatFooterText(cell.GetPageFooter(2), 3, 12, "2009-01-02"), "第3页/共12页");
    EXPECT_EQ(TCell5::FormatFooterText(cell.GetPageFooter(0), 3, 12, "2009-01-02"), "2009-01-02");
    // A doubled && gives one plain &, and a code that is not known, such as &x, stays in the text.
    EXPECT_EQ(TCell5::FormatFooterText("a&&b&x", 1, 1, ""), "a&b&x");

    cell.CellMethod148(1, 4);
    EXPECT_EQ(cell.Sheet().printHeaderFirst, 1);
    EXPECT_EQ(cell.Sheet().printHeaderLast, 4);
    // A last row below the first one means that there is no band. The freeze rows below use the
    // same convention.
    cell.CellMethod148(0, 0);
    EXPECT_LT(cell.Sheet().printHeaderLast, cell.Sheet().printHeaderFirst);
    cell.CellMethod257(1, -1);
    EXPECT_LT(cell.Sheet().freezeRowLast, cell.Sheet().freezeRowFirst);
    cell.CellMethod255(1, 2);
    EXPECT_EQ(cell.Sheet().freezeColLast, 2);
    cell.CellMethod232(1, 0);
    EXPECT_EQ(cell.GetSheetExportSwitch(0), 1);
}

TEST(SheetModel, FontAndColourTablesAreStable)
{
    EXPECT_EQ(TCell5::FindFontIndex("宋体", 0), 0);
    EXPECT_EQ(TCell5::FindFontIndex("黑体", 0), 1);
    EXPECT_EQ(TCell5::FindFontIndex("arial", 0), TCell5::FindFontIndex("Arial", 0));
    EXPECT_EQ(TCell5::FindFontIndex("No Such Face", 0), -1);
    // With 1 as the second argument a missing name is added; with 0, as above, it is only looked
    // up and gives -1.
    const int added = TCell5::FindFontIndex("No Such Face", 1);
    EXPECT_EQ(TCell5::GetFontName(added), "No Such Face");
    EXPECT_EQ(TCell5::FindFontIndex("No Such Face", 1), added);

    const int green = TCell5::FindColorIndex(0x40FF9F, 1);
    // Index 0 means no colour, since GetColor returns -1 for it, so an added colour must have an
    // index of at least 1. The exact number depends on which colours were added earlier.
    EXPECT_GE(green, 1);
    EXPECT_EQ(TCell5::FindColorIndex(0x40FF9F, 0), green);
    EXPECT_EQ(TCell5::GetColor(green), 0x40FF9F);
    EXPECT_EQ(TCell5::GetColor(0), -1);
}

TEST(SheetModel, BestColumnWidthFollowsTheLongestText)
{
    TCell5 cell;
    cell.SetCellString(2, 1, 0, "ab");
    const int narrow = cell.GetBestColWidth(2, 0);
    cell.SetCellString(2, 3, 0, "一二三四五六七八");
    const int wide = cell.GetBestColWidth(2, 0);
    EXPECT_GT(wide, narrow);
    cell.MergeCells(2, 5, 3, 5, 0);
    // Twenty characters against the eight of row 3: if merged cells counted, the column would have
    // to become wider.
    cell.SetCellString(2, 5, 0, "一二三四五六七八九十一二三四五六七八九十");
    EXPECT_EQ(cell.GetBestColWidth(2, 0), wide) << "merged cells do not count";
    EXPECT_EQ(cell.GetBestColWidth(5, 0), DefaultColWidth) << "an empty column keeps its width";
}

} // namespace
