/*
 * Drives the unit picker through real clicks and key presses and checks the messages, the dialog
 * result and the units it hands back. Picker opens a dialog with its options set, Choose makes a
 * single choice, and Codes and ChosenCodes read back what is offered and what was taken. In single
 * mode the clicked unit is confirmed; otherwise units are ticked one by one or by department. In
 * these tests result 1 means accepted, 2 cancelled and 0 not yet closed.
 */
#include "tests/units/UnitFixture.h"
#include "tests/units/WidgetDriver.h"

#include "core/Database.h"
#include "core/FaultInjection.h"
#include "units/UntSelUnit.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

class PickerTest : public ::testing::Test
{
protected:
    UnitWorld world;
    void SetUp() override
    {
        world.seedSampleTree();
        // Gives 002 two levels below it, so 002001 has a sub-unit and is no leaf.
        world.seedUnits({{"002001", "一司"}, {"002001001", "一司本级"}});
        // 001001002 is the one unit given contacts here, which the tests on fitness for data entry
        // rely on.
        world.fillContacts("001001002");
        world.messages().clear();
    }

    // Sets the options before show(), so the tree is already built to them when a test gets the
    // dialog.
    std::unique_ptr<TFrmSelUnit> Picker(const QString &scope, int single, int checkInfo = 0,
                                        TBudgetType budgetType = TBudgetType::Budget)
    {
        auto picker = std::make_unique<TFrmSelUnit>(world.session().WithBudgetType(budgetType));
        picker->SelectScope = scope;
        picker->SingleSelect = single;
        picker->TreeKind = 1;
        picker->CheckUnitInfo = checkInfo;
        picker->show();
        return picker;
    }

    // Chooses code (single mode) and presses 确定; the message shown, if any.
    QString Choose(TFrmSelUnit &picker, const QString &code)
    {
        world.messages().clear();
        ClickItem(picker.tvUnit, UnitItem(picker.tvUnit, code));
        QTest::mouseClick(picker.bbOk, Qt::LeftButton);
        // value(0) gives an empty string when nothing was shown, so an empty result stands for an
        // accepted choice.
        return world.messages().texts().value(0);
    }

    static QStringList ChosenCodes(const TFrmSelUnit &picker)
    {
        QStringList codes;
        for (const TUnitChoice &unit : picker.Chosen())
            codes << unit.Code;
        return codes;
    }

    // Lists the offered codes from top to bottom, parents before their children. The root item has
    // no code and is left out.
    QStringList Codes(TFrmSelUnit &picker)
    {
        QStringList codes;
        for (QTreeWidgetItemIterator it(picker.tvUnit); *it; ++it)
            if (const TNodeData *data = NodeData(*it); data && !data->Value(3).isEmpty())
                codes << data->Value(3);
        return codes;
    }
};

} // namespace

TEST_F(PickerTest, SingleChoiceScopes)
{
    // An unknown scope behaves like Leaf: units with sub-units are refused. "all" lifts that
    // limit, and the root can never be chosen.
    struct Case {
        QString scope;
        QString code;
        QString message;
    } cases[] = {
        {"", "", "不能选择根节点！"},
        {"Leaf", "001001", "请选择末级单位！"},
        {"anything", "001001", "请选择末级单位！"},
        {"all", "001001", ""},
        {"Leaf", "001001002", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scope.toStdString() + " " + c.code.toStdString());
        auto picker = Picker(c.scope, 1);
        // Ticking all departments makes no sense for a single choice, so the box is hidden.
        // isVisibleTo asks about the box itself, whether or not the window is on screen.
        EXPECT_FALSE(picker->cbSelAllDept->isVisibleTo(picker.get()));
        EXPECT_EQ(Choose(*picker, c.code), c.message);
        // A refusal must leave the dialog open, so its result stays 0.
        EXPECT_EQ(picker->result(), c.message.isEmpty() ? 1 : 0);
        if (c.message.isEmpty()) {
            const TUnitChoice expected{world.unitId(c.code), c.code,
                                       world.unitValue(c.code, "Name").toString(), "01", "True"};
            EXPECT_TRUE(picker->Chosen() == TUnitChoices{expected});
        }
    }
}

