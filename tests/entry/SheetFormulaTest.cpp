// Formula services of the data sheet that the window runs while values are
// typed, on a bare workbook.

#include "core/Reference.h"
#include "entry/DataSheet.h"
#include "platform/sheet/TCell5.h"

#include <gtest/gtest.h>

namespace
{
TEST(EntrySheetFormulas, WholeReferencesOnly)
{
    const struct {
        const char *formula, *name;
        bool refers;
        const char *zeroed;
    } cases[] = {
        {"B5+B50", "B5", true, "0+B50"}, {"B50+AB5", "B5", false, "B50+AB5"},
        {"C5-B5", "b5", true, "C5-0"},   {"B5+C5-B5", "B5", true, "0+C5-0"},
        {"D5", "D5", true, "0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TEntrySheet::FormulaRefersTo(c.formula, c.name), c.refers) << c.formula;
        EXPECT_EQ(TEntrySheet::ZeroReference(c.formula, c.name), QString::fromLatin1(c.zeroed)) << c.formula;
    }
}

// D5 = B5 + C5 and E5 = D5 - A5, both locked formula cells of a fixed sheet.
TEST(EntrySheetFormulas, ChangesRippleThroughChainsOfFormulaCells)
{
    TCell5 cell;
    cell.SetColCount(7);
    cell.SetRowCount(8);
    cell.SetCalcManaually(true);
    TEntrySheet sheet(cell, 2026, 0); // no year database is read
    sheet.FFloatFormat = MakeFloatFormat(2);
    sheet.FFirstDataRow = 5;
    sheet.FLastDataRow = 6;
    cell.SetCellFormula(4, 5, -1, "B5+C5");
    cell.SetCellFormula(5, 5, -1, "D5-A5");
    for (int c : {4, 5})
        cell.SetCellTag(c, 5, -1, "4|True|1|9|||False|");
    cell.SetCellDouble(1, 5, -1, 1);
    cell.SetCellDouble(2, 5, -1, 10);
    cell.SetCellDouble(3, 5, -1, 2.345);

    sheet.RecalcDependents("C5");
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(4, 5), 12.35) << "formatted with two decimals";
    EXPECT_DOUBLE_EQ(cell.GetCellDouble(5, 5), 11.35);
    EXPECT_DOUBLE_EQ(sheet.EvalSumFormula("0+B5-C5+A5"), 10 - 2.345 + 1);

    // A cycle in a template ends.
    cell.SetCellFormula(2, 6, -1, "C6");
    cell.SetCellFormula(3, 6, -1, "B6+A5");
    for (int c : {2, 3})
        cell.SetCellTag(c, 6, -1, "4|True|1|9|||False|");
    sheet.RecalcDependents("A5");
    SUCCEED();
}
} // namespace
