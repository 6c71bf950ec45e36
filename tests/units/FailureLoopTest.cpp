// The registry's all-or-nothing writes with each of their statements made to
// fail in turn: the files stay as they were and the user hears of it.
#include "tests/support/FailureLoop.h"
#include "tests/units/UnitFixture.h"

#include "core/UntDuty.h"
#include "core/UntInitial.h"
#include "core/UntSet.h"
#include "units/UnitMaintenance.h"
#include "units/UnitRegistry.h"
#include "units/UnitStore.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

using namespace units;

namespace
{

// Sample tree with a list report in each yearly file holding two rows of
// each leaf but 直属 (001002).
class FailureLoopTest : public ::testing::Test
{
protected:
    // Google Test builds a new fixture for each test, so the writes of one test do not reach the
    // next.
    UnitWorld world;
    void SetUp() override
    {
        world.seedSampleTree();
        // Two files with two rows for each of three units make 12 rows, 4 per unit over both
        // files; the row counts in the tests below rest on this.
        for (const TBudgetType type : {TBudgetType::Budget, TBudgetType::FinalAccounts}) {
            const QString table = type == TBudgetType::Budget ? "YsList2026" : "JsList2026";
            world.addReport(type, table, 1, {{"je", 4}});
            for (const QString code : {"001001001", "001001002", "002"})
                for (int i = 0; i < 2; ++i)
                    world.addRow(world.yearDb(type), table, code, {{"je", i + 1}});
        }
    }

    // Sums both yearly files, so a write that reached only one of them shows as a count between
    // the two whole results.
    int rows(const QString &code)
    {
        return world.rowCount(world.budgetDb(), "YsList2026", code) +
               world.rowCount(world.finalDb(), "JsList2026", code);
    }

    // Gives the unit as the positional list of thirteen texts that UnitEntry::node and PlanDelete
    // take. The order of the fields is the contract, so a field added or moved here shifts those
    // after it. Flags are written as True or False, and a code not found in the session's year
    // gives an empty list.
    QStringList nodeOf(const QString &code) const
    {
        const auto unit = ReadUnitByCode(world.systemDb(), code, world.session().Year);
        if (!unit)
            return {};
        return {QString::number(unit->id),
                QString::number(unit->curYear),
                unit->unitTypeCode,
                unit->unitCode,
                unit->name,
                unit->unitTypeName,
                unit->deptCode,
                unit->parenCode,
                unit->benelux,
                unit->isDept ? "True" : "False",
                QString::number(unit->idClass),
                unit->isAtBJ ? "True" : "False",
                unit->proCode};
    }

    // Fills in an entry for a new unit below parentCode, with the parent as its node. The segment
    // is only the unit's own part of the code: 001 below 001002 makes 001002001. A test that
    // modifies a unit must replace mode and node afterwards.
    UnitEntry entryBelow(const QString &parentCode, const QString &segment, const QString &name)
    {
        UnitEntry e;
        e.rule = world.session().CodeLevels;
        e.deptNames = {"财政部", "教育部", "科技部"};
        e.hasType = true;
        e.typeCode = "01";
        e.typeName = "行政单位";
        e.isCapital = true;
        e.node = nodeOf(parentCode);
        e.deptText = world.unitValue(parentCode, "Dept_Name").toString();
        e.deptCodeText = parentCode;
        e.unitCodeText = segment;
        e.nameText = name;
        return e;
    }

    // The save and delete logic reports a refusal in its outcome, so the message is carried over
    // for the loop to see.
    static failureloop::Outcome shown(const UnitOutcome &outcome) { return {outcome.done, outcome.message}; }

    // For work that goes through a form's button instead of calling the logic directly.
    static failureloop::Options clicking()
    {
        failureloop::Options options;
        options.clicks = true;
        return options;
    }

    // Runs work as the window would: the logic's errors reach an error box.
    static failureloop::Outcome thrownOrDone(const std::function<void()> &work)
    {
        // Nothing is caught here: an exception leaves through this call to the loop, and done is
        // returned only when work came back normally.
        work();
        return {true, QString()};
    }
};

} // namespace

// 001002 is a leaf until it gets its first unit, so the save has to change the parent's row as
// well as add the new one.
TEST_F(FailureLoopTest, SavingANewUnit)
{
    const UnitEntry entry = entryBelow("001002", "001", "新单位");
    const auto report = failureloop::Run(world.home.path(), world.messages(),
                                         [&] { return shown(SaveUnit(world.session(), entry)); });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitValue("001002001", "Name").toString(), "新单位");
    EXPECT_EQ(world.unitValue("001002", "IsLeaf").toInt(), 0);
    EXPECT_UNIT_INVARIANTS(world);
}