// Covers the extra checks made with CheckUnitInfo: no department, complete contacts and, for the
// final accounts, a province.
TEST_F(PickerTest, UnitFitForDataEntry)
{
    // 003 has no sub-units and so passes as a leaf, which leaves its being a department as the
    // reason for the refusal.
    world.seedUnits({{"003", "科技部"}});
    auto picker = Picker("Leaf", 1, 1);
    EXPECT_EQ(Choose(*picker, "003"), "一级部委不能做为基层单位录入数据！");
    EXPECT_EQ(Choose(*picker, "001001001"), "请将单位辅助信息录入完整，再进行数据录入！");
    // A budget login needs no province.
    EXPECT_EQ(Choose(*picker, "001001002"), "");
    EXPECT_EQ(picker->result(), 1);

    auto finalPicker = Picker("Leaf", 1, 1, TBudgetType::FinalAccounts);
    EXPECT_EQ(Choose(*finalPicker, "001001002"), "请将单位省份（直辖市）录入后，再进行数据录入！");
    world.fillContacts("001001002", "110000");
    // The dialog was opened before the province was stored, yet it accepts the unit now: fitness
    // is read when the choice is confirmed and not when the tree is built.
    EXPECT_EQ(Choose(*finalPicker, "001001002"), "");
}

// A unit whose fitness could not be read is not taken, and the user hears
// why instead of nothing.
TEST_F(PickerTest, AFailedLookAtTheUnitsFitnessIsShownAndTakesNoUnit)
{
    auto picker = Picker("Leaf", 1, 1);
    world.messages().clear();
    ClickItem(picker->tvUnit, UnitItem(picker->tvUnit, "001001002"));
    {
        // The fault lives only within this block, so the checks afterwards run against a working
        // database.
        const TStatementFault fault(1, {}, "select Principal");
        QTest::mouseClick(picker->bbOk, Qt::LeftButton);
        // Without this, the test could pass although the statement was never run.
        EXPECT_TRUE(fault.Fired());
    }
    ASSERT_EQ(world.messages().texts(MessageKind::Error).size(), 1);
    EXPECT_TRUE(world.messages().texts(MessageKind::Error).first().startsWith("sql执行失败！"));
    EXPECT_TRUE(world.messages().texts(MessageKind::Error).first().contains(TStatementFault::ErrorText(1)));
    EXPECT_TRUE(picker->isVisible());
    EXPECT_TRUE(picker->Chosen().isEmpty());
}

// Follows ticking in multiple mode: what is offered, the ban on ticking a unit together with one
// above it, and the ways to confirm.
TEST_F(PickerTest, SeveralUnitsAreTicked)
{
    auto picker = Picker("All", 0);
    EXPECT_TRUE(picker->cbSelAllDept->isVisibleTo(picker.get()));
    // Only units with sub-units are offered.
    EXPECT_EQ(Codes(*picker), (QStringList{"001", "001001", "002", "002001"}));

    QTest::mouseClick(picker->bbOk, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "没有选择单位！");

    QTreeWidget *tree = picker->tvUnit;
    ClickItem(tree, UnitItem(tree, "001"));
    EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, "001")), TFrmSelUnit::kTicked);
    world.messages().clear();
    ClickItem(tree, UnitItem(tree, "001001"));
    EXPECT_EQ(world.messages().texts(), QStringList{"上下级单位不能同时选择，请取消后重新选择！"});
    EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, "001001")), TFrmSelUnit::kUnticked);
    // After the refusal the selection jumps to the root, so the refused unit does not stay
    // current.
    EXPECT_EQ(tree->currentItem(), UnitItem(tree, ""));
    // 002001 lies in another branch than 001, so both can be ticked together.
    ClickItem(tree, UnitItem(tree, "002001"));
    EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, "002001")), TFrmSelUnit::kTicked);

    // Double click does not confirm in this mode; Enter does.
    ClickItem(tree, UnitItem(tree, ""), true);
    EXPECT_EQ(picker->result(), 0);
    PressKey(tree, Qt::Key_Return);
    EXPECT_EQ(picker->result(), 1);
    // Several ticked units go without the capital flag.
    const TUnitChoices expected{{world.unitId("001"), "001", "财政部", "01", ""},
                                {world.unitId("002001"), "002001", "一司", "01", ""}};
    EXPECT_TRUE(picker->Chosen() == expected);
}

