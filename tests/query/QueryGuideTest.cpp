/*
 * Tests the query wizard on two levels. The rules behind its steps are plain functions called on
 * tables of cases, while the wizard itself is worked through its controls inside GuideDriver::run.
 * There the control flow goes from step 1 to 2 to 3, with step 2 left out when no result cells are
 * wanted, and the answer to a question has to be queued before the click that raises it. Once run
 * returns, the tests read the definition back from the system database, so they cover the stored
 * form as well as what the controls show.
 */
#include "GuideDriver.h"

#include "platform/grid/DatatblWidget.h"
#include "query/QueryGuide.h"
#include "query/UntQueryGuide.h"

#include "query/CheckComboWidget.h"
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>

#include <functional>

using namespace querytest;

namespace
{
// For queries with a single number as their result; a value that is no number comes back as 0.
int Count(TConnection db, const QString &sql, const QVariantList &params = {})
{
    return db->Value(sql, params).toInt();
}
} // namespace

TEST(QueryGuideTitles, FaultsAreFoundInRowOrder)
{
    struct Case {
        QStringList titles;
        QString fault;
    };
    // Rows are counted from 1 and titles compared without their outer blanks, so " 金额 " in row 3
    // repeats row 1 and " " counts as empty. In the last case the repetition in rows 2 and 3 is
    // reported before the empty row 4.
    const Case cases[] = {
        {{"金额", "人数"}, {}},
        {{"金额", " "}, QStringLiteral("第2行的标题名不允许为空！")},
        {{""}, QStringLiteral("第1行的标题名不允许为空！")},
        {{"金额", "人数", " 金额 "}, QStringLiteral("第1行的标题名和第3行的标题名重复！")},
        {{"甲", "乙", "乙", ""}, QStringLiteral("第2行的标题名和第3行的标题名重复！")},
    };
    for (const Case &c : cases) {
        QVector<TGuideTitle> titles;
        // The titles share one column on purpose: the first case passes, so using a column twice
        // is no fault as long as the titles differ.
        for (const QString &t : c.titles)
            titles.append({QStringLiteral("3 金额"), QString(), t});
        const std::optional<QString> fault = CheckGuideTitles(titles);
        EXPECT_EQ(fault.value_or(QString()), c.fault) << c.titles.join('|').toStdString();
    }
}

TEST(QueryGuideTitles, ResultColumnsFollowTheTitlesAndTheKeyColumnCanBeTakenOut)
{
    TQueryGuideState state;
    // A title names its column by number and caption, "5 基本工资" being the entry with number "5" and
    // field jbgz. That column is used twice here.
    state.AllCols = {{"1", "xm", "2", "姓名", "0", "False"}, {"5", "jbgz", "4", "基本工资", "0", "False"}};
    state.Titles = {{"5 基本工资", {}, "工资"}, {"1 姓名", {}, "名字"}, {"5 基本工资", {}, "又一个"}};
    ResultColsFromTitles(state);
    // One result column per title, in title order, so jbgz appears twice and the size is 3
    // although there are only two columns.
    ASSERT_EQ(state.ResultCols.size(), 3);
    EXPECT_EQ(state.ResultCols[0].FName, "jbgz");
    EXPECT_EQ(state.ResultCols[1].FName, "xm");

    // Takes out both titles of column 5, the first and the third, along with their result columns;
    // only 名字 is left.
    RemoveResultColumn(state, QStringLiteral("5"));
    ASSERT_EQ(state.Titles.size(), 1);
    EXPECT_EQ(state.Titles[0].Title, "名字");
    EXPECT_EQ(state.ResultCols.size(), 1);
    // A single title goes whatever its column.
    RemoveResultColumn(state, QStringLiteral("99"));
    EXPECT_TRUE(state.Titles.isEmpty());
}

