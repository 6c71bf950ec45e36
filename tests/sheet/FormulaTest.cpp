/*
 * Checks how a sheet reads, stores, calculates and moves formulas. SetCellFormula parses a text
 * and refuses a bad one, GetCellFormula gives it back in a uniform spelling, and GetCellDouble
 * reads the result, which follows later edits unless calculation is set to manual. CalcFormula
 * evaluates a text for a given cell position without storing it. Most tests use the Evaluated
 * fixture, whose small set of values explains the expected numbers. Cells are addressed as column,
 * row, sheet, so (2, 1, 0) is B1.
 */
#include "platform/sheet/SheetFormula.h"
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace sheet;

namespace
{

// Column names count in base 26 without a zero: AA is 26 + 1 = 27, ZZ is 26 * 26 + 26 = 702, and
// AAA follows as 703. The pairs sit on both sides of each change in length.
TEST(SheetFormula, ColumnNames)
{
    const std::vector<std::pair<int, QString>> cases = {{1, "A"},   {26, "Z"},   {27, "AA"},  {52, "AZ"},
                                                        {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    TCell5 cell;
    for (const auto &[col, name] : cases) {
        EXPECT_EQ(ColumnName(col), name);
        EXPECT_EQ(ColumnNumber(name), col);
        EXPECT_EQ(cell.GetCellName(col, 7), name + "7");
    }
    // Column 0 and row 0 exist in a sheet but have no name, so the result is an empty text.
    EXPECT_EQ(cell.GetCellName(0, 1), "");
    EXPECT_EQ(cell.GetCellName(1, 0), "");
    int c = 0, r = 0;
    EXPECT_TRUE(TCell5::ParseCellName("ab12", c, r));
    // Lower case is accepted: a is 1 and b is 2, so ab is 26 + 2 = 28.
    EXPECT_EQ(c, 28);
    EXPECT_EQ(r, 12);
    EXPECT_FALSE(TCell5::ParseCellName("A0", c, r));
    EXPECT_FALSE(TCell5::ParseCellName("12", c, r));
}

// Values: A1..A4 = 1, 2, 3, 4; B1 = 10; AA2 = 100; C1 = text "5"; C2 = text "x".
struct Evaluated : ::testing::Test {
    TCell5 cell;
    void SetUp() override
    {
        // The sizes decide two cases below: columns run from 0 to 29 and rows from 0 to 11, so Z11
        // is a blank cell inside the sheet and AD99 lies outside it. Both count as 0.
        cell.SetColCount(30, 0);
        cell.SetRowCount(12, 0);
        for (int r = 1; r <= 4; ++r)
            cell.SetCellDouble(1, r, 0, r);
        cell.SetCellDouble(2, 1, 0, 10);
        cell.SetCellDouble(27, 2, 0, 100);
        cell.SetCellString(3, 1, 0, "5");
        cell.SetCellString(3, 2, 0, "x");
    }
};

TEST_F(Evaluated, FormulaValuesAndTexts)
{
    struct Case {
        QString formula, text;
        double value;
    };
    // The text column shows the uniform spelling: no leading equals sign or blanks, cell names in
    // upper case, sum in lower case, and a reversed range put in order. For C1+C2 the text 5
    // counts as a number and x as 0. The last case is 1 + 2 + 3 - 2.5 + 22 + 0.5 = 26.
    const std::vector<Case> cases = {
        {"A1+A2", "A1+A2", 3},
        {"=B1-A4", "B1-A4", 6},
        {"a1 + b1 - a2", "A1+B1-A2", 9},
        {"-A1+B1", "-A1+B1", 9},
        {"0+B1", "0+B1", 10},
        {"1.5+A1", "1.5+A1", 2.5},
        {"sum(A1:A4)", "sum(A1:A4)", 10},
        {"SUM(A4:A1)+B1", "sum(A1:A4)+B1", 20},
        {"sum(A1:A2,B1)", "sum(A1:A2,B1)", 13},
        {"B1-sum(A1:A4)", "B1-sum(A1:A4)", 0},
        {"AA2+A1", "AA2+A1", 101},
        {"C1+C2", "C1+C2", 5},
        {"A1+Z11", "A1+Z11", 1},
        {"A1+AD99", "A1+AD99", 1},
        // More terms and numbers than a formula keeps inline.
        {"A1+A2+A3-2.5+sum(A1:A2,B1,C1,A4)+0.5", "A1+A2+A3-2.5+sum(A1:A2,B1,C1,A4)+0.5", 26},
    };
    for (const Case &tc : cases) {
        ASSERT_TRUE(cell.SetCellFormula(5, 5, 0, tc.formula)) << tc.formula.toStdString();
        EXPECT_EQ(cell.GetCellFormula(5, 5, 0), tc.text);
        EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 5, 0), tc.value) << tc.formula.toStdString();
        EXPECT_DOUBLE_EQ(cell.CalcFormula(tc.formula, 6, 6, 0), tc.value) << tc.formula.toStdString();
    }
}

TEST_F(Evaluated, BadFormulasAreRefused)
{
    // A good formula is put in first, so that the check after the loop can see whether a refused
    // text replaced or cleared it.
    cell.SetCellFormula(5, 5, 0, "A1");
    for (const char *bad :
         {"A1*B1", "A", "1A", "A0+B1", "sum(A1:)", "sum(A1", "A1+", "hello", "A1 B1", "(A1)"})
        EXPECT_FALSE(cell.SetCellFormula(5, 5, 0, bad)) << bad;
    EXPECT_EQ(cell.GetCellFormula(5, 5, 0), "A1") << "a refused text leaves the cell";
    // An empty text is not an error: it succeeds and removes the formula.
    EXPECT_TRUE(cell.SetCellFormula(5, 5, 0, ""));
    EXPECT_FALSE(cell.HasCellFormula(5, 5, 0));
    EXPECT_EQ(cell.CalcFormula("A1*2", 1, 1, 0), 0.0);
}

TEST_F(Evaluated, ChainsAndAutomaticRecalculation)
{
    // D5 = B5+C5, E5 = D5-A5: a change of C5 reaches E5.
    cell.SetCellDouble(1, 5, 0, 1);
    cell.SetCellDouble(2, 5, 0, 2);
    cell.SetCellDouble(3, 5, 0, 3);
    // E5 is entered before D5, on which it depends, so the result must not rest on the order of
    // entry. First D5 = 2 + 3 and E5 = 5 - 1 = 4; with C5 at 10 they become 12 and 11.
    cell.SetCellFormula(5, 5, 0, "D5-A5");
    cell.SetCellFormula(4, 5, 0, "B5+C5");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 5, 0), 4);
    cell.SetCellDouble(3, 5, 0, 10);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(4, 5, 0), 12);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 5, 0), 11);
}

