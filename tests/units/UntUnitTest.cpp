/*
 * Drives the budget unit registry window through synthetic mouse and key events and checks both
 * what it shows and what reaches the databases. A test first seeds units, reports, years or
 * session fields, then calls Open, selects a node, clicks tool buttons and reads back messages,
 * box contents and stored values. The answer to a yes/no question has to be queued before the
 * click that asks it. Throughout, EditState is 0 while browsing, 1 while adding and 2 while
 * modifying. Tests that write successfully finish with a check of the invariants of the whole unit
 * table.
 */
#include "tests/units/UnitFixture.h"
#include "tests/units/WidgetDriver.h"

#include "core/Database.h"
#include "core/FaultInjection.h"
#include "units/UntSelUnit.h"
#include "units/UntUnit.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Member order matters: the session comes out of the world, and the form is built from the
// session. Destruction runs the other way round, so the form goes first, while the world it works
// on still exists.
class RegistryTest : public ::testing::Test
{
protected:
    UnitWorld world;
    TSession session = world.session(); // the login the registry is opened for
    // Null until Open runs, which leaves a test room to seed data and alter the session before the
    // window is built.
    std::unique_ptr<TfrmUnit> form;

    // Clearing the messages first means later checks see only what this window caused, not what
    // seeding left behind. The window is really shown because clicks are aimed at laid-out item
    // rectangles and one test asks for isVisible.
    void Open()
    {
        world.messages().clear();
        form = std::make_unique<TfrmUnit>(session);
        form->show();
    }
    // Selects by a real click, so the window's own selection handling runs. The closing check
    // proves that the click landed on the item. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    void Select(const QString &code)
    {
        QTreeWidgetItem *item = UnitItem(form->tvUnit, code);
        ASSERT_NE(item, nullptr) << code.toStdString();
        ClickItem(form->tvUnit, item);
        ASSERT_EQ(form->tvUnit->currentItem(), item);
    }
    // Empties the box first because TypeText inserts at the cursor and would otherwise extend the
    // old text. Going key by key lets length limits and edit signals act as they do for a user.
    void Type(QLineEdit *edit, const QString &text)
    {
        edit->clear();
        TypeText(edit, text);
    }
};

} // namespace