TEST(QueryGuide, ResultCellsOfAFixedReportAreSavedWithTheirTitlesAndHandedToTheWindow)
{
    QueryWorld world;
    GuideDriver driver(world);
    // A failed ASSERT inside the lambda leaves just the lambda. GuideDriver::run then closes the
    // wizard and the checks after it still run.
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        EXPECT_EQ(guide.windowTitle(), QStringLiteral("高级查询 - 步骤一"));
        // The outer blanks are typed on purpose: the name is trimmed in the box itself, not just
        // on saving.
        TypeName(guide, QStringLiteral("  工资表结果 "));
        EXPECT_EQ(guide.cbQryName->currentText(), QStringLiteral("工资表结果"));
        TypeText(guide.mmDesc, QStringLiteral("两格"));
        // Asks for result cells, which is what makes Next lead to step 2; unticked, it goes
        // straight to step 3.
        ClickCheck(guide.cbCol);
        ASSERT_TRUE(ChooseInCombo(guide.cbQReport, world.reportText(world.fixed.id)));
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 2);
        // Fixed rows with their captions; the serial text column is not offered.
        ASSERT_EQ(guide.dtSelCol->ColumnSet().Count(), 3);
        EXPECT_EQ(guide.dtSelCol->ColumnSet().Item(kGridAmount).Heading(), QStringLiteral("3 金额"));
        EXPECT_EQ(guide.dtSelCol->CellSet().Item(1, 0).Value(), QStringLiteral("2 津贴"));

        Tick(guide.dtSelCol, 0, kGridAmount);
        Tick(guide.dtSelCol, 1, kGridCount);
        // Opening the title tab shows one row for each ticked cell. The proposed title joins the
        // captions of column and row, as in "3 金额-1 工资".
        guide.pcSelCon->setCurrentWidget(guide.tbSelConTitle);
        ASSERT_EQ(guide.dtSelConName->RowSet().Count(), 2);
        EXPECT_EQ(guide.dtSelConName->CellSet().Item(0, 2).Value(), QStringLiteral("3 金额-1 工资"));
        // Changes the second title and leaves the first as proposed, so that the saved rows show
        // one of each.
        EditTitle(guide.dtSelConName, 1, QStringLiteral("津贴人数"));
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 3);
        // Queued before the click, because the question is asked and answered while Finish is
        // still being handled.
        world.home.messages().queueYesNo(true);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
    }));
    EXPECT_TRUE(world.home.messages().contains(QStringLiteral("查询条件可能未保存,是否保存该查询条件？")));

    const int id = world.sysDb()
                       ->Value(QStringLiteral("SELECT Id FROM SelCondition WHERE SearchName='工资表结果'"))
                       .toInt();
    // A missing row would give id 0, so this stops the test before it loads a definition that is
    // not there.
    ASSERT_GT(id, 0);
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(world.sysDb(), id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->Remark, QStringLiteral("两格"));
    EXPECT_EQ(saved->ReportId, world.fixed.id);
    EXPECT_EQ(saved->TableName, QStringLiteral("gz2026"));
    EXPECT_EQ(saved->IfSpecifyResultCol, 1);
    // The group row first (the first group entry), then the result cells.
    ASSERT_EQ(saved->Results.size(), 3);
    EXPECT_EQ(saved->Results[0].IfGroup, 1);
    EXPECT_EQ(saved->Results[0].ColField, QStringLiteral("UnitTypeCode"));
    EXPECT_EQ(saved->Results[1].ColField, QStringLiteral("je"));
    // The stored row number is neither the grid row nor the number in the caption: 工资 is grid row
    // 0 and caption 1 but is saved as 4, and 津贴 below it as 5.
    EXPECT_EQ(saved->Results[1].RowNum, 4);
    EXPECT_EQ(saved->Results[1].ShowStr, QStringLiteral("3 金额-1 工资"));
    EXPECT_EQ(saved->Results[2].ColField, QStringLiteral("rs"));
    EXPECT_EQ(saved->Results[2].RowNum, 5);
    EXPECT_EQ(saved->Results[2].ShowStr, QStringLiteral("津贴人数"));
    // The window lists it, chosen.
    EXPECT_EQ(driver.window.form.cbSelCon->currentText(), QStringLiteral("工资表结果"));
    EXPECT_EQ(driver.window.form.edtReport->text(), world.reportText(world.fixed.id));
}