TEST_F(Evaluated, ManualCalculationKeepsWrittenValues)
{
    cell.SetCalcManaually(true);
    cell.SetCellFormula(5, 1, 0, "A1+B1");
    cell.SetCellDouble(5, 1, 0, 99); // the program writes its own result
    cell.SetCellDouble(1, 1, 0, 5);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 1, 0), 99);
    EXPECT_EQ(cell.GetCellFormula(5, 1, 0), "A1+B1") << "a written value keeps the formula";
    // CalcFormula works with the current inputs, 5 + 10, even in manual mode, and leaves the
    // written 99 in the cell until CalculateAll replaces it.
    EXPECT_DOUBLE_EQ(cell.CalcFormula(cell.GetCellFormula(5, 1, 0), 5, 1, 0), 15);
    cell.CalculateAll(0);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 1, 0), 15);
    cell.SetCellDouble(1, 1, 0, 6);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 1, 0), 15);
    cell.SetCalcManaually(false);
    // Leaving manual mode is enough to bring the cell up to date: 6 + 10 = 16 without another
    // edit.
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 1, 0), 16);
}

TEST_F(Evaluated, CircularReferencesEndWithAnError)
{
    // E1, F1 and G1 form a ring.
    cell.SetCellFormula(5, 1, 0, "F1+1");
    cell.SetCellFormula(6, 1, 0, "G1");
    cell.SetCellFormula(7, 1, 0, "E1");
    cell.SetCellFormula(8, 1, 0, "sum(H1:H3)"); // contains itself
    cell.SetCellFormula(9, 1, 0, "E1+A1");      // depends on the cycle
    cell.SetCellFormula(10, 1, 0, "A1+A2");     // unrelated
    // Runs on a second thread so that a calculation that never ends shows up as a timeout. This
    // thread leaves the sheet alone until the future is ready.
    auto done = std::async(std::launch::async, [&] { cell.CalculateAll(0); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    for (int c : {5, 6, 7, 8, 9}) {
        EXPECT_EQ(cell.GetCellString(c, 1, 0), "#CIRC!") << c;
        EXPECT_EQ(cell.GetCellDouble(c, 1, 0), 0.0);
    }
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(10, 1, 0), 3);
    cell.SetHideFormulaErrorInfo(true);
    EXPECT_EQ(cell.GetCellString(5, 1, 0), "");
    // J5 is the cell at (10, 5) itself, so the result is 0 and not the 1 that A1 alone would give.
    EXPECT_EQ(cell.CalcFormula("A1+J5", 10, 5, 0), 0.0) << "a formula asked about its own cell";
    // Breaking the cycle heals it.
    cell.SetCellFormula(7, 1, 0, "A4");
    // G1 now gives 4, F1 passes it on and E1 adds 1.
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 1, 0), 5);
}