// With no units there is nothing to modify, delete or clear, so adding is the one editing command
// on offer and the entry page stays greyed until it is pressed.
TEST_F(RegistryTest, AddingTheFirstDepartmentOfAnEmptyYear)
{
    Open();
    EXPECT_EQ(form->windowTitle(), "预算单位");
    // This is the shape CodeRuleMask gives for a rule of seven levels, each three characters wide.
    EXPECT_EQ(form->lblCode->text(), " *** *** *** *** *** *** ***");
    EXPECT_TRUE(form->tBtnAdd->isEnabled());
    for (QToolButton *b : {form->tBtnModify, form->tBtnDelete, form->tBtnClear, form->tBtnAllDelete,
                           form->tBtnForceMd, form->tBtnSave, form->tBtnCancel})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_FALSE(form->tsMainInfo->isEnabled());

    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    EXPECT_EQ(form->EditState(), 1);
    EXPECT_FALSE(form->tvUnit->isEnabled());
    EXPECT_TRUE(form->tBtnSave->isEnabled());
    // A unit added with nothing selected is a top-level department. Its name box is locked because
    // the name comes from the department chosen in cbDept.
    EXPECT_TRUE(form->cbIsFirst->isChecked());
    EXPECT_FALSE(form->edtUnitName->isEnabled());
    EXPECT_FALSE(form->lbInstance->isHidden());
    ClickLink(form->lbInstance);
    EXPECT_FALSE(form->gbInstance->isHidden());

    // A typed department code becomes the department's name; an unknown one
    // changes nothing.
    TypeText(form->cbDept->lineEdit(), "002");
    EXPECT_EQ(form->cbDept->currentText(), "教育部");
    EXPECT_EQ(form->edtUnitCode->text(), "002");
    EXPECT_EQ(form->edtUnitName->text(), "教育部");
    // Only the combo's text is emptied; code and name keep the values of 002, which is what the
    // next check relies on.
    form->cbDept->lineEdit()->clear();
    TypeText(form->cbDept->lineEdit(), "009");
    EXPECT_EQ(form->edtUnitCode->text(), "002");
    // Takes the second way in, by mouse from the list, which has to fill the name just as typing
    // the code did.
    ASSERT_TRUE(ChooseInCombo(form->cbDept, "教育部"));
    EXPECT_EQ(form->edtUnitName->text(), "教育部");

    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位增加成功！");
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_TRUE(form->tvUnit->isEnabled());
    EXPECT_EQ(world.unitValue("002", "Name").toString(), "教育部");
    // No unit type was chosen in this test, so the stored 01 is what a new department gets by
    // itself.
    EXPECT_EQ(world.unitValue("002", "UnitTypeCode").toString(), "01");
    // ASSERT rather than EXPECT, since the next line dereferences the node.
    ASSERT_NE(UnitItem(form->tvUnit, "002"), nullptr);
    EXPECT_EQ(UnitItem(form->tvUnit, "002")->text(0), "002 教育部");
    EXPECT_EQ(form->tvUnit->currentItem(), UnitItem(form->tvUnit, "002"));
    EXPECT_TRUE(form->tBtnModify->isEnabled());
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(RegistryTest, AddingSubUnits)
{
    world.seedSampleTree();
    world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
    // Both units get a row in the same report, but with different amounts. The 9 makes 001002
    // count as used and blocks sub-units; the 0 under 001001002 does not.
    world.addRow(world.budgetDb(), "gd2026", "001002", {{"xm", "合计"}, {"je", 9}});
    world.addRow(world.budgetDb(), "gd2026", "001001002", {{"xm", "合计"}, {"je", 0}});
    Open();

    Select("001002");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "该单位已经使用，不能增加下级单位！");
    // The refusal comes at the click on Add, before the window enters the adding state, so there
    // is nothing to cancel before the next selection.
    EXPECT_EQ(form->EditState(), 0);

    Select("001001002");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    ASSERT_EQ(form->EditState(), 1);
    // The selected unit becomes the parent: its full code fills the fixed part and its path of
    // names the parent box, and only the new segment remains to be typed.
    EXPECT_EQ(form->edtDeptCode->text(), "001001002");
    EXPECT_EQ(form->edtUpUnit->text(), "财政部/机关/后勤");
    EXPECT_TRUE(form->cbIsCapital->isChecked());
    // The parent's nine characters fill three levels of three, so the new segment is that of level
    // four, again three wide.
    EXPECT_EQ(form->edtUnitCode->maxLength(), 3);
    Type(form->edtUnitCode, "001");
    Type(form->edtUnitName, "车队");
    EXPECT_EQ(form->edtAllName->text(), "财政部/机关/后勤/车队");

    // The unit type is still missing. A refused save must keep the adding state and the typed
    // texts, because the second save below goes on from them.
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位性质不能为空，请选择！");
    EXPECT_EQ(form->EditState(), 1);
    form->cbUnitType->setCurrentIndex(1);
    form->pcUnit->setCurrentIndex(1);
    Type(form->edtLinkPhone, "010-8888");
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位增加成功！");
    EXPECT_EQ(world.unitValue("001001002001", "UnitTypeName").toString(), "事业单位");
    EXPECT_EQ(world.unitValue("001001002001", "LinkPhone").toString(), "010-8888");
    // Gaining a child turns the parent from a leaf into an inner node. Its all-zero report row
    // goes in the same save, so no inner unit is left with data of its own.
    EXPECT_EQ(world.unitValue("001001002", "IsLeaf").toInt(), 0);
    EXPECT_EQ(world.rowCount(world.budgetDb(), "gd2026", "001001002"), 0);
    // The new unit is the one selected, as a new department is.
    ASSERT_NE(UnitItem(form->tvUnit, "001001002001"), nullptr);
    EXPECT_EQ(form->tvUnit->currentItem(), UnitItem(form->tvUnit, "001001002001"));
    EXPECT_UNIT_INVARIANTS(world);
}