TEST(QueryGuide, BadStepsKeepTheWizardWhereItIsAndStoreNothing)
{
    QueryWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        auto &messages = world.home.messages();
        // Blanks are trimmed to an empty name, so Next refuses although something was typed.
        TypeName(guide, QStringLiteral("   "));
        EXPECT_TRUE(guide.cbQryName->currentText().isEmpty());
        Click(guide.bbNext);
        EXPECT_EQ(messages.lastText(), QStringLiteral("查询条件名称和报表不允许为空！"));
        EXPECT_EQ(guide.Step(), 1);

        TypeName(guide, QStringLiteral("名单"));
        ClickCheck(guide.cbCol);
        ASSERT_TRUE(ChooseInCombo(guide.cbQReport, world.reportText(world.list.id)));
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 2);
        // A list report: one row of ticks, one per column.
        EXPECT_EQ(guide.dtSelCol->RowSet().Count(), 1);
        EXPECT_EQ(guide.dtSelCol->ColumnSet().Count(), 9);

        // Emptied first, so that lastText below can only come from the clicks that follow.
        messages.clear();
        Click(guide.bbNext);
        EXPECT_EQ(messages.lastText(), QStringLiteral("请设置查询的列！"));
        // With nothing ticked, the switch to the titles is refused and the page goes back to the
        // ticks.
        guide.pcSelCon->setCurrentWidget(guide.tbSelConTitle);
        EXPECT_EQ(messages.lastText(), QStringLiteral("请选择要设置的表格或者列！"));
        EXPECT_EQ(guide.pcSelCon->currentWidget(), guide.tbSelCon);

        // 全选 then two equal titles.
        guide.NAll->trigger();
        // One title per column of the list report, matching the nine tick columns above.
        EXPECT_EQ(guide.State().Titles.size(), 9);
        guide.pcSelCon->setCurrentWidget(guide.tbSelConTitle);
        // Hidden, not removed: the title stays in column 2, where EditTitle expects it for both
        // kinds of report.
        EXPECT_TRUE(guide.dtSelConName->ColumnSet().Item(1).Hidden());
        // Row index 3 is the fourth title. It is given the title that the second row already has,
        // hence rows 2 and 4 in the message.
        EditTitle(guide.dtSelConName, 3, QStringLiteral("2 姓名"));
        Click(guide.bbNext);
        EXPECT_EQ(messages.lastText(), QStringLiteral("第2行的标题名和第4行的标题名重复！"));
        EditTitle(guide.dtSelConName, 3, QString());
        Click(guide.bbNext);
        EXPECT_EQ(messages.lastText(), QStringLiteral("第4行的标题名不允许为空！"));
        EXPECT_EQ(guide.Step(), 2);

        // Clearing every tick leaves the titles; Next refuses again.
        guide.pcSelCon->setCurrentWidget(guide.tbSelCon);
        guide.NCancel->trigger();
        EXPECT_EQ(guide.State().Titles.size(), 9);
        Click(guide.bbNext);
        EXPECT_EQ(messages.lastText(), QStringLiteral("请设置查询的列！"));

        // Closing a new definition asks; No keeps the wizard open.
        messages.queueYesNo(false);
        Click(guide.bbCancel);
        EXPECT_TRUE(messages.contains(QStringLiteral("查询条件可能未保存,确定取消查询向导吗？")));
        EXPECT_TRUE(guide.isVisible());
    }));
    EXPECT_EQ(Count(world.sysDb(), QStringLiteral("SELECT count(*) FROM SelCondition")), 0);
}

TEST(QueryGuide, WithoutResultCellsStepTwoIsSkippedAndAnExistingDefinitionIsLoaded)
{
    QueryWorld world;
    // IfSpecifyResultCol is not set, so the loaded definition leaves cbCol unticked and step 2 is
    // passed over.
    TSavedQuery q;
    q.CurYear = world.session().Year;
    q.SearchName = QStringLiteral("京内单位");
    q.Remark = QStringLiteral("旧说明");
    q.ReportId = world.list.id;
    q.TableName = QStringLiteral("ry2026");
    q.RepType = 1;
    q.BudgetType = 1;
    SaveQueryDefinition(world.sysDb(), q);
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        // Typed letter by letter, the name loads the definition once complete.
        TypeName(guide, QStringLiteral("京内"));
        EXPECT_TRUE(guide.mmDesc->toPlainText().isEmpty());
        EXPECT_EQ(guide.cbQReport->currentIndex(), 0);
        TypeName(guide, QStringLiteral("京内单位"));
        EXPECT_EQ(guide.mmDesc->toPlainText(), QStringLiteral("旧说明"));
        EXPECT_EQ(guide.cbQReport->currentText(), world.reportText(world.list.id));
        EXPECT_EQ(guide.State().ReportId, QString::number(world.list.id));
        EXPECT_FALSE(guide.cbCol->isChecked());

        Click(guide.bbNext);
        EXPECT_EQ(guide.Step(), 3);
        EXPECT_FALSE(guide.bbNext->isVisible());
        EXPECT_TRUE(guide.bbFinish->isVisible());
        // Back skips step 2 just as Next did, from 3 straight to 1.
        Click(guide.bbPrev);
        EXPECT_EQ(guide.Step(), 1);
        Click(guide.bbNext);
        // Not saved: the wizard leaves the window without a definition.
        world.home.messages().queueYesNo(false);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
    }));
    EXPECT_EQ(driver.window.form.cbSelCon->currentIndex(), -1);
    EXPECT_TRUE(driver.window.form.edtReport->text().isEmpty());
    EXPECT_EQ(Count(world.sysDb(), QStringLiteral("SELECT count(*) FROM SelCondition")), 1);

    // A new name cancelled before Next leaves the window as it was.
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        TypeName(guide, QStringLiteral("另一个"));
        ASSERT_TRUE(ChooseInCombo(guide.cbQReport, world.reportText(world.fixed.id)));
        EXPECT_EQ(guide.State().ReportId, QString::number(world.fixed.id));
        Click(guide.bbCancel);
        EXPECT_FALSE(guide.isVisible());
    }));
    EXPECT_EQ(driver.window.form.cbSelCon->currentIndex(), -1);
    // No answer was queued for the cancel in the second run, so 0 shows that it closed without
    // asking.
    EXPECT_EQ(world.home.messages().unscriptedQuestions(), 0);
}