TEST_F(Evaluated, LongChainsDoNotRecurse)
{
    cell.SetColCount(3, 0);
    cell.SetRowCount(20002, 0);
    cell.SetCellDouble(1, 1, 0, 1);
    // Each cell adds 1 to the one above, so row r holds r. Reading the last cell depends on 20000
    // formulas, and one nested call for each could exhaust the stack.
    for (int r = 2; r <= 20001; ++r)
        cell.SetCellFormula(1, r, 0, cell.GetCellName(1, r - 1) + "+1");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(1, 20001, 0), 20001);
}

TEST_F(Evaluated, ReferencesMoveWithRowsAndColumns)
{
    struct Case {
        const char *formula;
        std::function<void(TCell5 &)> change;
        const char *moved;
    };
    // Insertions inside a range widen it, while one just behind its end does not. A range shrinks
    // until all its cells are gone and then becomes #REF!, but a list inside sum turns into #REF!
    // as soon as one of its single cells is deleted.
    const std::vector<Case> cases = {
        {"A2+A4", [](TCell5 &c) { c.InsertRow(3, 2, 0); }, "A2+A6"},
        {"A2+A4", [](TCell5 &c) { c.InsertRow(2, 1, 0); }, "A3+A5"},
        {"sum(A2:A4)", [](TCell5 &c) { c.InsertRow(3, 1, 0); }, "sum(A2:A5)"},
        {"sum(A2:A4)", [](TCell5 &c) { c.InsertRow(5, 1, 0); }, "sum(A2:A4)"},
        {"A2+A4", [](TCell5 &c) { c.DeleteRow(3, 1, 0); }, "A2+A3"},
        {"A2+A4", [](TCell5 &c) { c.DeleteRow(2, 1, 0); }, "#REF!+A3"},
        {"sum(A2:A4)", [](TCell5 &c) { c.DeleteRow(2, 2, 0); }, "sum(A2)"},
        {"sum(A2:A4)", [](TCell5 &c) { c.DeleteRow(1, 4, 0); }, "#REF!"},
        {"A1+C1", [](TCell5 &c) { c.InsertCol(2, 1, 0); }, "A1+D1"},
        {"Z1+A1", [](TCell5 &c) { c.InsertCol(1, 1, 0); }, "AA1+B1"},
        {"sum(A1:C1)", [](TCell5 &c) { c.DeleteCol(2, 1, 0); }, "sum(A1:B1)"},
        {"B1-A1", [](TCell5 &c) { c.DeleteCol(2, 1, 0); }, "#REF!-A1"},
        {"A1+A5+1+sum(A2,A3,A4)-A6", [](TCell5 &c) { c.DeleteRow(3, 1, 0); }, "A1+A4+1+#REF!-A5"},
        {"A1+A5+1+sum(A2,A3,A4)-A6", [](TCell5 &c) { c.InsertRow(1, 1, 0); }, "A2+A6+1+sum(A3,A4,A5)-A7"},
    };
    for (const Case &tc : cases) {
        TCell5 c;
        c.SetColCount(30, 0);
        c.SetRowCount(12, 0);
        // The formula sits at T10, below and to the right of every change, so it is not deleted
        // itself. It is the only one in the sheet, which lets the search below stop at any formula
        // it meets.
        ASSERT_TRUE(c.SetCellFormula(20, 10, 0, tc.formula));
        tc.change(c);
        // The formula cell itself moved too; find it.
        QString found;
        for (int r = 0; r < c.GetRowCount(0); ++r)
            for (int col = 0; col < c.GetColCount(0); ++col)
                if (c.HasCellFormula(col, r, 0))
                    found = c.GetCellFormula(col, r, 0);
        EXPECT_EQ(found, tc.moved) << tc.formula;
    }
}

TEST_F(Evaluated, TotalsFollowInsertedDataRows)
{
    // A list's total row: sum over the data rows, rows inserted inside it.
    cell.SetCellFormula(1, 6, 0, "sum(A1:A4)");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(1, 6, 0), 10);
    cell.InsertRow(4, 1, 0);
    cell.SetCellDouble(1, 4, 0, 7);
    // The old A4 moved to A5 and the total to A7, giving 1 + 2 + 3 + 7 + 4 = 17. Deleting row 2
    // takes away the 2, leaving 15, and deleting row 1 takes away the 1, leaving 14 in A5.
    EXPECT_EQ(cell.GetCellFormula(1, 7, 0), "sum(A1:A5)");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(1, 7, 0), 17);
    cell.DeleteRow(2, 1, 0);
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(1, 6, 0), 15);
    cell.DeleteRow(1, 1, 0);
    EXPECT_EQ(cell.GetCellString(1, 5, 0), "14");
}

} // namespace