// The code rule is read on the blue strip, black on blue whether the page
// is greyed (browsing) or not (adding).
TEST_F(RegistryTest, TheCodeRuleReadsBlackOnBlue)
{
    Open();
    // Contrast ratio as the web accessibility guidelines define it, from 1 for equal colours to 21
    // for black on white: (1 + 0.05) / (0 + 0.05). Taking the larger luminance as numerator makes
    // the order of the two colours irrelevant.
    const auto contrast = [](const QColor &a, const QColor &b) {
        const auto luminance = [](const QColor &c) {
            // Undoes the sRGB gamma of one channel in the range 0 to 1; very dark values lie on
            // the straight part of the curve.
            const auto channel = [](double v) {
                return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            };
            return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
        };
        const double x = luminance(a), y = luminance(b);
        return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
    };
    // Looks the colours up anew at each call, in the palette group that fits the label's present
    // state. A label on a greyed page is disabled as well, so the same lambda covers both states.
    const auto shown = [&] {
        const QPalette::ColorGroup group = form->lblCode->isEnabled() ? QPalette::Active : QPalette::Disabled;
        return contrast(form->lblCode->palette().color(group, QPalette::WindowText),
                        form->lblCode->palette().color(group, QPalette::Window));
    };
    ASSERT_TRUE(form->lblCode->isVisible());
    EXPECT_FALSE(form->tsMainInfo->isEnabled());
    // 7 is the strictest contrast level for normal text. Against pure black it asks for a
    // background luminance of at least 0.30, since (0.30 + 0.05) / 0.05 is 7.
    EXPECT_GE(shown(), 7.0) << "browsing";
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    EXPECT_GE(shown(), 7.0) << "adding";
}

TEST_F(RegistryTest, NoSubUnitsBelowTheDeepestLevel)
{
    world.seedSampleTree();
    // Shortens the code rule to two levels of three characters. The six characters of 001001 then
    // already reach the last level, so Add has no segment left to give.
    world.systemDb()->Exec("update Options set Sys_Value='33' where Sys_Code='01'");
    Open();
    Select("001001");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "该单位已经是末级单位，不能再增加下级单位！");
    EXPECT_EQ(form->EditState(), 0);
}

