// Step three of the analysis wizard and what it stores: the condition pages
// of the value rows, their checks, saving, deleting and loading definitions,
// and the chart the window then draws.

#include "AnalyseGuideDriver.h"
#include "AnalyseWorld.h"

#include "core/Vocabulary.h"
#include "query/AnalyseGuide.h"
#include "query/AnalyseTables.h"
#include "units/UntSelUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace analyse_driver;

namespace
{
// Report, column and fixed row as the step-two grid shows them in its columns 2 to 4.
const QStringList kReportCell{"01 工资表", "3 金额", "1 工资"};

// A definition as stored, without the Ids its rows get anew on every save.
QStringList Stored(TConnection sys, const QString &name)
{
    // The header comes first, then one line per value row, then one per condition. For the year
    // chart index 0 is the header, 1 to 4 are value rows and 5 onwards are conditions. A condition
    // names its value row by SeqNum and not by Id, so the results of two saves can be compared
    // directly.
    const QString id = QString::number(
        sys->Value(QStringLiteral("select Id from TotalAnalyse where GatherName=?"), {name}).toInt());
    return TableRows(
               sys,
               "select "
               "CurYear,GatherName,Remark,ReferCol,ReferColName,ReferMax,ReferMin,ReferLevel,GatherCol,"
               "GatherColName,GatherMax,GatherMin,GatherLevel,TopNum,OrderValue from TotalAnalyse where Id=" +
                   id) +
           TableRows(
               sys,
               "select SeqNum,GatherValue,ReferValue,YearId,ReportId,TableName,BudgetType,ColField,ColName,"
               "RowNum,SortType from TotalAnalyse_rel where AnalyseId=" +
                   id + " order by Id") +
           TableRows(
               sys, "select r.SeqNum,c.SeqNum,c.ColField,c.ColName,c.RowNum,c.Relation,c.ConditionValue,"
                    "c.RelationNext from TotalAnalyse_Con c join TotalAnalyse_rel r on r.Id=c.ResultId where "
                    "c.AnalyseId=" +
                        id + " order by c.ResultId,c.SeqNum");
}

int RowsIn(TConnection sys, const QString &table)
{
    // Counts the rows of all definitions together, so rows left behind by a replaced or temporary
    // one show up too.
    return sys->Value("select count(*) from " + table).toInt();
}

void ClickButton(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// Step one as given, every value row on 01 工资表, 3 金额, 1 工资, and on to
// step three.
void ToStepThree(TFrmAnalyseGuide &form, const StepOneInput &input)
{
    Fill(form, input);
    ClickButton(form.btnNext);
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // needs a void function to do so.
    ASSERT_EQ(form.Step(), 2);
    for (int row = 0; row < form.dtbSetY->RowSet().Count(); ++row) {
        // A chart split by 预算/决算 brings this cell filled, as the tab 2025-决算-01 shows. Where it is
        // empty, 预算 is picked through the cell's own editor, so that the row has a budget type
        // before its report is chosen.
        if (form.dtbSetY->CellSet().Item(row, 1).Value().isEmpty()) {
            ClickCell(form.dtbSetY, row, 1);
            QTest::keyClick(form.dtbSetY->viewport(), Qt::Key_F2);
            auto *combo = qobject_cast<QComboBox *>(form.dtbSetY->OpenEditor());
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(combo->findText(QStringLiteral("预算")));
            form.dtbSetY->CurCell().EndEdit();
        }
        ChooseValueRow(form, row, kReportCell);
    }
    ClickButton(form.btnNext);
    ASSERT_EQ(form.Step(), 3);
}

QStringList TabTexts(QTabWidget *tabs)
{
    QStringList texts;
    for (int i = 0; i < tabs->count(); ++i)
        texts << tabs->tabText(i);
    return texts;
}

// Two years times two budget types give four value rows: 2025 预算, 2025 决算, 2026 预算, 2026 决算. The
// grid indexes 0 to 3 in the tests follow this order.
const StepOneInput kYearsByBudget{"逐年分析", "年度", "预算/决算", 2025, 2026};

// Conditions of the year chart: 2025 决算 only amounts over 15 in 工资;
// 2026 预算 only unit 001001 or the institutional units.
void FillYearConditions(TFrmAnalyseGuide &form)
{
    // The texts fill a row from left to right: column, fixed row, relation, value, connector.
    // Grids 0 and 3 keep their blank row, which is not stored, so three conditions in all reach
    // TotalAnalyse_Con.
    FillCondition(form, form.State().QueryGrids[1], 0, {"3 金额", "1 工资", "大于", "15"});
    FillCondition(form, form.State().QueryGrids[2], 0, {"单位编码", "", "等于", "001001", "或者"});
    FillCondition(form, form.State().QueryGrids[2], 1, {"单位性质", "", "等于", "事业单位"});
}
} // namespace

TEST(AnalyseConditions, EveryValueRowGetsAPageWithItsReportsLists)
{
    AnalyseWorld w(true);
    TFrmAnalyseGuide form(w.session());
    form.show();
    ToStepThree(form, kYearsByBudget);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("数据分析 - 步骤三"));
    // A tab's text joins the value row's year, its budget type and the number of its report, 01
    // for 01 工资表. The refusal messages put the same text in brackets to name the page.
    EXPECT_EQ(TabTexts(form.pgSetQuery),
              QStringList({"2025-预算-01", "2025-决算-01", "2026-预算-01", "2026-决算-01"}));
    // The box with the ranking settings belongs to charts over units; a chart over years has no
    // use for it.
    EXPECT_FALSE(form.gbTopn->isVisibleTo(&form));
    ASSERT_EQ(form.State().QueryGrids.size(), 4);
    // The first page uses the form's own grid and the later rows get grids made for them, which is
    // why one page remains after going back to step two.
    EXPECT_EQ(form.State().QueryGrids[0], form.dtbQuery0);
    // The number in a row's caption is not the stored row number: 1 工资 is saved with RowNum 4.
    EXPECT_EQ(form.State().RowBases, QList<int>({4, 4, 4, 4}));
    for (TDatatbl *grid : form.State().QueryGrids) {
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->RowSet().Count(), 1);
        // With column 0 hidden, the cells a user works in are 1 column, 2 fixed row, 3 relation, 4
        // value and 5 connector. The cell numbers in the clicks below follow this.
        EXPECT_TRUE(grid->ColumnSet().Item(0).Hidden());
        // The unit attributes come before the columns of the report, and both share one list.
        // Which kind is picked decides whether a fixed row is needed and how the value is entered.
        EXPECT_EQ(grid->ColumnSet().Item(1).List(),
                  QStringLiteral("单位编码\t单位性质\t是否在京\t3 金额\t4 人数"));
        EXPECT_EQ(grid->ColumnSet().Item(2).List(), QStringLiteral("1 工资\t2 合计"));
        EXPECT_EQ(grid->ColumnSet().Item(3).List(),
                  QStringLiteral("等于\t不等于\t小于\t大于\t不小于\t不大于\t类似于"));
        EXPECT_EQ(grid->ColumnSet().Item(5).List(), QStringLiteral("并且\t或者"));
    }

    TDatatbl *grid = form.State().QueryGrids[1];
    form.pgSetQuery->setCurrentIndex(1);
    // The value of a report column is typed at once.
    FillCondition(form, grid, 0, {"3 金额", "1 工资", "大于"});
    ClickCell(grid, 0, 4);
    EXPECT_NE(qobject_cast<QLineEdit *>(grid->OpenEditor()), nullptr);
    FillConditionCell(form, grid, 0, 4, "15");
    // A connector on the last row opens the next one, elsewhere it does not.
    FillConditionCell(form, grid, 0, 5, "并且");
    EXPECT_EQ(grid->RowSet().Count(), 2);
    // Row 0 is no longer the last row, so its changed connector adds nothing.
    FillConditionCell(form, grid, 0, 5, "或者");
    EXPECT_EQ(grid->RowSet().Count(), 2);

    // A unit attribute has no fixed row; its value comes from the chooser.
    FillCondition(form, grid, 1, {"4 人数", "2 合计"});
    FillConditionCell(form, grid, 1, 1, "单位性质");
    // The fixed row 2 合计 chosen for 4 人数 is cleared along with the change, since it means nothing
    // for a unit attribute. The list of fixed rows is emptied for the same reason.
    EXPECT_EQ(Conditions(grid).value(1), QStringLiteral("单位性质||||"));
    EXPECT_TRUE(grid->ColumnSet().Item(2).List().isEmpty());
    ClickCell(grid, 1, 4);
    ASSERT_TRUE(form.cbValue->isVisible());
    EXPECT_EQ(Items(form.cbValue), QStringList({"行政单位", "事业单位"}));
    // The value cell is still empty, so the list opens with nothing chosen and does not suggest
    // its first entry.
    EXPECT_EQ(form.cbValue->currentIndex(), -1);
    ASSERT_TRUE(Pick(form.cbValue, "事业单位"));
    // Once another cell is clicked the list is gone and its choice stands in the grid.
    ClickCell(grid, 1, 3);
    EXPECT_FALSE(form.cbValue->isVisible());
    EXPECT_EQ(Conditions(grid).value(1), QStringLiteral("单位性质|||事业单位|"));
    // A report column again: the row list is back, the value stays.
    FillConditionCell(form, grid, 1, 1, "3 金额");
    EXPECT_EQ(grid->ColumnSet().Item(2).List(), QStringLiteral("1 工资\t2 合计"));
    EXPECT_EQ(Conditions(grid).value(1), QStringLiteral("3 金额|||事业单位|"));
    FillCondition(form, grid, 1, {"是否在京", "", "等于", "京内", "并且"});
    EXPECT_EQ(Conditions(grid),
              QStringList({"3 金额|1 工资|大于|15|或者", "是否在京||等于|京内|并且", "||||"}));

    // Double-clicking a unit code's value cell picks the unit.
    FillConditionCell(form, grid, 2, 1, "单位编码");
    // The double click below opens a modal dialog and does not return before it closes. The clicks
    // inside the dialog are therefore queued first and run from its event loop.
    QTimer::singleShot(0, [] {
        auto *picker = qobject_cast<TFrmSelUnit *>(QApplication::activeModalWidget());
        ASSERT_NE(picker, nullptr);
        QTreeWidgetItem *unit = UnitItem(picker->tvUnit, QStringLiteral("001002"));
        ASSERT_NE(unit, nullptr);
        ClickItem(picker->tvUnit, unit);
        QTest::mouseClick(picker->bbOk, Qt::LeftButton);
    });
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {},
                       grid->visualRect(grid->model()->index(2, 4)).center());
    EXPECT_EQ(grid->CellSet().Item(2, 4).Value(), QStringLiteral("001002"));

    // Deleting the last row empties the connector above it; No keeps it.
    ClickCell(grid, 2, 1);
    // The question is asked while trigger() runs, so its answer has to be queued beforehand.
    w.home.messages().queueYesNo(false);
    form.N1->trigger();
    EXPECT_EQ(grid->RowSet().Count(), 3);
    w.home.messages().queueYesNo(true);
    form.N1->trigger();
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("确定要删除该行条件吗？"));
    // Row 1 is now the last one and loses its 并且. Row 0 keeps 或者, because row 1 still follows it.
    EXPECT_EQ(Conditions(grid), QStringList({"3 金额|1 工资|大于|15|或者", "是否在京||等于|京内|"}));
    w.home.messages().queueYesNo(true);
    ClickButton(form.btnClear);
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("确定要删除该页所有查询条件吗？"));
    // A cleared page keeps one blank row to type into. Its connector is gone as well, so no
    // further row is opened.
    EXPECT_EQ(Conditions(grid), QStringList{"||||"});

    // Back to step two drops the pages of the later rows and the first page's
    // conditions; forward builds them again.
    form.pgSetQuery->setCurrentIndex(0);
    FillCondition(form, form.dtbQuery0, 0, {"单位编码", "", "等于", "001"});
    ClickButton(form.btnPrior);
    EXPECT_EQ(form.Step(), 2);
    EXPECT_EQ(form.pgSetQuery->count(), 1);
    EXPECT_EQ(Conditions(form.dtbQuery0), QStringList{"||||"});
    ClickButton(form.btnNext);
    EXPECT_EQ(form.pgSetQuery->count(), 4);
    EXPECT_EQ(Conditions(form.State().QueryGrids[3]), QStringList{"||||"});
}