TEST(QueryGuideStepThree, GroupEntriesAndConditionColumnsFollowTheReportKind)
{
    struct GroupCase {
        QString repType, keyTitle, rule;
        QStringList entries;
    };
    // The rule has one digit per unit level, so "33" offers two levels, but only to a fixed report
    // (type "0"). A list report gets neither the levels nor 单位性质; its key column comes first when
    // it has one and is left out when the title is empty.
    const GroupCase groups[] = {
        {"0", {}, "33", {"单位性质", "是否在京", "预算单位-基层", "预算单位-一级", "预算单位-二级"}},
        {"1", "3 身份证号", "33", {"3 身份证号", "是否在京", "预算单位-基层"}},
        {"1", {}, "33", {"是否在京", "预算单位-基层"}},
    };
    for (const GroupCase &c : groups)
        EXPECT_EQ(GroupEntries(c.repType, c.keyTitle, c.rule), c.entries) << c.repType.toStdString();
    const QStringList ten = GroupEntries("0", {}, "3333333333");
    // Three entries that do not depend on the rule (单位性质, 是否在京, 预算单位-基层) and ten levels from its
    // ten digits make 13.
    ASSERT_EQ(ten.size(), 13);
    EXPECT_EQ(ten.last(), QStringLiteral("预算单位-十级"));

    struct ChoiceCase {
        QString entry;
        QString field;
        int level;
    };
    // The level is read from the Chinese numeral, 二级 giving 2, and is 0 for an entry that is no
    // level. Outer blanks are ignored, the key's title gives the key's field, and an entry that is
    // not known, such as 十一级, gives an empty field instead of an error.
    const ChoiceCase choices[] = {
        {"预算单位-二级", "UnitCode", 2}, {" 是否在京 ", "IsAtBJ", 0}, {"单位性质", "UnitTypeCode", 0},
        {"3 身份证号", "sfzh", 0},        {"预算单位-十一级", "", 0},  {"别的", "", 0},
    };
    for (const ChoiceCase &c : choices) {
        const TGroupChoice choice =
            GroupChoice(c.entry, QStringLiteral("3 身份证号"), QStringLiteral("sfzh"));
        EXPECT_EQ(choice.Field, c.field) << c.entry.toStdString();
        EXPECT_EQ(choice.Level, c.level) << c.entry.toStdString();
    }

    // The first column, whose last field is "True", is missing from the choices below in both
    // kinds of report.
    const QVector<TGuideColumn> columns{{"1", "xm", "2", "项目", "0", "True"},
                                        {"3", "je", "4", "金额", "0", "False"}};
    EXPECT_EQ(ConditionColumnChoices("0", false, columns),
              QStringLiteral("单位编码\t单位性质\t是否在京\t3 金额"));
    // The flag matters for a list report: without it only the unit attributes are offered, with it
    // the report's columns too. The fixed report above gets its columns even with the flag false.
    EXPECT_EQ(ConditionColumnChoices("1", false, columns), QStringLiteral("单位编码\t是否在京"));
    EXPECT_EQ(ConditionColumnChoices("1", true, columns), QStringLiteral("单位编码\t是否在京\t3 金额"));
}