TEST_F(RegistryTest, ModifyingOpensThePagesTheUnitAllows)
{
    world.seedSampleTree();
    world.fillContacts("001001");
    Open();

    Select("001001");
    EXPECT_EQ(form->edtUnitName->text(), "机关");
    // The code is shown in two parts: 001001 splits into the parent's 001 and the unit's own
    // segment 001.
    EXPECT_EQ(form->edtDeptCode->text(), "001");
    EXPECT_EQ(form->edtUnitCode->text(), "001");
    EXPECT_EQ(form->edtUpUnit->text(), "财政部");
    EXPECT_EQ(form->edtPrincipal->text(), "张三");
    // The handler is called directly instead of moving a pointer; the tooltip it sets counts the
    // two units right below 001001.
    form->tvUnitMouseMove();
    EXPECT_EQ(form->tvUnit->toolTip(), "共有2个下级单位");

    // With sub-units only the contacts may change.
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_EQ(form->EditState(), 2);
    EXPECT_FALSE(form->tsMainInfo->isEnabled());
    EXPECT_TRUE(form->tsSecondInfo->isEnabled());
    // The page that may be edited is also brought to the front, so the user does not land on a
    // greyed one.
    EXPECT_EQ(form->pcUnit->currentIndex(), 1);
    Type(form->edtPrincipal, "钱七");
    TypeText(form->mmUnit, "新备注");
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位修改成功！");
    EXPECT_EQ(world.unitValue("001001", "Principal").toString(), "钱七");
    EXPECT_EQ(world.unitValue("001001", "Remark").toString(), "新备注");
    // Saving contacts must leave the code alone, as the codes of the sub-units begin with it.
    EXPECT_EQ(world.unitValue("001001", "UnitCode").toString(), "001001");

    // A leaf without data may take a new code and name.
    Select("001002");
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_TRUE(form->tsMainInfo->isEnabled());
    EXPECT_TRUE(form->edtUnitCode->isEnabled());
    Type(form->edtUnitCode, "009");
    Type(form->edtUnitName, "直属机构");
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位修改成功！");
    // The typed 009 replaces only the last segment, turning 001002 into 001009, and the full name
    // is rebuilt from the parent's name and the new one.
    EXPECT_EQ(world.unitValue("001009", "Benelux").toString(), "财政部/直属机构");
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(RegistryTest, FinalAccountsKeepTheProvinceOfAUnitWithData)
{
    // Has to be set before Open, as the form is constructed from this session. Final accounts show
    // a province box where budgets show the capital check box.
    session.BudgetType = TBudgetType::FinalAccounts;
    world.seedSampleTree();
    world.fillContacts("001002", "110000");
    world.addReport(TBudgetType::FinalAccounts, "fd2026", 1, {{"je", 4}});
    // This row is what locks the province and the code of 001002 below.
    world.addRow(world.finalDb(), "fd2026", "001002");
    Open();
    EXPECT_TRUE(form->cbIsCapital->isHidden());
    EXPECT_FALSE(form->cbProvince->isHidden());

    Select("001002");
    EXPECT_EQ(form->cbProvince->currentText(), "北京市");
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_FALSE(form->cbProvince->isEnabled());
    EXPECT_FALSE(form->edtUnitCode->isEnabled());
    // Saving still works with both boxes locked, so a unit with data can be modified in its other
    // fields.
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位修改成功！");

    // A unit without data follows the province it is given.
    Select("001001002");
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_TRUE(form->cbProvince->isEnabled());
    // Nothing has given 001001002 a province, so the first save is refused and the window stays in
    // the modifying state for the choice that follows.
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "省份（直辖市）不能为空，请选择！");
    ASSERT_TRUE(ChooseInCombo(form->cbProvince, "天津市"));
    // The hidden capital flag follows the province: Tianjin is not Beijing, so it goes off and
    // IsAtBJ is stored as 0.
    EXPECT_FALSE(form->cbIsCapital->isChecked());
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位修改成功！");
    EXPECT_EQ(world.unitValue("001001002", "ProCode").toString(), "120000");
    EXPECT_EQ(world.unitValue("001001002", "IsAtBJ").toInt(), 0);
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(RegistryTest, DeletingThroughTheButton)
{
    world.seedSampleTree();
    Open();
    // No unit has been selected yet, so the command ends before any question is asked.
    QTest::mouseClick(form->tBtnDelete, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "请选择单位！");

    Select("001001");
    // Answering no must leave all six sample units in place.
    world.messages().queueYesNo(false);
    QTest::mouseClick(form->tBtnDelete, Qt::LeftButton);
    EXPECT_EQ(world.unitCount(), 6);

    world.messages().queueYesNo(true);
    QTest::mouseClick(form->tBtnDelete, Qt::LeftButton);
    EXPECT_EQ(world.messages().texts(MessageKind::Question).last(), "该单位已经有下级单位，是否一起删除?");
    EXPECT_EQ(world.messages().lastText(), "单位删除成功！");
    // Three of the six go: 001001 together with 001001001 and 001001002.
    EXPECT_EQ(world.unitCount(), 3);
    EXPECT_EQ(UnitItem(form->tvUnit, "001001"), nullptr);
    // The selected node no longer exists, so the selection falls back to the root.
    EXPECT_EQ(form->tvUnit->currentItem(), UnitItem(form->tvUnit, ""));
    EXPECT_UNIT_INVARIANTS(world);
}

TEST_F(RegistryTest, PendingEntriesAreOnlyLeftAfterAQuestion)
{
    world.seedSampleTree();
    // Stands in for the main window, which learns that no feature is in front.
    struct ClosingLink : TMainWindowLink {
        int closed = 0;
        void RestoreMainToolBar() override {}
        void SetFeatureStatus(const QString &) override {}
        void FeatureClosed() override { ++closed; }
        // The link lives on the test's stack and dies before the fixture's form does.
        // Unregistering here keeps the window from calling a destroyed object during its own
        // teardown.
        ~ClosingLink() override { SetMainWindowLink(nullptr); }
    } link;
    SetMainWindowLink(&link);
    Open();
    Select("001");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    Type(form->edtUnitName, "新司");

    // Answering no to each of the three ways out must keep both the adding state and the typed
    // name, so one entry serves all rounds of the loop.
    for (QToolButton *button : {form->tBtnCancel, form->tBtnRefresh, form->tBtnClose}) {
        world.messages().queueYesNo(false);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(form->EditState(), 1) << button->objectName().toStdString();
        EXPECT_EQ(form->edtUnitName->text(), "新司");
    }
    // The questions pile up in button order because the messages are not cleared between rounds.
    EXPECT_EQ(world.messages().texts(MessageKind::Question),
              (QStringList{"数据尚未保存，确实要撤消吗？", "数据尚未保存，确实要刷新吗？",
                           "数据尚未保存，确实要退出吗？"}));

    world.messages().queueYesNo(true);
    QTest::mouseClick(form->tBtnCancel, Qt::LeftButton);
    EXPECT_EQ(form->EditState(), 0);
    EXPECT_TRUE(form->tvUnit->isEnabled());
    // Cancelling puts the selection back on the root, which is why the click on Modify that
    // follows is refused.
    EXPECT_EQ(form->tvUnit->currentItem(), UnitItem(form->tvUnit, ""));

    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "请选择单位！");
    Select("002");
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    world.messages().queueYesNo(true);
    QTest::mouseClick(form->tBtnClose, Qt::LeftButton);
    EXPECT_EQ(form->EditState(), 0);
    // Only that the main window was told matters here, not how often.
    EXPECT_GT(link.closed, 0);
    // Neither the cancelled addition nor the abandoned change left a trace in the table.
    EXPECT_EQ(world.unitCount(), 6);
}

