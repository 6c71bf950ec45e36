// Amounts halfway between two shown values: the sheet, the stored row and
// the formula engine must round them the same way, or a saved sheet would
// disagree with its own formulas and fail the audit.

#include "EntryFixture.h"

#include "entry/FormulaEngine.h"
#include "platform/Messages.h"

namespace
{
TEST(AmountRounding, SheetStoredValueAndFormulasAgreeOnHalfwayAmounts)
{
    const struct {
        const char *name;
        int row, col; // je (amount, 2 places) at column 3, rs (whole number) at column 4
        double stored;
        const char *shown;
    } cases[] = {
        {"exact half cent", 4, 3, 0.125, "0.13"},
        {"negative half cent", 4, 3, -0.125, "-0.13"},
        {"1.005 lies just below its half", 4, 3, 1.005, "1.00"},
        {"2.675 lies just below its half", 4, 3, 2.675, "2.67"},
        {"12.345 lies just above its half", 4, 3, 12.345, "12.35"},
        {"half of a whole number", 5, 4, 2.5, "3"},
        {"negative half of a whole number", 5, 4, -2.5, "-3"},
    };
    EntryWorld world(1); // final accounts: negative amounts are allowed
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const int places = k.col == 3 ? 2 : 0;
        const QString column = k.col == 3 ? QStringLiteral("je") : QStringLiteral("rs");
        TEntrySheet::CreateMissingFixedRows(world.db, world.home.session().YearId, world.inside, "001001");
        world.db->Exec("UPDATE gz2026 SET je=0, rs=0 WHERE UnitId=?", {world.inside});
        world.db->Exec(QStringLiteral("UPDATE gz2026 SET %1=? WHERE UnitId=? AND RowNum=?").arg(column),
                       {k.stored, world.inside, k.row});

        EntryWindow w(world, world.inside);
        EXPECT_EQ(w.cell().GetCellString(k.col, k.row), k.shown) << "shown";
        const double expected = QString::fromUtf8(k.shown).toDouble();
        EXPECT_DOUBLE_EQ(CombineFormulaTerms({{k.stored, {}}}, places), expected) << "the formula engine";

        w.click(w.form.tbEdit);
        w.click(w.form.tbSave);
        ASSERT_EQ(world.home.messages().lastText(), "保存成功！");
        EXPECT_DOUBLE_EQ(
            world.db
                ->Value(QStringLiteral("SELECT %1 FROM gz2026 WHERE UnitId=? AND RowNum=?").arg(column),
                        {world.inside, k.row})
                .toDouble(),
            expected)
            << "stored";
    }
}
} // namespace