TEST(QueryGuide, AListGroupedByItsKeyColumnSavesTheGroupTopNAndSortWithoutRepeatingTheKey)
{
    QueryWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        // 姓名, 身份证号, 基本工资
        StepThreeWithCells(guide, QStringLiteral("按身份证"), world.reportText(world.list.id),
                           {{0, 1}, {0, 2}, {0, 4}});
        ASSERT_EQ(guide.Step(), 3);
        EXPECT_TRUE(guide.GroupBox4->isVisible());
        EXPECT_EQ(guide.cbGruop->itemText(0), QStringLiteral("3 身份证号"));
        EXPECT_TRUE(guide.dtQryCon->ColumnSet().Item(1).Hidden());
        EXPECT_TRUE(guide.dtQryCon->ColumnSet().Item(0).List().startsWith(
            QStringLiteral("单位编码\t是否在京\t1 序号")));

        // The key was ticked second. Grouping by it moves its title to the front without adding
        // one, so there are still three titles.
        ASSERT_TRUE(ChooseInCombo(guide.cbGruop, QStringLiteral("3 身份证号")));
        ASSERT_EQ(guide.State().Titles.size(), 3);
        EXPECT_EQ(guide.State().Titles[0].Title, QStringLiteral("3 身份证号"));
        EXPECT_EQ(guide.cbSortField->list()->actions().value(0)->text(), QStringLiteral("3 身份证号"));
        // The sort menu follows the reordered titles, so index 2 is 基本工资 only after the group has
        // been chosen; picking it earlier could hit another entry.
        guide.cbSortField->list()->actions().value(2)->trigger(); // 5 基本工资
        ClickCheck(guide.cbTop);
        EXPECT_TRUE(guide.sedtTop->isEnabled());
        guide.sedtTop->setValue(5);
        QTest::mouseClick(guide.rbDescending, Qt::LeftButton, {},
                          QPoint(6, guide.rbDescending->height() / 2));
        world.home.messages().queueYesNo(true);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
    }));
    const int id = world.sysDb()
                       ->Value(QStringLiteral("SELECT Id FROM SelCondition WHERE SearchName='按身份证'"))
                       .toInt();
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(world.sysDb(), id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->TopNum, 5);
    // Three rows for three ticks: the key is saved once, as the group row, and not again among the
    // result columns.
    ASSERT_EQ(saved->Results.size(), 3);
    const TSavedQueryResult &group = saved->Results[0];
    EXPECT_EQ(group.IfGroup, 1);
    EXPECT_EQ(group.ColField, QStringLiteral("sfzh"));
    EXPECT_EQ(group.ShowStr, QStringLiteral("3 身份证号"));
    // SortType 2 stands for descending; the fixed report below, where the direction is not
    // touched, saves 1.
    EXPECT_EQ(group.SortType, 2);
    EXPECT_EQ(saved->Results[1].ColField, QStringLiteral("xm"));
    // Only the column picked in the sort menu carries the sort mark: 0 for xm, 1 for jbgz.
    EXPECT_EQ(saved->Results[1].IfSort, 0);
    EXPECT_EQ(saved->Results[2].ColField, QStringLiteral("jbgz"));
    EXPECT_EQ(saved->Results[2].IfSort, 1);
}

TEST(QueryGuide, AnEmptiedOrNegativeTopNumberIsRefusedOnSaving)
{
    QueryWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        StepThreeWithCells(guide, QStringLiteral("前几条"), world.reportText(world.list.id), {{0, 1}});
        ASSERT_EQ(guide.Step(), 3);
        ClickCheck(guide.cbTop);
        QSpinBox *top = guide.sedtTop;
        // The user empties the field and goes on to 保存: it stays empty.
        top->selectAll();
        QTest::keyClick(top, Qt::Key_Backspace);
        // Sent by hand to have the spin box leave the field. A plain QSpinBox would put back a
        // valid number at this point; this one has to stay empty, or the check on saving could not
        // see that it was emptied.
        QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(top, &focusOut);
        EXPECT_EQ(top->cleanText(), QString());
        // Clears the messages before each click, so the returned list is what this one save said.
        // Comparing whole lists also shows that a refusal is not followed by a second message.
        const auto save = [&] {
            world.home.messages().clear();
            Click(guide.bbSave);
            return world.home.messages().texts();
        };
        EXPECT_EQ(save(), QStringList{QStringLiteral("筛选的数据数不能为空！")});
        // Checked whether or not 筛选前 is ticked.
        ClickCheck(guide.cbTop);
        EXPECT_EQ(save(), QStringList{QStringLiteral("筛选的数据数不能为空！")});
        ClickCheck(guide.cbTop);
        // A text pasted in from elsewhere.
        top->findChild<QLineEdit *>()->setText(QStringLiteral("-3"));
        EXPECT_EQ(save(), QStringList{QStringLiteral("筛选的数据数不能小于0！")});
        // None of the three refused saves left a row behind.
        EXPECT_EQ(world.sysDb()
                      ->Value(QStringLiteral("SELECT COUNT(*) FROM SelCondition WHERE SearchName='前几条'"))
                      .toInt(),
                  0);
        // The selection is replaced, not added to, so the field holds 7. The box was ticked,
        // unticked and ticked again, so the limit is in force and is saved.
        top->selectAll();
        QTest::keyClicks(top, QStringLiteral("7"));
        EXPECT_EQ(save(), QStringList{QStringLiteral("保存成功！")});
    }));
    const int id =
        world.sysDb()->Value(QStringLiteral("SELECT Id FROM SelCondition WHERE SearchName='前几条'")).toInt();
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(world.sysDb(), id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->TopNum, 7);
}