TEST_F(RegistryTest, CopyingDetailsFromAnEarlierYear)
{
    world.seedSampleTree();
    // The doubled backslash is C++ escaping; the stored path ends in a single one.
    world.systemDb()->Exec("insert into Years(CurYear, Path) values(2025, '2025\\')");
    // Gives 2025 a copy of the whole 001 branch with contacts of its own. Unit 002 is left out on
    // purpose, so that it can serve as the case without earlier sub-units.
    world.systemDb()->Exec(
        "insert into Unit(CurYear, UnitCode, ParenCode, IDClass, IsDept, IsLeaf, Name, Benelux, "
        "UnitTypeCode, UnitTypeName, Dept_Code, IsAtBJ, Principal, Address) select 2025, UnitCode, "
        "ParenCode, IDClass, IsDept, IsLeaf, Name, Benelux, UnitTypeCode, UnitTypeName, Dept_Code, IsAtBJ, "
        "'旧负责人', '旧地址' from Unit where CurYear=2026 and UnitCode like '001%'");
    // Makes the earlier unit differ from this year's in name, type and capital flag. Otherwise the
    // checks below could not tell which year the values came from.
    world.systemDb()->Exec(
        "update Unit set Name='旧后勤', UnitTypeCode='02', UnitTypeName='事业单位', IsAtBJ=0 where "
        "CurYear=2025 and UnitCode='001001002'");
    Open();

    Select("002");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    QTest::mouseClick(form->btnUnitName, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "往年[教育部]无下级单位的信息！");
    // The addition is still open although nothing was copied, and leaving it raises the question
    // about unsaved data.
    world.messages().queueYesNo(true);
    QTest::mouseClick(form->tBtnCancel, Qt::LeftButton);

    Select("001001");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    QStringList offered;
    // The click further down opens a modal dialog and does not return until it closes. The timer
    // therefore has to be set beforehand; it fires inside the dialog's own event loop and operates
    // the picker from there.
    QTimer::singleShot(0, [&] {
        auto *picker = qobject_cast<TFrmSelUnit *>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->SelYear, 2025);
        for (QTreeWidgetItemIterator it(picker->tvUnit); *it; ++it)
            offered << (*it)->text(0);
        ClickItem(picker->tvUnit, UnitItem(picker->tvUnit, "001001002"));
        QTest::mouseClick(picker->bbOk, Qt::LeftButton);
    });
    QTest::mouseClick(form->btnUnitName, Qt::LeftButton);
    // The picker offers only the way down to 001001 and what lies below it. Unit 001002 was copied
    // to 2025 as well but is not in the list.
    EXPECT_EQ(offered, (QStringList{"预算单位", "001 财政部", "001001 机关", "001001001 机关本级",
                                    "001001002 旧后勤"}));
    EXPECT_EQ(form->edtUnitName->text(), "旧后勤");
    // Only the last segment of 001001002 is taken over, as the parent part is already fixed.
    EXPECT_EQ(form->edtUnitCode->text(), "002");
    EXPECT_EQ(form->cbUnitType->currentText(), "事业单位");
    EXPECT_FALSE(form->cbIsCapital->isChecked());
    EXPECT_EQ(form->edtPrincipal->text(), "旧负责人");
    EXPECT_EQ(form->edtAddress->text(), "旧地址");

    // The copied code is taken already in this year.
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "预算单位编码出现了重复记录,请修改！");
    Type(form->edtUnitCode, "003");
    QTest::mouseClick(form->tBtnSave, Qt::LeftButton);
    EXPECT_EQ(world.messages().lastText(), "单位增加成功！");
    // The path is built from this year's parents, with the copied name at its end.
    EXPECT_EQ(world.unitValue("001001003", "Benelux").toString(), "财政部/机关/旧后勤");
    EXPECT_UNIT_INVARIANTS(world);
}