TEST(AnalyseConditions, RowsAreCheckedPageByPageRowByRow)
{
    using Rows = QList<TConditionRow>;
    // The check takes plain rows, so these cases need neither a form nor a database.
    const TConditionRow blank;
    const TConditionRow amount{"3 金额", "1 工资", "大于", "15", ""};
    // Attribute rows leave the fixed row empty. That is right for them, while the same gap is
    // refused for a report column, as the case "no fixed row" shows.
    const auto unit = [](const QString &column, const QString &relation, const QString &value) {
        return TConditionRow{column, "", relation, value, ""};
    };
    // The rules behind the cases: a page with just a blank row passes, but a blank row after a
    // condition is refused. A unit code must be digits within a signed 32-bit number, leading
    // zeros aside, so 2147483647 passes and 2147483648 does not. The value of a report column must
    // be a number, 1.5e3 included, even under 类似于. 单位性质 may stand once on a page, and other pages
    // do not count against it.
    struct Case {
        const char *what;
        QList<Rows> pages;
        QString message; // "" passes; else "<page>:<message>"
    } cases[] = {
        {"only blank rows", {{blank}, {blank}}, ""},
        {"a blank row after a condition", {{amount, blank}}, "0:[P0]第2行为空行，请调整！"},
        {"only a connector", {{{"", "", "", "", "并且"}}}, "0:[P0]第1行查询条件存在空值，请调整！"},
        {"only a value", {{{"", "", "", "5", ""}}}, "0:[P0]第1行查询条件存在空值，请调整！"},
        {"no fixed row", {{{"3 金额", "", "大于", "5", ""}}}, "0:[P0]第1行查询条件存在空值，请调整！"},
        {"attribute without value",
         {{unit("单位性质", "等于", "")}},
         "0:[P0]第1行查询条件存在空值，请调整！"},
        {"unit code 大于", {{unit("单位编码", "大于", "001")}}, "0:[P0]第1行不支持选择的[关系]符！"},
        {"unit code prefix", {{unit("单位编码", "类似于", "001")}}, ""},
        {"unit code with a letter", {{unit("单位编码", "等于", "00a1")}}, "0:[P0]第1行[值]输入错误！"},
        {"unit code beyond 32 bits",
         {{unit("单位编码", "等于", "0002147483648")}},
         "0:[P0]第1行[值]输入错误！"},
        {"largest unit code", {{unit("单位编码", "等于", "0002147483647")}}, ""},
        {"unit type 类似于", {{unit("单位性质", "类似于", "事业单位")}}, "0:[P0]第1行不支持选择的[关系]符！"},
        {"in capital", {{unit("是否在京", "等于", "京内")}}, ""},
        {"unit type twice",
         {{unit("单位编码", "等于", "1"), unit("单位性质", "等于", "a"), unit("单位性质", "不等于", "b")}},
         "0:[P0]第2行与第3行查询条件设置错误！[单位性质]只允许设置一次！"},
        {"one unit type per page", {{unit("单位性质", "等于", "a")}, {unit("单位性质", "等于", "b")}}, ""},
        {"unit code twice", {{unit("单位编码", "等于", "1"), unit("单位编码", "不等于", "2")}}, ""},
        {"exponent", {{{"3 金额", "1 工资", "不小于", "1.5e3", ""}}}, ""},
        {"letters under 类似于", {{{"3 金额", "1 工资", "类似于", "abc", ""}}}, "0:[P0]第1行[值]输入错误！"},
        {"the relation's caption as value",
         {{{"3 金额", "1 工资", "类似于", "类似于", ""}}},
         "0:[P0]第1行[值]输入错误！"},
        {"refused on the third page",
         {{amount}, {blank}, {{"3 金额", "1 工资", "等于", "x", ""}}},
         "2:[P2]第1行[值]输入错误！"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QList<TConditionPage> pages;
        for (int p = 0; p < c.pages.size(); ++p)
            pages << TConditionPage{QStringLiteral("P%1").arg(p), true, c.pages[p]};
        // One problem at most comes back, so a user sees a single message at a time.
        const std::optional<TConditionProblem> problem = CheckConditionPages(pages);
        // The page is an index from 0, but the row in the message counts from 1: a bad first row
        // on the third page gives 2:[P2]第1行. No problem gives an empty string, which matches the
        // empty message of a passing case.
        EXPECT_EQ(problem ? QString::number(problem->Page) + u':' + problem->Message : QString(), c.message);
    }
    // A page without a grid has nothing to check.
    EXPECT_FALSE(CheckConditionPages({TConditionPage{"P", false, {{"", "", "", "5", ""}}}}));
}

TEST(AnalyseConditions, ARefusedStepThreeShowsTheRowsPageAndStoresNothing)
{
    AnalyseWorld w(true);
    TFrmAnalyseGuide form(w.session());
    form.show();
    ToStepThree(form, kYearsByBudget);
    FillCondition(form, form.State().QueryGrids[0], 0, {"单位编码", "", "等于", "001001"});
    // 十五 is text and not a number, so this page is refused while the condition on the first page
    // is fine.
    FillCondition(form, form.State().QueryGrids[2], 0, {"3 金额", "1 工资", "大于", "十五"});
    // Returning to the first page makes sure that the move to page 2 comes from the refusal.
    form.pgSetQuery->setCurrentIndex(0);
    ClickButton(form.btnSave);
    EXPECT_EQ(w.home.messages().texts(), QStringList{"[2026-预算-01]第1行[值]输入错误！"});
    EXPECT_EQ(form.pgSetQuery->currentIndex(), 2);
    EXPECT_EQ(form.Step(), 3);

    // Emptied so that the indexes of the texts below start again at 0.
    w.home.messages().clear();
    FillCondition(form, form.State().QueryGrids[2], 0, {"单位编码", "", "大于", "001"});
    w.home.messages().queueYesNo(false);
    ClickButton(form.btnFinish);
    // Text 0 is the question whether to save. Answering No does not skip the checks, so the
    // refusal follows as text 1.
    EXPECT_EQ(w.home.messages().texts().value(1),
              QStringLiteral("[2026-预算-01]第1行不支持选择的[关系]符！"));
    EXPECT_TRUE(form.isVisible());
    // Finishing without saving would have made a temporary definition; a refused one must not
    // leave that mark behind.
    EXPECT_EQ(form.State().IsTempAnalyse, 0);
    // Counts cannot be negative, so a sum of 0 means that each of the three tables is empty.
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse") + RowsIn(w.sys(), "TotalAnalyse_rel") +
                  RowsIn(w.sys(), "TotalAnalyse_Con"),
              0);
}

