// The data-entry window's writes with each of their statements made to fail
// in turn: the year's files stay as they were, the window says so, and the
// same click goes through once nothing fails.
#include "EntryFixture.h"

#include "../support/FailureLoop.h"
#include "platform/Messages.h"

#include <optional>

namespace
{
// Each test brings the window to a starting state, then gives run() a lambda that performs one
// write and tells from the last message whether it succeeded. The loop may call that lambda many
// times, on the same window or on one reopened by the reset option, so the lambda itself must
// restore whatever the click needs: edit mode, selection, queued answers. Afterwards the test
// checks the loop's report and the rows in the year's file.
class EntryFailureLoopTest : public ::testing::Test
{
protected:
    // Declared before w, so that the window, which is built on this world, is destroyed first.
    EntryWorld world;
    // The window of the unit, on report (its first when empty).
    std::optional<EntryWindow> w;
    QString report;
    ScriptedAnswerer &messages() { return world.home.messages(); }

    void open(const QString &caption = QString())
    {
        // The reset option passes report itself as caption, so this can be a self-assignment,
        // which QString allows.
        report = caption;
        w.reset();
        w.emplace(world, world.inside);
        if (!report.isEmpty())
            w->openReport(report);
    }

    // When a read after the commit failed, the loop puts the files back under
    // the window; the user closes it and opens it again on the same report.
    failureloop::Report run(const std::function<bool()> &clickAndSucceed)
    {
        failureloop::Options options;
        options.clicks = true;
        options.reset = [this] { open(report); };
        return failureloop::Run(
            world.home.path(), messages(),
            [&] {
                return failureloop::Outcome{clickAndSucceed(), QString()};
            },
            options);
    }

    // Takes sheet rows, not list numbers: the first person stands on row 3, so 4 to 5 means the
    // second and third. The range runs from column 1 to the last column, making whole rows
    // selected.
    void selectRows(int first, int last)
    {
        w->cell().SetCurrentCell(2, first);
        w->cell().SelectRange(1, first, w->cell().GetColCount() - 1, last);
    }
};

TEST_F(EntryFailureLoopTest, SavingTypedValues)
{
    open();
    const auto report = run([&] {
        // If a failed save leaves the window editing, the typed values are still there and only
        // the save is repeated. A window that is back to browsing gets them typed again.
        if (w->form.EditState() != kEditingRows) {
            w->click(w->form.tbEdit);
            w->type(3, 4, "100");
            w->type(3, 5, "50.5");
            w->type(4, 5, "7");
        }
        w->click(w->form.tbSave);
        return messages().lastText() == "保存成功！";
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    // Row 6 is not typed: its 150.5 is 100 + 50.5, while the 7 in the next column leaves that
    // column's total at 0.
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
              QStringList({"4|工资|100|0", "5|津贴|50.5|7", "6|合计|150.5|0"}));
    EXPECT_EQ(w->form.EditState(), kBrowsing);
}

TEST_F(EntryFailureLoopTest, SavingEditedListRows)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200, "处长", "110101198001010010");
    world.addListRow(world.inside, 2, "王五", 800, 100, "科长", "110101198501010033");
    open("ry");
    const auto report = run([&] {
        if (w->form.EditState() != kEditingRows) {
            w->cell().SelectRange(1, 3, 9, 4);
            w->click(w->form.tbEdit);
            w->type(6, 3, "300");
            w->type(6, 4, "150");
        }
        w->click(w->form.tbSave);
        return messages().lastText() == "保存成功！";
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    // The totals follow the typed allowance: 1000 + 300 and 800 + 150.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"jt", "hj"}), QStringList({"300|1300", "150|950"}));
    EXPECT_EQ(w->form.EditState(), kBrowsing);
}

TEST_F(EntryFailureLoopTest, ClearingAReport)
{
    world.addListRow(world.inside, 1, "张三", 1000, 200);
    open();
    w->click(w->form.tbEdit);
    w->type(3, 4, "100");
    w->click(w->form.tbSave);
    ASSERT_EQ(messages().lastText(), "保存成功！");

    const auto report = run([&] {
        // The click asks for confirmation, so each round has to queue its own answer.
        messages().queueYesNo(true);
        w->click(w->form.tbClear);
        return messages().lastText() == "清空数据成功！";
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    EXPECT_EQ(world.rows("gz2026", world.inside, kFixedColumns),
              QStringList({"4|工资|0|0", "5|津贴|0|0", "6|合计|0|0"}));
    // Clearing one report must leave the unit's list report alone.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xm"}), QStringList({"张三"}));
}

TEST_F(EntryFailureLoopTest, DeletingStoredRows)
{
    for (int i = 1; i <= 4; ++i)
        world.addListRow(world.inside, i, QStringLiteral("人%1").arg(i), 1000 * i, 10 * i);
    open("ry");
    const auto report = run([&] {
        selectRows(4, 5);
        messages().queueYesNo(true);
        w->click(w->form.tbDelete);
        return messages().lastText() == "删除成功！";
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_FALSE(report.endedAfterCommit);
    // The row that remains after the gap is renumbered: 人4 moves from 4 to 2.
    EXPECT_EQ(world.rows("ry2026", world.inside, {"xh", "xm"}), QStringList({"1|人1", "2|人4"}));
    EXPECT_EQ(w->form.Sheet().FRowCount, 2);
}
} // namespace