// A failed look for earlier years is told as such, not as "no sub-units in
// earlier years", and opens no picker.
TEST_F(RegistryTest, AFailedLookForEarlierYearsIsToldAsTheFailure)
{
    world.seedSampleTree();
    Open();
    Select("001001");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    world.messages().clear();
    {
        // The fault lasts only for this block, so selecting and adding beforehand run undisturbed.
        // Fired shows that the click really reached the statement; without it the test could pass
        // for another reason.
        const TStatementFault fault(1, {}, "SELECT a.CurYear");
        QTest::mouseClick(form->btnUnitName, Qt::LeftButton);
        EXPECT_TRUE(fault.Fired());
    }
    // Exactly one message: the failure must not be followed by a second one about missing
    // sub-units. ASSERT also protects the calls of first below, which need a list that is not
    // empty.
    ASSERT_EQ(world.messages().messages().size(), 1);
    EXPECT_EQ(world.messages().messages().first().kind, MessageKind::Error);
    EXPECT_EQ(world.messages().messages().first().text, "sql执行失败！");
    EXPECT_EQ(world.messages().messages().first().reason, TStatementFault::ErrorText(1));
}

TEST_F(RegistryTest, CommandsNeedTheUnitLogin)
{
    world.seedSampleTree();
    world.home.loginAs("admin");
    // Only the user is exchanged; year and budget type stay those of the world's session.
    session.User = world.home.session().User;
    Open();
    Select("001001002");
    for (QToolButton *button : {form->tBtnAdd, form->tBtnModify, form->tBtnDelete}) {
        world.messages().clear();
        // With a yes waiting, a deletion would go through if the command got as far as asking, so
        // the unchanged count at the end means something.
        world.messages().queueYesNo(true);
        QTest::mouseClick(button, Qt::LeftButton);
        // Compares the whole list of messages, so the refusal has to come alone, with no question
        // before it.
        EXPECT_EQ(world.messages().texts(), QStringList{"当前用户无权维护预算单位！"});
        EXPECT_EQ(form->EditState(), 0);
    }
    EXPECT_EQ(world.unitCount(), 6);
}