// Benelux holds the names along the path, so a new name for 001001 has to be written into the
// units below it too. The code stays 001001, made of parent 001 and segment 001.
TEST_F(FailureLoopTest, RenamingAUnitWithUnitsBelow)
{
    UnitEntry entry = entryBelow("001", "001", "机关新");
    entry.mode = EditMode::Modify;
    // When modifying, the node is the unit itself, not the parent that entryBelow put there.
    entry.node = nodeOf("001001");
    const auto report = failureloop::Run(world.home.path(), world.messages(),
                                         [&] { return shown(SaveUnit(world.session(), entry)); });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitValue("001001001", "Benelux").toString(), "财政部/机关新/机关本级");
    EXPECT_UNIT_INVARIANTS(world);
}

// 001002 is the leaf without report rows. Its parent 001 must stay a non-leaf afterwards, because
// 001001 is still below it.
TEST_F(FailureLoopTest, DeletingALeaf)
{
    const QStringList node = nodeOf("001002");
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        // Planning belongs to the work under test, so a failure while the plan is read is tried as
        // well as one while it is carried out.
        const DeletePlan plan = PlanDelete(world.session(), node);
        if (plan.refusal)
            return shown(*plan.refusal);
        return shown(CarryOutDelete(world.session(), plan));
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitId("001002"), 0);
    EXPECT_EQ(world.unitValue("001", "IsLeaf").toInt(), 0);
    EXPECT_UNIT_INVARIANTS(world);
}

// One delete takes the department and both its units: the six sample units plus three make nine,
// and six are left.
TEST_F(FailureLoopTest, DeletingADepartmentWithItsUnits)
{
    world.seedUnits({{"003", "科技部"}, {"003001", "科技部机关"}, {"003002", "科技部后勤"}});
    const QStringList node = nodeOf("003");
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        const DeletePlan plan = PlanDelete(world.session(), node);
        if (plan.refusal)
            return shown(*plan.refusal);
        return shown(CarryOutDelete(world.session(), plan));
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitId("003"), 0);
    EXPECT_EQ(world.unitId("003002"), 0);
    EXPECT_EQ(world.unitCount(), 6);
    EXPECT_UNIT_INVARIANTS(world);
}

// Department 002 with segment 001 turns 001001 into 002001, and its leaves become 002001001 and
// 002001002. Their report rows must follow: two leaves with 4 rows each make the 8 expected below.
TEST_F(FailureLoopTest, ForceModifyMovesASubtree)
{
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        ForceModifyEntry e;
        e.deptCode = "002";
        e.unitCode = "001";
        e.name = "机关";
        const TSession &session = world.session();
        // The unit is read inside the work, so the move starts from what the database holds at
        // that moment.
        return thrownOrDone([&] {
            CarryOutForceModify(session, session.CodeLevels,
                                ReadForceModifyUnit(session.SystemDb, "001001", session.Year), e);
        });
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitId("001001"), 0);
    EXPECT_EQ(rows("002001001") + rows("002001002"), 8);
    EXPECT_UNIT_INVARIANTS(world);
}

// The code given is a department, yet the rows hang on the leaves two levels down, so the clearing
// has to reach through the subtree. The 4 rows of 002 show that it stops there.
TEST_F(FailureLoopTest, ClearingASubtreesData)
{
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        return thrownOrDone([&] { ClearUnitSubtree(world.session(), "001"); });
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(rows("001001001") + rows("001001002"), 0);
    EXPECT_EQ(rows("002"), 4);
    EXPECT_UNIT_INVARIANTS(world);
}

// Unlike clearing, this must remove the units along with their rows in both yearly files, again
// without touching 002.
TEST_F(FailureLoopTest, ForceDeletingASubtree)
{
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        return thrownOrDone([&] { ForceDeleteUnit(world.session(), "001"); });
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitId("001001001"), 0);
    EXPECT_EQ(rows("001001001") + rows("001001002"), 0);
    EXPECT_EQ(rows("002"), 4);
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(FailureLoopTest, InitialisingTheYear)
{
    world.home.loginAs("admin");
    const auto report = failureloop::Run(
        world.home.path(), world.messages(),
        [&] {
            // A new form for each pass keeps the state of a failed attempt out of the next one.
            TFrmInitial form(world.home.session());
            form.cbBase->setChecked(true);
            form.cbStyle->setChecked(true);
            form.ToolButton1->click();
            // The click returns nothing, so the success message is what tells whether the work was
            // done.
            return failureloop::Outcome{world.messages().lastText() == "初始化成功！", QString()};
        },
        clicking());
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.unitCount(), 0);
    EXPECT_FALSE(world.budgetDb()->HasTable("YsList2026"));
    EXPECT_FALSE(world.finalDb()->HasTable("JsList2026"));
}