TEST(AnalyseConditions, ARankingCountMayNotBeEmptied)
{
    AnalyseWorld w(true);
    TFrmAnalyseGuide form(w.session());
    form.show();
    ToStepThree(form, {"排名", "预算单位-基层", "是否在京"});
    ASSERT_TRUE(form.gbTopn->isVisibleTo(&form));
    // The values to rank by are those of the series, here inside and outside the capital.
    EXPECT_EQ(Items(form.cbOrderValue), QStringList({"京内", "京外"}));
    // The click lands near the left edge, on the indicator. The centre of a wide check box can lie
    // outside the part that reacts to clicks.
    QTest::mouseClick(form.chbIs, Qt::LeftButton, {}, QPoint(6, form.chbIs->height() / 2));
    ASSERT_TRUE(form.seDataCount->isEnabled());
    // The value of a spin box is a number and cannot be empty, so the text is cleared through the
    // line edit inside it.
    form.seDataCount->findChild<QLineEdit *>()->clear();
    // This condition would be refused as well, since 单位性质 does not take 类似于. That only the message
    // about the count appears shows that the count is checked first and ends the attempt.
    FillCondition(form, form.State().QueryGrids[0], 0, {"单位性质", "", "类似于", "事业单位"});
    ClickButton(form.btnSave);
    EXPECT_EQ(w.home.messages().texts(), QStringList{"筛选数据数不能为空，请调整！"});
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 0);
}

