/*
 * Drives the main window with mouse and keys to check how it hosts the unit registry. A tool
 * button puts the registry into the container, and from then on the current child form, the
 * function number and the status text have to agree. Leaving with pending entries is settled by a
 * question, whose answer the tests queue beforehand. The unit selected in the registry's tree
 * decides whether data entry opens, is refused, or falls back to the unit picker.
 */
#include "tests/units/UnitFixture.h"
#include "tests/units/WidgetDriver.h"

#include "app/UntMain.h"
#include "app/UntYear.h"
#include "units/UntUnit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace
{

// The unit login's main window with the registry reached the way a user
// reaches it: through the 预算单位 tool button.
class RegistryInMainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.seedSampleTree();
        // Stands in for the picker dialog: it counts the offers and returns an empty optional, as
        // if the user had chosen nothing.
        main.PickUnits = [this](bool) {
            ++pickerOffers;
            return std::optional<TUnitChoices>();
        };
        main.show();
    }
    void TearDown() override
    {
        // A test may end with entries still pending; the queued yes lets the registry close
        // instead of staying open.
        world.messages().queueYesNo(true);
        main.CloseCurrentChild();
        main.hide();
    }
    // Gives null when the click left some other form, or none, as the current child, so callers
    // assert on it first.
    TfrmUnit *OpenRegistry()
    {
        QTest::mouseClick(main.ToolButton("tBtnRecieveStyle"), Qt::LeftButton);
        return qobject_cast<TfrmUnit *>(CurrentChildForm());
    }

    // The world is declared before the window because the window is built on its session and has
    // to be destroyed first.
    UnitWorld world;
    TFrmMain main{world.session()};
    int pickerOffers = 0;
};

TEST_F(RegistryInMainWindowTest, ToolButtonEmbedsTheRegistryOnce)
{
    TfrmUnit *registry = OpenRegistry();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->parentWidget(), main.pnlContainer);
    EXPECT_TRUE(registry->isVisible());
    EXPECT_FALSE(main.CoolBar1->isVisible());
    EXPECT_EQ(main.CurrentFunction(), 3);
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:预算单位"));
    EXPECT_NE(UnitItem(registry->tvUnit, "001001001"), nullptr);

    // A second click must keep the same form object; a new one would lose what the user has
    // entered.
    QTest::mouseClick(main.ToolButton("tBtnRecieveStyle"), Qt::LeftButton);
    EXPECT_EQ(CurrentChildForm(), registry);
}

TEST_F(RegistryInMainWindowTest, EscapeDoesNotDropPendingEntriesOfTheEmbeddedRegistry)
{
    TfrmUnit *registry = OpenRegistry();
    ASSERT_NE(registry, nullptr);
    QTest::mouseClick(registry->tBtnAdd, Qt::LeftButton);
    ASSERT_EQ(registry->EditState(), 1);
    TypeText(registry->cbDept->lineEdit(), "003");

    // Escape goes once to the edit field and once to the form itself, since either could react to
    // it. The typed 003 must still stand as its department's name.
    PressKey(registry->cbDept->lineEdit(), Qt::Key_Escape);
    PressKey(registry, Qt::Key_Escape);
    EXPECT_TRUE(registry->isVisible());
    EXPECT_EQ(CurrentChildForm(), registry);
    EXPECT_EQ(registry->EditState(), 1);
    EXPECT_EQ(main.CurrentFunction(), 3);
    EXPECT_EQ(registry->cbDept->currentText(), QStringLiteral("科技部"));

    // Leaving still goes through the switch check, which asks.
    world.messages().queueYesNo(false);
    main.RunCommand("MeuQuery");
    EXPECT_TRUE(world.messages().contains(QStringLiteral("数据可能未保存！是否切换窗体？")));
    EXPECT_EQ(CurrentChildForm(), registry);

    // The form's own close button asks a different question from the switch above. No keeps the
    // registry open, and yes below resets the function number and the status text.
    world.messages().queueYesNo(false);
    QTest::mouseClick(registry->tBtnClose, Qt::LeftButton);
    EXPECT_TRUE(world.messages().contains(QStringLiteral("数据尚未保存，确实要退出吗？")));
    EXPECT_TRUE(registry->isVisible());

    world.messages().queueYesNo(true);
    QTest::mouseClick(registry->tBtnClose, Qt::LeftButton);
    EXPECT_FALSE(registry->isVisible());
    EXPECT_EQ(main.CurrentFunction(), 0);
    EXPECT_TRUE(main.CoolBar1->isVisible());
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:"));
}

// The counterpart to the embedded case: a form shown as its own window does close on Escape.
TEST(ModalFeatureForm, EscapeStillClosesIt)
{
    UnitWorld world;
    TfrmYear year(world.session());
    year.show();
    PressKey(&year, Qt::Key_Escape);
    EXPECT_FALSE(year.isVisible());
}

TEST_F(RegistryInMainWindowTest, DataEntryTakesTheLeafSelectedInTheRegistry)
{
    TfrmUnit *registry = OpenRegistry();
    ASSERT_NE(registry, nullptr);

    // A department is no unit to enter data for: the picker is offered.
    ClickItem(registry->tvUnit, UnitItem(registry->tvUnit, "001"));
    QTest::mouseClick(main.ToolButton("tBtnBuildReport"), Qt::LeftButton);
    EXPECT_EQ(pickerOffers, 1);
    EXPECT_EQ(CurrentChildForm(), nullptr);
    EXPECT_EQ(main.CurrentFunction(), 0);

    // With nothing picked, the main window was left without a child form, so the registry has to
    // be opened again.
    registry = OpenRegistry();
    ASSERT_NE(registry, nullptr);
    ClickItem(registry->tvUnit, UnitItem(registry->tvUnit, "001001002"));
    QTest::mouseClick(main.ToolButton("tBtnBuildReport"), Qt::LeftButton);
    // A leaf without its contact details is turned away with a message, and the registry stays in
    // place so that they can be filled in.
    EXPECT_EQ(world.messages().lastText(), QStringLiteral("请将单位辅助信息录入完整，再进行数据录入！"));
    EXPECT_EQ(CurrentChildForm(), registry);
    EXPECT_EQ(main.CurrentFunction(), 3);

    world.fillContacts("001001002");
    QTest::mouseClick(main.ToolButton("tBtnBuildReport"), Qt::LeftButton);
    // Still 1: this time the unit came from the selection in the tree, not from the picker.
    EXPECT_EQ(pickerOffers, 1);
    EXPECT_TRUE(main.FUnitPicked);
    EXPECT_EQ(main.FUnitCode, "001001002");
    EXPECT_EQ(main.FUnitName, QStringLiteral("后勤"));
    EXPECT_EQ(main.FUnitId, QString::number(world.unitId("001001002")));
    EXPECT_EQ(main.CurrentFunction(), 2);
    ASSERT_NE(CurrentChildForm(), nullptr);
    EXPECT_EQ(CurrentChildForm()->windowTitle(), QStringLiteral("数据录入"));
}

} // namespace