// Uses a bare world instead of the fixture, whose sample tree would already hold the unit to copy.
TEST(UnitFailureLoop, CopyingAUnitFromAnotherYearWithItsAncestors)
{
    UnitWorld world;
    world.seedSampleTree(2025);
    world.seedUnits({{"002", "教育部"}});
    const auto report = failureloop::Run(world.home.path(), world.messages(), [&] {
        ImportUnit(world.session(), world.session().CodeLevels, "001001001", 2025);
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_LOOP_CLEAN(report);
    // The 002 seeded here plus 001, 001001 and 001001001 make 4; the sibling 001001002 is not
    // brought along.
    EXPECT_EQ(world.unitCount(), 4);
    EXPECT_EQ(world.unitValue("001001", "IsLeaf").toInt(), 0);
    EXPECT_EQ(world.unitValue("001001001", "IsLeaf").toInt(), 1);
    EXPECT_UNIT_INVARIANTS(world);
}

// Deleting a duty that no report row uses: a failed look at its use keeps
// it (it may be used), a failed delete keeps it and says so, and the list
// still offers it to delete again, even with the disk still broken.
TEST_F(FailureLoopTest, DeletingADuty)
{
    const int report = world.addReport(TBudgetType::Budget, "YsPeople2026", 1, {{"zw", 2}});
    const QVariant colId = world.budgetDb()->Value("select ID from ReportCol where ReportId=?", {report});
    // Ties the zw column to the duty names, which gives the look at a duty's use a column to
    // search.
    world.budgetDb()->Exec(
        "insert into ReportQuate(ColId, ReportId, TableName, FName) values(?,?,'Duty','D_NAME')",
        {colId, report});
    // Held by pointer because the reset below swaps in a new window, and the work, which captures
    // the variable by reference, then uses that one.
    auto form = std::make_unique<TfrmDuty>(world.session());
    for (const char *name : {"处长", "科长"}) {
        form->edtName->setText(QString::fromUtf8(name));
        form->tBtnAdd->click();
    }
    world.addRow(world.budgetDb(), "YsPeople2026", "002", {{"zw", "处长"}});
    failureloop::Options options = clicking();
    // After a failed refresh of the list the user opens the window again.
    options.reset = [&] { form = std::make_unique<TfrmDuty>(world.session()); };
    const auto loop = failureloop::Run(
        world.home.path(), world.messages(),
        [&] {
            world.messages().queueYesNo(true);
            // Selects row 1, the second duty added and the one no report row holds, anew on each
            // pass, so that a selection left by the last attempt does not matter.
            form->DBGridEh1->clearSelection();
            form->DBGridEh1->setCurrentCell(1, 1);
            form->DBGridEh1->selectRow(1);
            form->tBtnDelete->click();
            // The list started with two duties, so a single row left means that the delete went
            // through and the list was refreshed.
            return failureloop::Outcome{form->DBGridEh1->rowCount() == 1, QString()};
        },
        options);
    EXPECT_LOOP_CLEAN(loop);
    EXPECT_EQ(world.systemDb()->Value("select group_concat(D_Name) from Duty").toString(), "处长");
}

// No units are seeded, which is what keeps the rule editable; the assertion below makes sure of it
// before the loop starts.
TEST(UnitFailureLoop, ChangingTheCodeRuleWhileNoUnitUsesIt)
{
    UnitWorld world;
    world.home.loginAs("admin");
    auto form = std::make_unique<TfrmSet>(world.home.session());
    ASSERT_TRUE(form->CodeEditable);
    failureloop::Options options;
    options.clicks = true;
    // After a failed refresh of the saved settings the user opens the window
    // again.
    options.reset = [&] { form = std::make_unique<TfrmSet>(world.home.session()); };
    const auto report = failureloop::Run(
        world.home.path(), world.messages(),
        [&] {
            // The rule's levels can be changed only while it is editable.
            if (!form->LevelEdits[1]->isEnabled())
                return failureloop::Outcome{false, QStringLiteral("the code rule cannot be changed")};
            // Index 1 is the second level, so 3333333 becomes 3433333. The remark is saved by the
            // same click, and the query at the end joins both values to check them together.
            form->LevelEdits[1]->setValue(4);
            form->mmoRemark->setPlainText("备注");
            form->tBtnModify->click();
            return failureloop::Outcome{world.messages().lastText() == "修改成功!", QString()};
        },
        options);
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(world.systemDb()->Value("select Sys_Value||Remark from Options where Sys_Code='01'").toString(),
              "3433333备注");
}