TEST(AnalyseConditions, FinishingSavesTheDefinitionAndTheWindowDrawsIt)
{
    AnalyseWorld w(true);
    TFrmAnalyseM window(w.session());
    window.show();
    // The click on tBtnAnalyse further down returns only when the wizard has closed, so everything
    // done in the wizard is queued before it.
    QTimer::singleShot(0, [&] {
        TFrmAnalyseGuide *form = OpenAnalyseGuide();
        ASSERT_NE(form, nullptr);
        ToStepThree(*form, kYearsByBudget);
        Type(form->edtDescribe, QStringLiteral("历年工资"));
        FillYearConditions(*form);
        // Yes makes the wizard save before it closes, which is why the saved message follows the
        // question below.
        w.home.messages().queueYesNo(true);
        ClickButton(form->btnFinish);
        // If finishing was refused the wizard would stay open and the click below would never
        // return. Cancelling lets the test go on and fail in its checks.
        if (form->isVisible())
            QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(window.tBtnAnalyse, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().texts(),
              QStringList({"数据分析设置未保存，是否保存后再进行图表分析？", "数据分析保存成功！"}));
    // 2025 决算 counts only 001002 (21 > 15); 2026 预算 001001 (30) and the
    // institutional unit 001002 (40).
    EXPECT_EQ(Drawn(window), QStringList({"2025,2026", "预算: 30 70", "决算: 21 72"}));
    // A saved definition becomes the chosen one in the window; a temporary one leaves the list
    // without a choice.
    EXPECT_EQ(window.cbAnalyse->currentText(), QStringLiteral("逐年分析"));
    // YearId differs from world to world, so the expected rows are built with its ids.
    const QString y25 = QString::number(w.year2025), y26 = QString::number(w.year2026);
    // Captions are stored as codes: 大于 as >, 或者 as OR, 事业单位 as 02, 预算 and 决算 as 1 and 2. Unit
    // attributes get row number 0. The first number of a condition is the SeqNum of its value row,
    // so 2 is 2025 决算 and 3 is 2026 预算. TopNum is -1 here, whereas a ranking stores 0 or its
    // count.
    EXPECT_EQ(
        Stored(w.sys(), "逐年分析"),
        QStringList({"2026|逐年分析|历年工资|BudgetType|预算/决算|决算|预算|-1|CurYear|年度|2026|2025|-1|-1|",
                     "1|2025|预算|" + y25 + "|1|gz2025|1|je|3 金额|4|1",
                     "2|2025|决算|" + y25 + "|1|gz2025|2|je|3 金额|4|1",
                     "3|2026|预算|" + y26 + "|1|gz2026|1|je|3 金额|4|1",
                     "4|2026|决算|" + y26 + "|1|gz2026|2|je|3 金额|4|1", "2|1|je|3 金额|4|>|15|",
                     "3|1|UnitCode|单位编码|0|=|001001|OR", "3|2|UnitTypeCode|单位性质|0|=|02|"}));
}

namespace
{
// Saves the year chart through the wizard's own 保存 and closes it.
void SaveYearChart(AnalyseWorld &w)
{
    TFrmAnalyseGuide form(w.session());
    form.show();
    ToStepThree(form, kYearsByBudget);
    Type(form.edtDescribe, QStringLiteral("历年工资"));
    FillYearConditions(form);
    ClickButton(form.btnSave);
    ASSERT_EQ(w.home.messages().lastText(), QStringLiteral("数据分析保存成功！"));
    // A completed save leaves mode 0. A failed one keeps the mode it had, so the same definition
    // can be saved again.
    EXPECT_EQ(form.State().AnalyseMode, 0);
    // Callers compare the whole list of messages, so those of this save must not remain in it.
    w.home.messages().clear();
}

// Opens the wizard on the saved definition of that name.
void ChooseSaved(TFrmAnalyseGuide &form, const QString &name)
{
    form.show();
    ASSERT_TRUE(ChooseInCombo(form.cbAnalyseName, name));
    // Mode 2 stands for a loaded definition and makes the next save a change of it; a new name
    // gives mode 1.
    ASSERT_EQ(form.State().AnalyseMode, 2);
}
} // namespace

TEST(AnalyseConditions, ASavedDefinitionComesBackIntoEveryStepAndSavesAgainAsItWas)
{
    AnalyseWorld w(true);
    SaveYearChart(w);
    // Taken before the wizard touches the definition, as the state an unchanged save has to
    // reproduce.
    const QStringList saved = Stored(w.sys(), "逐年分析");
    const int id = w.sys()->Value("select Id from TotalAnalyse").toInt();

    TFrmAnalyseGuide form(w.session());
    ChooseSaved(form, "逐年分析");
    EXPECT_EQ(form.edtDescribe->text(), QStringLiteral("历年工资"));
    EXPECT_EQ(form.cbAxisX->currentText(), QStringLiteral("年度"));
    EXPECT_EQ(form.cbSeries->currentText(), QStringLiteral("预算/决算"));
    EXPECT_EQ(form.seXStartYear->value(), 2025);
    EXPECT_EQ(form.seXEndYear->value(), 2026);
    EXPECT_TRUE(form.btnDelete->isEnabled());
    ClickButton(form.btnNext);
    ASSERT_EQ(form.Step(), 2);
    // Columns 2 to 4 hold report, column and fixed row, hence the offset of 2 into kReportCell.
    for (int row = 0; row < 4; ++row)
        for (int column = 2; column <= 4; ++column)
            EXPECT_EQ(form.dtbSetY->CellSet().Item(row, column).Value(), kReportCell[column - 2]);
    EXPECT_EQ(form.State().ValueRowBases, QList<int>({4, 4, 4, 4}));
    ClickButton(form.btnNext);
    ASSERT_EQ(form.Step(), 3);
    EXPECT_EQ(form.pgSetQuery->currentIndex(), 0);
    EXPECT_EQ(Conditions(form.State().QueryGrids[0]), QStringList{"||||"});
    EXPECT_EQ(Conditions(form.State().QueryGrids[1]), QStringList{"3 金额|1 工资|大于|15|"});
    // The stored codes come back as captions: OR as 或者, = as 等于 and 02 as 事业单位.
    EXPECT_EQ(Conditions(form.State().QueryGrids[2]),
              QStringList({"单位编码||等于|001001|或者", "单位性质||等于|事业单位|"}));
    ClickButton(form.btnSave);
    // The wording differs from that of a first save, which shows that the wizard took this as a
    // change.
    EXPECT_EQ(w.home.messages().texts(), QStringList{"数据分析修改成功！"});
    EXPECT_EQ(Stored(w.sys(), "逐年分析"), saved);
    // The header keeps its Id although the rows under it are written anew.
    EXPECT_EQ(w.sys()->Value("select Id from TotalAnalyse").toInt(), id);
    // The old rows have to go when the new ones are written; otherwise there would be 8 value rows
    // and 6 conditions.
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse_rel"), 4);
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse_Con"), 3);
}

TEST(AnalyseConditions, ChangedConditionsReplaceTheOldOnesAndAChangedRangeDropsTheSavedRows)
{
    AnalyseWorld w(true);
    SaveYearChart(w);
    {
        // This form is destroyed at the end of the block, so the next one has to load the changed
        // definition from the database.
        TFrmAnalyseGuide form(w.session());
        ChooseSaved(form, "逐年分析");
        ClickButton(form.btnNext);
        ClickButton(form.btnNext);
        // Answers the question that btnClear asks two lines further down.
        w.home.messages().queueYesNo(true);
        form.pgSetQuery->setCurrentIndex(2);
        ClickButton(form.btnClear);
        FillCondition(form, form.State().QueryGrids[3], 0, {"是否在京", "", "不等于", "京外"});
        ClickButton(form.btnSave);
        EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("数据分析修改成功！"));
    }
    // Skipping the header and four value rows leaves the conditions. Both of 2026 预算 are gone,
    // that of 2025 决算 is untouched, and 京外 is stored as False for the fourth row.
    EXPECT_EQ(Stored(w.sys(), "逐年分析").mid(5),
              QStringList({"2|1|je|3 金额|4|>|15|", "4|1|IsAtBJ|是否在京|0|<>|False|"}));

    // Clicking into the value rows leaves step three without the saved conditions.
    TFrmAnalyseGuide form(w.session());
    ChooseSaved(form, "逐年分析");
    ClickButton(form.btnNext);
    ClickCell(form.dtbSetY, 0, 0);
    ClickButton(form.btnNext);
    EXPECT_EQ(Conditions(form.State().QueryGrids[1]), QStringList{"||||"});
    // Another year range: the value rows are chosen anew.
    ClickButton(form.btnPrior);
    ClickButton(form.btnPrior);
    // The range shrinks to 2026 alone, so the saved rows no longer fit and the first row comes up
    // without its report.
    form.seXStartYear->setValue(2026);
    ClickButton(form.btnNext);
    ASSERT_EQ(form.Step(), 2);
    EXPECT_TRUE(form.dtbSetY->CellSet().Item(0, 2).Value().isEmpty());
}

TEST(AnalyseConditions, FinishingWithoutSavingDrawsATemporaryCopyAndLeavesTheSavedOneAlone)
{
    AnalyseWorld w(true);
    SaveYearChart(w);
    const QStringList saved = Stored(w.sys(), "逐年分析");
    TFrmAnalyseM window(w.session());
    window.show();
    QTimer::singleShot(0, [&] {
        TFrmAnalyseGuide *form = OpenAnalyseGuide();
        ASSERT_NE(form, nullptr);
        ChooseSaved(*form, "逐年分析");
        ClickButton(form->btnNext);
        ClickButton(form->btnNext);
        // This Yes is for clearing the page. The No for saving is queued later, since answers are
        // used up in the order of the questions.
        w.home.messages().queueYesNo(true);
        form->pgSetQuery->setCurrentIndex(2);
        ClickButton(form->btnClear);
        w.home.messages().queueYesNo(false);
        ClickButton(form->btnFinish);
        if (form->isVisible())
            QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(window.tBtnAnalyse, Qt::LeftButton);
    // 2026 预算 still shows 70: the cleared conditions had let both units through (30 + 40), so
    // dropping them does not change the figure.
    EXPECT_EQ(Drawn(window), QStringList({"2025,2026", "预算: 30 70", "决算: 21 72"}));
    EXPECT_EQ(Stored(w.sys(), "逐年分析"), saved);
    // The counts cover the whole tables, so they also show that the temporary copy left no rows
    // behind in them.
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 1);
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse_rel"), 4);
    EXPECT_EQ(window.cbAnalyse->currentIndex(), -1);
}

TEST(AnalyseConditions, AFailingSaveStoresNothingAndKeepsTheOldDefinitionWhole)
{
    AnalyseWorld w(true);
    SaveYearChart(w);
    const QStringList saved = Stored(w.sys(), "逐年分析");
    // A condition needs the Id of its value row, so value rows are written before it and the
    // refusal strikes in the middle of a save. Only undoing the whole save can then keep the old
    // definition. A temporary trigger works on the connection that made it, so the wizard has to
    // save over this same one.
    w.sys()->Exec(
        QStringLiteral("CREATE TEMP TRIGGER RefuseConditions BEFORE INSERT ON main.TotalAnalyse_Con "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END"));

    {
        TFrmAnalyseGuide form(w.session());
        ChooseSaved(form, "逐年分析");
        ClickButton(form.btnNext);
        ClickButton(form.btnNext);
        ClickButton(form.btnSave);
        // Just the first line is compared, as the details of the database error come after it.
        EXPECT_EQ(w.home.messages().texts(MessageKind::Error).value(0).section(u'\n', 0, 0),
                  QStringLiteral("据分析修改失败！请稍后再试。"));
        EXPECT_EQ(Stored(w.sys(), "逐年分析"), saved);
        EXPECT_EQ(form.State().AnalyseMode, 2);

        // Finishing: the wizard stays open and nothing is handed on.
        w.home.messages().clear();
        // With No the wizard still has to write a temporary copy. That runs into the same trigger,
        // and the message speaks of saving and not of changing.
        w.home.messages().queueYesNo(false);
        ClickButton(form.btnFinish);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(w.home.messages().texts(MessageKind::Error).value(0).section(u'\n', 0, 0),
                  QStringLiteral("数据分析保存失败！请稍后再试。"));
        EXPECT_EQ(form.State().AnalyseMode, 2);
        EXPECT_EQ(form.State().IsTempAnalyse, 0);
        EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 1);
        EXPECT_EQ(Stored(w.sys(), "逐年分析"), saved);
    }

    // A new definition is not stored either.
    TFrmAnalyseGuide other(w.session());
    other.show();
    ToStepThree(other, {"新分析", "年度", "预算/决算", 2025, 2026});
    // The trigger fires only when a condition is inserted, so the new definition needs one in
    // order to fail.
    FillCondition(other, other.State().QueryGrids[0], 0, {"是否在京", "", "等于", "京内"});
    ClickButton(other.btnSave);
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 1);
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse_rel"), 4);
    // The trigger would last as long as the connection, so it is dropped by hand.
    w.sys()->Exec(QStringLiteral("DROP TRIGGER temp.RefuseConditions"));
}

TEST(AnalyseConditions, NamesAreCheckedAndADefinitionIsDeletedAfterAsking)
{
    AnalyseWorld w(true);
    SaveYearChart(w);
    {
        // A definition of this name saved by someone else meanwhile.
        TFrmAnalyseGuide form(w.session());
        form.show();
        // The apostrophe would end a text literal if the name were pasted into an SQL statement,
        // so saving, loading and deleting all have to cope with it.
        ToStepThree(form, {"O'Brien 分析", "单位性质", "是否在京"});
        TAnalyseDefinition other = AnalyseWorld::definition("O'Brien 分析", {"UnitTypeCode"}, {"IsAtBJ"}, {});
        other.GatherColName = QStringLiteral("单位性质");
        other.ReferColName = QStringLiteral("是否在京");
        // Inserted after the form has reached step three, so the clash can only be noticed by the
        // check made on saving.
        InsertAnalyse(w.sys(), other);
        ClickButton(form.btnSave);
        EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("数据分析名称重复，请修改！"));
        EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 2);
    }
    w.home.messages().clear();
    TFrmAnalyseGuide form(w.session());
    ChooseSaved(form, "O'Brien 分析");
    EXPECT_EQ(form.cbAxisX->currentText(), QStringLiteral("单位性质"));
    // No comes first and must delete nothing. The same question therefore appears twice in the
    // messages, followed by the success text.
    w.home.messages().queueYesNo(false);
    ClickButton(form.btnDelete);
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 2);
    w.home.messages().queueYesNo(true);
    ClickButton(form.btnDelete);
    EXPECT_EQ(w.home.messages().texts(),
              QStringList({"确实要删除所选择的数据分析吗？", "确实要删除所选择的数据分析吗？",
                           "数据分析删除成功！"}));
    EXPECT_EQ(Items(form.cbAnalyseName), QStringList{"逐年分析"});
    // One header, four value rows and three conditions: deleting the other definition took nothing
    // from this one.
    EXPECT_EQ(Stored(w.sys(), "逐年分析").size(), 8);
    EXPECT_EQ(form.cbAxisX->count(), 0);
    EXPECT_FALSE(form.btnDelete->isEnabled());
    // A typed name that is not saved starts a new definition.
    ChooseSaved(form, "逐年分析");
    // The text is typed behind the chosen name and its trailing space is dropped, which gives
    // 逐年分析甲. As no such definition is saved, the fields of the loaded one are emptied.
    Type(form.cbAnalyseName->lineEdit(), QStringLiteral("甲 "));
    EXPECT_EQ(form.cbAnalyseName->currentText(), QStringLiteral("逐年分析甲"));
    EXPECT_EQ(form.State().AnalyseMode, 1);
    EXPECT_TRUE(form.edtDescribe->text().isEmpty());
    EXPECT_FALSE(form.btnDelete->isEnabled());
}