TEST_F(RegistryTest, WhatTheMainWindowReads)
{
    world.seedSampleTree();
    Open();
    // Before anything is selected the main window gets an empty list and no leaf, not the values
    // of the root.
    EXPECT_TRUE(form->SelectedUnitValues().isEmpty());
    EXPECT_FALSE(form->SelectedUnitIsLeaf());
    Select("001001002");
    const QStringList values = form->SelectedUnitValues();
    // The positions are part of the contract with the reader: 0 is the unit's id and 3 its code.
    // Position 10 is 3 for this code of three segments.
    EXPECT_EQ(values.value(0), QString::number(world.unitId("001001002")));
    EXPECT_EQ(values.value(3), "001001002");
    EXPECT_EQ(values.value(10), "3");
    EXPECT_TRUE(form->SelectedUnitIsLeaf());
    Select("001001");
    EXPECT_FALSE(form->SelectedUnitIsLeaf());
    QTest::mouseClick(form->tBtnModify, Qt::LeftButton);
    EXPECT_EQ(form->EditState(), 2);
}

TEST_F(RegistryTest, YearTwoThousandSixHasNoCopyButton)
{
    // The form has to be built with this year, so it is set before Open.
    session.Year = 2006;
    Open();
    EXPECT_TRUE(form->btnUnitName->isHidden());
}

TEST_F(RegistryTest, PastedTextsBeyondTheirByteLimitAreCutAndTheUserIsTold)
{
    world.seedSampleTree();
    Open();
    Select("001001");
    QTest::mouseClick(form->tBtnAdd, Qt::LeftButton);
    ASSERT_EQ(form->EditState(), 1);
    const QString hundredAndTen = QString(110, QChar(0x5355)); // 单 × 110: 220 bytes
    // One row per box: text pasted, text that must remain and the message expected. Names are
    // limited by characters, so 110 become 100 and exactly 100 pass silently. Contacts are limited
    // by bytes: the phone number has 21 and loses its last digit, while the twelve characters of
    // the principal take 24 and are cut to ten, which take 20.
    struct Case {
        QWidget *box;
        QString pasted;
        QString kept;
        QString message; // empty: it fits, nothing is said
    } cases[] = {
        {form->edtUnitName, hundredAndTen, QString(100, QChar(0x5355)),
         QStringLiteral("单位名称长度不能超过100个字，请修改！")},
        {form->edtUnitName, QString(100, QChar(0x5355)), QString(100, QChar(0x5355)), QString()},
        {form->edtLinkPhone, "010-12345678-12345678", "010-12345678-1234567",
         QStringLiteral("联系人电话不能超过10个字（20个字节），超出的部分已去掉！")},
        {form->edtPrincipal, QStringLiteral("欧阳张三李四王五赵六孙七"),
         QStringLiteral("欧阳张三李四王五赵六"),
         QStringLiteral("单位负责人不能超过10个字（20个字节），超出的部分已去掉！")},
        {form->mmUnit, QString(210, QChar(0x5907)), QString(200, QChar(0x5907)),
         QStringLiteral("备注信息不允许超过200个字，超出的部分已去掉！")},
    };
    // All cases share one open addition, so each round empties its box and the message list first;
    // the name box is used twice in a row.
    for (const Case &c : cases) {
        if (auto *line = qobject_cast<QLineEdit *>(c.box))
            line->clear();
        else
            static_cast<QPlainTextEdit *>(c.box)->clear();
        world.messages().clear();
        // Pasting delivers the whole text in one step, a path that typing key by key would not
        // exercise.
        QApplication::clipboard()->setText(c.pasted);
        c.box->setFocus();
        QTest::keyClick(c.box, Qt::Key_V, Qt::ControlModifier);
        const QString text = qobject_cast<QLineEdit *>(c.box)
                                 ? static_cast<QLineEdit *>(c.box)->text()
                                 : static_cast<QPlainTextEdit *>(c.box)->toPlainText();
        EXPECT_EQ(text, c.kept) << c.box->objectName().toStdString();
        // A text that fits must produce no message at all, hence the comparison with an empty
        // list.
        EXPECT_EQ(world.messages().texts(), c.message.isEmpty() ? QStringList() : QStringList{c.message})
            << c.box->objectName().toStdString();
    }
}