// The box ticks every department and then clears them again on the second click.
TEST_F(PickerTest, TickAllDepartments)
{
    auto picker = Picker("All", 0);
    QTreeWidget *tree = picker->tvUnit;
    ClickItem(tree, UnitItem(tree, "002001"));
    QTest::mouseClick(picker->cbSelAllDept, Qt::LeftButton);
    for (const char *code : {"001", "002"})
        EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, code)), TFrmSelUnit::kTicked) << code;
    // The earlier tick on 002001 has to go, because it would clash with its department 002.
    EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, "002001")), TFrmSelUnit::kUnticked);
    ClickItem(tree, UnitItem(tree, "001001"));
    QTest::mouseClick(picker->cbSelAllDept, Qt::LeftButton);
    for (const char *code : {"001", "002"})
        EXPECT_EQ(TFrmSelUnit::ImageIndex(UnitItem(tree, code)), TFrmSelUnit::kUnticked) << code;
}

TEST_F(PickerTest, TreeLimitedToOneBranchOfAnotherYear)
{
    // Moves the sample tree to 2025, and the next line puts a lone 001 into the session's year. A
    // picker that ignored SelYear would offer that one instead of the branch.
    world.systemDb()->Exec("update Unit set CurYear=2025");
    world.seedUnits({{"001", "财政部"}});
    auto picker = std::make_unique<TFrmSelUnit>(world.session());
    picker->SelectScope = "Leaf";
    picker->SingleSelect = 1;
    picker->TreeKind = 1;
    // These options are not covered by Picker, so the dialog is built by hand; like the others
    // they are set before show().
    picker->SelYear = 2025;
    picker->RootDeptCode = "001";
    picker->RootCode = "001001";
    picker->MaxLevel = 3;
    picker->show();
    // The department stays as the way down to the branch, while its other child 001002 is left
    // out. Level 3 still admits nine-digit codes.
    EXPECT_EQ(Codes(*picker), (QStringList{"001", "001001", "001001001", "001001002"}));
    EXPECT_EQ(UnitItem(picker->tvUnit, "001001002")->parent(), UnitItem(picker->tvUnit, "001001"));
}

// The dialog can be shown again after closing. Clicking a unit does not alter the result until it
// is confirmed, so cancelling leaves the earlier choice in place.
TEST_F(PickerTest, CancelKeepsEarlierResults)
{
    auto picker = Picker("Leaf", 1);
    Choose(*picker, "001002");
    ASSERT_EQ(ChosenCodes(*picker), QStringList{"001002"});
    picker->show();
    ClickItem(picker->tvUnit, UnitItem(picker->tvUnit, "001001002"));
    QTest::mouseClick(picker->bbCancel, Qt::LeftButton);
    EXPECT_EQ(picker->result(), 2);
    EXPECT_EQ(ChosenCodes(*picker), QStringList{"001002"});
    // Double click chooses in single mode.
    picker->show();
    ClickItem(picker->tvUnit, UnitItem(picker->tvUnit, "001001002"), true);
    EXPECT_EQ(picker->result(), 1);
    EXPECT_EQ(ChosenCodes(*picker), QStringList{"001001002"});
}