TEST(AnalyseConditions, RankingSettingsAreSavedAndComeBack)
{
    AnalyseWorld w(true);
    {
        TFrmAnalyseGuide form(w.session());
        form.show();
        ToStepThree(form, {"排名", "预算单位-基层", "是否在京"});
        // Without 筛选前 every unit is ranked.
        ClickButton(form.btnSave);
        // 0 stands for no limit. 京内 is the first entry of the list and is stored without having
        // been picked.
        EXPECT_EQ(TableRows(w.sys(), "select TopNum, OrderValue from TotalAnalyse"), QStringList{"0|京内"});
    }
    {
        TFrmAnalyseGuide form(w.session());
        ChooseSaved(form, "排名");
        ClickButton(form.btnNext);
        ClickButton(form.btnNext);
        QTest::mouseClick(form.chbIs, Qt::LeftButton, {}, QPoint(6, form.chbIs->height() / 2));
        form.seDataCount->setValue(5);
        QTest::mouseClick(form.rbAscending, Qt::LeftButton, {}, QPoint(6, form.rbAscending->height() / 2));
        ASSERT_TRUE(ChooseInCombo(form.cbOrderValue, "京外"));
        ClickButton(form.btnSave);
        EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("数据分析修改成功！"));
    }
    const QStringList saved = Stored(w.sys(), "排名");
    // 预算单位-基层 is split on saving into the column 预算单位 and the level 0. A unit axis has no range,
    // so its maximum and minimum stay empty. The last two fields are the count 5 and the value to
    // rank by.
    EXPECT_EQ(saved.value(0),
              QStringLiteral("2026|排名||IsAtBJ|是否在京|京外|京内|-1|UnitCode|预算单位|||0|5|京外"));
    // Section -1 is the last field, SortType, which is 1 for the ascending order chosen above.
    EXPECT_EQ(saved.value(1).section(u'|', -1), QStringLiteral("1"));

    // The window's chosen definition opens the wizard on it.
    TFrmAnalyseM window(w.session());
    window.show();
    // Chosen before the wizard opens, so that it starts with this definition loaded and nobody has
    // to pick it there.
    window.cbAnalyse->setCurrentIndex(0);
    QTimer::singleShot(0, [&] {
        TFrmAnalyseGuide *form = OpenAnalyseGuide();
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(form->cbAnalyseName->currentText(), QStringLiteral("排名"));
        EXPECT_EQ(form->cbAxisX->currentText(), QStringLiteral("预算单位-基层"));
        ClickButton(form->btnNext);
        ClickButton(form->btnNext);
        EXPECT_TRUE(form->chbIs->isChecked());
        EXPECT_TRUE(form->seDataCount->isEnabled());
        EXPECT_EQ(form->seDataCount->value(), 5);
        EXPECT_TRUE(form->rbAscending->isChecked());
        EXPECT_EQ(form->cbOrderValue->currentText(), QStringLiteral("京外"));
        // Saving first means that finishing has nothing unsaved to ask about, so no answer is
        // queued.
        ClickButton(form->btnSave);
        ClickButton(form->btnFinish);
    });
    QTest::mouseClick(window.tBtnAnalyse, Qt::LeftButton);
    EXPECT_EQ(Stored(w.sys(), "排名"), saved);
    // Only the units outside the capital are ranked by 京外.
    EXPECT_EQ(Drawn(window).value(0), QStringLiteral("直属单位"));
}