TEST(QueryGuide, AFixedReportGroupsByAUnitLevelAndClearingConditionsAsksFirst)
{
    QueryWorld world;
    // Set before the window and the wizard are opened. Three digits stand for three unit levels,
    // of which the test picks the first.
    world.codeLevels = QStringLiteral("333");
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        StepThreeWithCells(guide, QStringLiteral("按一级"), world.reportText(world.fixed.id),
                           {{0, kGridAmount}});
        ASSERT_EQ(guide.Step(), 3);
        EXPECT_FALSE(guide.dtQryCon->ColumnSet().Item(1).Hidden());
        // A fixed report shows the row column and offers its rows by number and caption; for the
        // list report above it is hidden.
        EXPECT_EQ(guide.dtQryCon->ColumnSet().Item(1).List(), QStringLiteral("1 工资\t2 津贴\t3 合计"));
        EXPECT_EQ(guide.dtQryCon->ColumnSet().Item(0).List(),
                  QStringLiteral("单位编码\t单位性质\t是否在京\t3 金额\t4 人数"));
        ASSERT_TRUE(ChooseInCombo(guide.cbGruop, QStringLiteral("预算单位-一级")));

        guide.dtQryCon->CellSet().Item(0, 0).SetValue(QStringLiteral("是否在京"));
        // First No, then Yes: the cell must survive the first click, which shows that the answer
        // is obeyed and not just asked for.
        world.home.messages().queueYesNo(false);
        Click(guide.bbClear);
        EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("确定要删除所有查询条件吗？"));
        EXPECT_EQ(guide.dtQryCon->CellSet().Item(0, 0).Value(), QStringLiteral("是否在京"));
        world.home.messages().queueYesNo(true);
        Click(guide.bbClear);
        // Clearing leaves one empty row to type into, not an empty grid. Finish accepts it, as a
        // single empty row is no fault for CheckGuideConditions.
        EXPECT_EQ(guide.dtQryCon->RowSet().Count(), 1);
        EXPECT_TRUE(guide.dtQryCon->CellSet().Item(0, 0).Value().isEmpty());

        world.home.messages().queueYesNo(true);
        Click(guide.bbFinish);
    }));
    const int id =
        world.sysDb()->Value(QStringLiteral("SELECT Id FROM SelCondition WHERE SearchName='按一级'")).toInt();
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(world.sysDb(), id);
    ASSERT_TRUE(saved);
    // The limit was never ticked, so 0 is stored, meaning no limit was chosen.
    EXPECT_EQ(saved->TopNum, 0);
    // The group row and the one ticked cell. 预算单位-一级 is split into the field UnitCode and the
    // level 1.
    ASSERT_EQ(saved->Results.size(), 2);
    EXPECT_EQ(saved->Results[0].ColField, QStringLiteral("UnitCode"));
    EXPECT_EQ(saved->Results[0].GroupLevel, 1);
    EXPECT_EQ(saved->Results[0].SortType, 1);
    EXPECT_EQ(saved->Results[1].ColField, QStringLiteral("je"));
}

TEST(QueryGuideConditions, FaultsAreFoundRowByRow)
{
    // One column for each kind of value the checks tell apart, by the third field: 4 decimal, 1
    // whole number, 2 text, 7 date, 6 yes/no.
    const QVector<TGuideColumn> columns = {{"3", "je", "4", "金额", "0", "False"},
                                           {"4", "rs", "1", "人数", "0", "False"},
                                           {"2", "xh", "2", "序号", "0", "False"},
                                           {"9", "csrq", "7", "出生日期", "22", "False"},
                                           {"8", "sfzz", "6", "是否在职", "0", "False"}};
    // Whether a column is yes/no is answered by this callback from the column number; here it is
    // column 8 alone.
    const auto yesNo = [](const QString &colNum) { return colNum == QStringLiteral("8"); };
    struct Case {
        QString repType;
        QVector<TGuideCondition> rows;
        QString fault;
    };
    // Row and cell rules differ by report: the same row without 对应行 is a fault for "0" and passes
    // for "1", and 是否在京 needs none even for "0". The number checks go by the characters, so "1-2"
    // and "1.2.3" pass while "1a" and "1e5" are refused. Text and yes/no columns limit the
    // relation, and 金额 refuses 类似于.
    const Case cases[] = {
        {"0", {{}}, {}},
        // A first empty row passes the empty-cell check; later rows are still checked.
        {"0",
         {{}, {"3 金额", "1 工资", "大于", "abc", ""}},
         QStringLiteral("第2行查询条件的[值]只能填浮点数！")},
        {"0",
         {{"3 金额", "1 工资", "大于", "-1.5", "并且"}, {}},
         QStringLiteral("第2行查询条件不允许为空！")},
        {"0", {{"3 金额", "", "大于", "1", ""}}, QStringLiteral("第1行查询条件的[对应行]不允许为空！")},
        {"1", {{"3 金额", "", "大于", "1", ""}}, {}},
        {"0", {{"是否在京", "", "等于", "", ""}}, QStringLiteral("第1行查询条件的[值]不允许为空！")},
        {"0", {{"", "", "等于", "1", ""}}, QStringLiteral("第1行查询条件的[条件列]不允许为空！")},
        {"0",
         {{"单位编码", "", "大于", "001", ""}},
         QStringLiteral("第1行查询条件的[关系]只能选'等于','不等于','类似于'！")},
        {"0", {{"单位编码", "", "类似于", "001", ""}}, {}},
        {"1",
         {{"8 是否在职", "", "大于", "是", ""}},
         QStringLiteral("第1行查询条件的[关系]只能选'等于','不等于'！")},
        {"0",
         {{"3 金额", "1 工资", "类似于", "1", ""}},
         QStringLiteral("第1行查询条件的[关系]不能选'类似于'！")},
        {"0",
         {{"2 序号", "1 工资", "大于", "1", ""}},
         QStringLiteral("第1行查询条件的[关系]只能选'等于','不等于','类似于'！")},
        {"0", {{"4 人数", "1 工资", "等于", "1a", ""}}, QStringLiteral("第1行查询条件的[值]只能填整数！")},
        {"0", {{"4 人数", "1 工资", "等于", "1-2", ""}}, {}},
        {"0", {{"3 金额", "1 工资", "等于", "1.2.3", ""}}, {}},
        {"0", {{"3 金额", "1 工资", "等于", "1e5", ""}}, QStringLiteral("第1行查询条件的[值]只能填浮点数！")},
        {"1",
         {{"9 出生日期", "", "等于", "不是日期", ""}},
         QStringLiteral("第1行查询条件的[值]日期格式不正确！")},
    };
    for (const Case &c : cases) {
        const std::optional<QString> fault = CheckGuideConditions(c.rows, c.repType, columns, yesNo);
        // On a mismatch the column and value of the last row name the case. last() needs a row,
        // hence the test for an empty list.
        EXPECT_EQ(fault.value_or(QString()), c.fault)
            << (c.rows.isEmpty()
                    ? std::string()
                    : c.rows.last().Column.toStdString() + " " + c.rows.last().Value.toStdString());
    }
}

TEST(QueryGuide, ConditionsAreCheckedAndSavedInTheirStoredForm)
{
    QueryWorld world;
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        // cbCol is left unticked, so one Next leads from step 1 to step 3.
        TypeName(guide, QStringLiteral("有条件"));
        ASSERT_TRUE(ChooseInCombo(guide.cbQReport, world.reportText(world.fixed.id)));
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 3);
        TDatatbl *grid = guide.dtQryCon;
        FillCondition(grid, 0, {"4 人数", "2 津贴", "大于", "1x", "并且"});
        // The connector of the last row adds a row.
        ASSERT_EQ(grid->RowSet().Count(), 2);
        // The empty second text is skipped by FillCondition, since a unit attribute has no report
        // row. Without a connector no third row is added.
        FillCondition(grid, 1, {"是否在京", "", "等于", "京内"});
        world.home.messages().clear();
        Click(guide.bbFinish);
        // Just the fault and no question on saving: the conditions are checked before the wizard
        // asks, and it stays open.
        EXPECT_EQ(world.home.messages().texts(),
                  QStringList{QStringLiteral("第1行查询条件的[值]只能填整数！")});
        EXPECT_TRUE(guide.isVisible());
        // Corrects the value alone; the other cells of the row must have survived the refusal.
        FillCell(grid, 0, 3, QStringLiteral("0"));
        // A unit attribute in a filled row empties its row and value.
        FillCell(grid, 1, 0, QStringLiteral("单位性质"));
        EXPECT_TRUE(grid->CellSet().Item(1, 3).Value().isEmpty());
        FillCell(grid, 1, 3, QStringLiteral("事业单位"));
        world.home.messages().queueYesNo(true);
        Click(guide.bbFinish);
        EXPECT_FALSE(guide.isVisible());
    }));
    const int id =
        world.sysDb()->Value(QStringLiteral("SELECT Id FROM SelCondition WHERE SearchName='有条件'")).toInt();
    const std::optional<TSavedQuery> saved = LoadQueryDefinition(world.sysDb(), id);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->Conditions.size(), 2);
    // Display texts are turned into their stored form: 4 人数 into rs, 2 津贴 into row 5, 大于 into >
    // and 并且 into AND. The value 0 is kept as a real value, not taken for an empty one.
    const TSavedQueryCondition &count = saved->Conditions[0];
    EXPECT_EQ(count.ColField, QStringLiteral("rs"));
    EXPECT_EQ(count.RowNum, 5);
    EXPECT_EQ(count.Relation, QStringLiteral(">"));
    EXPECT_EQ(count.ConditionValue, QStringLiteral("0"));
    EXPECT_EQ(count.ConnectRelation, QStringLiteral("AND"));
    EXPECT_EQ(saved->Conditions[1].ColField, QStringLiteral("UnitTypeCode"));
    // The unit type is chosen by name and stored by its code; row -1 marks a condition that
    // belongs to no report row.
    EXPECT_EQ(saved->Conditions[1].ConditionValue, QStringLiteral("02"));
    EXPECT_EQ(saved->Conditions[1].RowNum, -1);
    // The window runs it: only 001003 is of type 02.
    EXPECT_EQ(driver.window.form.cbSelCon->currentText(), QStringLiteral("有条件"));
    EXPECT_NE(UnitItem(driver.window.form.tvQryUnit, "001003"), nullptr);
    EXPECT_EQ(UnitItem(driver.window.form.tvQryUnit, "001001"), nullptr);
}