TEST(AnalyseConditions, APageWhoseYearlyDatabaseIsGoneOffersNoChoices)
{
    AnalyseWorld w(true);
    TFrmAnalyseGuide form(w.session());
    form.show();
    ToStepThree(form, kYearsByBudget);
    // Going back drops the pages built for the later rows, so going forward has to look up the
    // yearly databases again. With the pages still in place the deletion below would not show.
    ClickButton(form.btnPrior);
    w.sys()->Exec(QStringLiteral("DELETE FROM OperationDatabase WHERE CurYear=2026 AND DataType=2"));
    ClickButton(form.btnNext);
    ASSERT_EQ(form.Step(), 3);
    // A missing database raises no message while the pages are built; its page just has empty
    // lists.
    EXPECT_TRUE(w.home.messages().texts().isEmpty()) << w.home.messages().lastText().toStdString();
    EXPECT_TRUE(form.State().QueryGrids[3]->ColumnSet().Item(1).List().isEmpty());
    // 2026 预算 keeps its choices, as the database is looked up by year and by budget type.
    EXPECT_FALSE(form.State().QueryGrids[2]->ColumnSet().Item(1).List().isEmpty());
    // Nothing can be stored from it: its report column cannot be looked up.
    ClickButton(form.btnSave);
    // Blank conditions pass the checks, so the failure comes from the save itself. The second line
    // gives the reason, naming the year and the budget type.
    EXPECT_EQ(w.home.messages().texts(MessageKind::Error),
              QStringList{"数据分析保存失败！请稍后再试。\n2026年决算数据库不存在！"});
    // The other three value rows could have been stored, but a definition is saved whole or not at
    // all.
    EXPECT_EQ(RowsIn(w.sys(), "TotalAnalyse"), 0);
}