TEST(QueryGuide, ASavedDefinitionComesBackIntoItsStepsAndCanBeDeleted)
{
    QueryWorld world;
    TSavedQuery q;
    q.CurYear = world.session().Year;
    q.SearchName = QStringLiteral("旧定义");
    q.ReportId = world.fixed.id;
    q.TableName = QStringLiteral("gz2026");
    q.RepType = 0;
    q.BudgetType = 1;
    q.IfSpecifyResultCol = 1;
    q.TopNum = 7;
    // The first result is the group row and the second the cell rs in row 5; both carry descending
    // order, and the second is the one sorted by.
    q.Results = {{1, "IsAtBJ", "是否在京", -1, "是否在京", 1, 0, 1, 2},
                 {2, "rs", "4 人数", 5, "津贴的人", 0, 0, 1, 2}};
    // Written in the stored form, which the wizard has to turn back into the texts of its grid: 02
    // into 事业单位, OR into 或者, row 4 into 1 工资.
    q.Conditions = {{1, "UnitTypeCode", kUnitTypeCaption, -1, "=", "02", "OR"},
                    {2, "je", "3 金额", 4, ">", "10", ""}};
    SaveQueryDefinition(world.sysDb(), q);
    GuideDriver driver(world);
    ASSERT_TRUE(driver.run([&](TFrmQueryGuide &guide) {
        TypeName(guide, QStringLiteral("旧定义"));
        EXPECT_TRUE(guide.bbDelete->isEnabled());
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 2);
        // Stored row 5 is grid row 1, the reverse of what saving does, so the tick belongs at 津贴
        // under 人数 and nowhere near 工资.
        EXPECT_EQ(guide.dtSelCol->CellSet().Item(1, kGridCount).Value(), QStringLiteral("1"));
        EXPECT_NE(guide.dtSelCol->CellSet().Item(0, kGridAmount).Value(), QStringLiteral("1"));
        // Two stored results but one title: the group row goes to the group box in step 3 and is
        // not offered as a result cell.
        ASSERT_EQ(guide.State().Titles.size(), 1);
        EXPECT_EQ(guide.State().Titles[0].Title, QStringLiteral("津贴的人"));
        Click(guide.bbNext);
        ASSERT_EQ(guide.Step(), 3);
        EXPECT_EQ(guide.cbGruop->currentText(), QStringLiteral("是否在京"));
        EXPECT_TRUE(guide.cbTop->isChecked());
        EXPECT_EQ(guide.sedtTop->value(), 7);
        EXPECT_TRUE(guide.rbDescending->isChecked());
        // The sort menu shows the saved title 津贴的人, not the column caption 4 人数.
        EXPECT_EQ(guide.cbSortField->checkedItems(), QStringList{QStringLiteral("津贴的人")});
        TDatatbl *grid = guide.dtQryCon;
        ASSERT_EQ(grid->RowSet().Count(), 2);
        EXPECT_EQ(grid->CellSet().Item(0, 3).Value(), QStringLiteral("事业单位"));
        EXPECT_EQ(grid->CellSet().Item(0, 4).Value(), QStringLiteral("或者"));
        EXPECT_EQ(grid->CellSet().Item(1, 1).Value(), QStringLiteral("1 工资"));
        EXPECT_EQ(grid->CellSet().Item(1, 2).Value(), QStringLiteral("大于"));

        // Twice, because this definition has result cells and so step 2 lies between 3 and 1.
        Click(guide.bbPrev);
        Click(guide.bbPrev);
        ASSERT_EQ(guide.Step(), 1);
        world.home.messages().queueYesNo(true);
        Click(guide.bbDelete);
        EXPECT_EQ(world.home.messages().lastText(), QStringLiteral("删除成功！"));
        // After the deletion the first step is blank, with no report chosen, so the deleted
        // definition cannot be carried on by a further Next.
        EXPECT_TRUE(guide.cbQryName->currentText().isEmpty());
        EXPECT_EQ(guide.cbQReport->currentIndex(), -1);
    }));
    EXPECT_EQ(Count(world.sysDb(), QStringLiteral("SELECT count(*) FROM SelCondition")), 0);
    // The conditions go together with the definition; rows left in SelCon_Con would belong to
    // nothing.
    EXPECT_EQ(Count(world.sysDb(), QStringLiteral("SELECT count(*) FROM SelCon_Con")), 0);
}
