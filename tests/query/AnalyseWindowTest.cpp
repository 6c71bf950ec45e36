// The analysis window worked as a user works it: choose a saved analysis,
// press 刷新, read the bars off the chart.

#include "AnalyseGuideDriver.h"
#include "AnalyseWorld.h"

#include "app/UntMain.h"
#include "core/FaultInjection.h"
#include "query/UntAnalyseGuide.h"
#include "query/UntAnalyseM.h"

#include <QAction>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using analyse_driver::Drawn;

namespace
{
// Works the analysis window against the two years of AnalyseWorld and compares the chart, as Drawn
// reads it, with sums worked out from that world's amounts. Drawn gives the bar labels joined by
// commas, then one entry per series with its values. Saved definitions go in before the window is
// made; a test then picks one by name through Choose and clicks through Refresh. Later tests cover
// definitions that cannot be drawn, the wizard, replaced in two of them by a ShowAnalyseGuide
// function, and a statement that fails during drawing.
void Choose(TFrmAnalyseM &form, const QString &name)
{
    const int item = form.cbAnalyse->findText(name);
    // findText gives -1 for an unknown name; without this check that -1 would clear the choice,
    // and the test would go on as if nothing had been chosen.
    ASSERT_GE(item, 0) << name.toStdString();
    form.cbAnalyse->setCurrentIndex(item);
}

void Refresh(TFrmAnalyseM &form)
{
    QTest::mouseClick(form.tbtnRefresh, Qt::LeftButton);
}

const QStringList kYears{QStringLiteral("CurYear"), QStringLiteral("2025"), QStringLiteral("2026")};
const QStringList kYear2026{QStringLiteral("CurYear"), QStringLiteral("2026"), QStringLiteral("2026")};
const QStringList kBudget{QStringLiteral("BudgetType"), QStringLiteral("预算"), QStringLiteral("决算")};
const QStringList kUnitType{QStringLiteral("UnitTypeCode"), QStringLiteral("行政单位"),
                            QStringLiteral("事业单位")};
const QStringList kAtBJ{QStringLiteral("IsAtBJ"), QStringLiteral("京内"), QStringLiteral("京外")};
} // namespace

TEST(AnalyseWindow, BarsAreTheSumsOfTheChosenCellOverTheUnitsOfEachBar)
{
    AnalyseWorld w;
    // Row 0 goes with a field of the unit such as UnitCode; a report column such as je needs the
    // row it is read from.
    const auto cond = [](const char *field, int rowNum, const char *op, const char *value,
                         const char *next = "") {
        return AnalyseWorld::condition(QString::fromUtf8(field), rowNum, QString::fromUtf8(op),
                                       QString::fromUtf8(value), QString::fromUtf8(next));
    };
    // Bars are sums over the units in report row 4: 2025 预算 is 10 + 20 = 30 and 2026 决算 is 31 + 41
    // = 72. The first two cases share four value rows and swap the axes, which turns the table
    // round. An axis of unit type or place needs no value rows of its own, as it splits each sum
    // by unit. A condition that no unit meets gives a bar of 0, while 01 on the unit type axis
    // removes 事业单位 for both series, though the 决算 row has no condition.
    const struct {
        TAnalyseDefinition definition;
        QStringList drawn;
    } cases[] = {
        {w.definition("年度对比", kYears, kBudget,
                      {w.row(2025, "1"), w.row(2025, "2"), w.row(2026, "1"), w.row(2026, "2")}),
         {"2025,2026", "预算: 30 70", "决算: 32 72"}},
        {w.definition("预决算对比", kBudget, kYears,
                      {w.row(2025, "1"), w.row(2025, "2"), w.row(2026, "1"), w.row(2026, "2")}),
         {"预算,决算", "2025: 30 32", "2026: 70 72"}},
        {w.definition("单位性质", kUnitType, kYears, {w.row(2025, "1"), w.row(2026, "1")}),
         {"行政单位,事业单位", "2025: 10 20", "2026: 30 40"}},
        {w.definition("京内京外", kAtBJ, kBudget, {w.row(2026, "1"), w.row(2026, "2")}),
         {"京内,京外", "预算: 30 40", "决算: 31 41"}},
        {w.definition(
             "条件", kYear2026, kBudget,
             {w.row(2026, "1", {cond("je", 4, ">", "35")}),
              w.row(2026, "2", {cond("UnitCode", 0, "LIKE", "001", "AND"), cond("IsAtBJ", 0, "=", "True")})}),
         {"2026", "预算: 40", "决算: 31"}},
        {w.definition("无单位", kYear2026, kBudget,
                      {w.row(2026, "1", {cond("UnitCode", 0, "=", "999")}), w.row(2026, "2")}),
         {"2026", "预算: 0", "决算: 72"}},
        {w.definition("行政单位条件", kUnitType, kBudget,
                      {w.row(2026, "1", {cond("UnitTypeCode", 0, "=", "01")}), w.row(2026, "2")}),
         {"行政单位", "预算: 30", "决算: 31"}},
        {w.definition("两行条件", kYear2026, kBudget,
                      {w.row(2026, "1",
                             {cond("je", 4, ">=", "30", "AND"), cond("je", 5, ">=", "1000", "OR"),
                              cond("UnitCode", 0, "LIKE", "0010%")}),
                       w.row(2026, "2")}),
         {"2026", "预算: 30", "决算: 72"}},
    };
    for (const auto &c : cases)
        InsertAnalyse(w.sys(), c.definition);
    TFrmAnalyseM form(w.session());
    form.show();
    EXPECT_FALSE(form.sbLeft->isEnabled());
    // Conditions pick units. je > 35 leaves 001002 with 40; LIKE 001 without a wildcard still
    // finds 001001, which gives 31. In 两行条件, 001002 passes 40 >= 30 but has no row 5, so 0010%
    // alone could let it in; the expected 30 shows that the % is matched as a plain character.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.definition.GatherName.toStdString());
        Choose(form, c.definition.GatherName);
        Refresh(form);
        EXPECT_TRUE(w.home.messages().texts().isEmpty())
            << w.home.messages().texts().join(u'|').toStdString();
        EXPECT_EQ(Drawn(form), c.drawn);
        // The remark is the name plus 说明, so a title taken from the name alone would fail here.
        EXPECT_EQ(form.ChartAnalyse->chart()->title(), c.definition.GatherName + QStringLiteral("说明"));
        EXPECT_TRUE(form.sbRight->isEnabled());
    }
}

TEST(AnalyseWindow, ADefinitionThatCannotBeDrawnSaysWhyAndLeavesTheChartAlone)
{
    AnalyseWorld w;
    // 2024 has its rows but no files; 2025's final accounts point out of the folder.
    w.sys()->Exec(QStringLiteral("INSERT INTO Years (CurYear, Path) VALUES (2024, '2024\\')"), {});
    // Read before the next insert, which would replace it with the id of its own row.
    const int year2024 = int(w.sys()->LastInsertId());
    w.sys()->Exec(QStringLiteral("INSERT INTO OperationDatabase (CurYear, DataType, DataPath) VALUES "
                                 "(2024, 1, '2024Y_Querrin.mdb')"),
                  {});
    w.sys()->Exec(QStringLiteral("UPDATE OperationDatabase SET DataPath='../2025J_Querrin.mdb' "
                                 "WHERE CurYear=2025 AND DataType=2"),
                  {});
    InsertAnalyse(w.sys(), w.definition("好的", kYear2026, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
    // Each of the rows from here on starts as a good one and gets one thing wrong, so the message
    // can be tied to it.
    TAnalyseValueRow missingYear = w.row(2026, "1");
    missingYear.YearId = 9999;
    TAnalyseValueRow missingFile = w.row(2026, "1");
    missingFile.YearId = year2024;
    TAnalyseValueRow missingTable = w.row(2026, "1", {}, QStringLiteral("qt"));
    TAnalyseValueRow missingColumn = w.row(2026, "2");
    missingColumn.ColField = QStringLiteral("zj");
    TAnalyseValueRow missingConditionColumn =
        w.row(2026, "2", {AnalyseWorld::condition(QStringLiteral("rq"), 4, QStringLiteral("="), "1")});
    TAnalyseValueRow notAName = w.row(2026, "1");
    // Not a plain column name. The message expected is the one for incomplete settings, not for a
    // missing column, so the form of the name counts and not just its absence from the table.
    notAName.ColField = QStringLiteral("je) FROM Unit; --");
    TAnalyseValueRow wordValue =
        w.row(2026, "1", {AnalyseWorld::condition(QStringLiteral("je"), 4, QStringLiteral(">"), "多")});
    // 缺数值行 asks for two years by two budget types, four bars, but has value rows for 2026 only.
    // 库在别处 has all four rows, yet the one database that cannot be used stops the whole chart.
    const struct {
        TAnalyseDefinition definition;
        QString message;
    } cases[] = {
        {w.definition("缺年度库", kYear2026, kBudget, {missingYear, w.row(2026, "2")}),
         QStringLiteral("汇总分析集所用的年度已不存在，不能生成汇总分析图表！")},
        {w.definition("缺库文件", kYear2026, kBudget, {missingFile, w.row(2026, "2")}),
         QStringLiteral("2024年预算数据库不存在，不能生成汇总分析图表！")},
        {w.definition("库在别处", kYears, kBudget,
                      {w.row(2025, "1"), w.row(2025, "2"), w.row(2026, "1"), w.row(2026, "2")}),
         QStringLiteral("2025年决算数据库不存在，不能生成汇总分析图表！")},
        {w.definition("缺报表", kYear2026, kBudget, {missingTable, w.row(2026, "2")}),
         QStringLiteral("2026年预算数据库中没有汇总分析集所用的报表数据表qt2026！")},
        {w.definition("缺数据列", kYear2026, kBudget, {w.row(2026, "1"), missingColumn}),
         QStringLiteral("2026年决算数据库的报表数据表gz2026中没有汇总分析集所用的数据列zj！")},
        {w.definition("缺条件列", kYear2026, kBudget, {w.row(2026, "1"), missingConditionColumn}),
         QStringLiteral("2026年决算数据库的报表数据表gz2026中没有汇总分析集所用的数据列rq！")},
        {w.definition("坏列名", kYear2026, kBudget, {notAName, w.row(2026, "2")}),
         QStringLiteral("汇总分析集的设置不完整，请在分析向导中重新设置！")},
        {w.definition("缺数值行", kYears, kBudget, {w.row(2026, "1"), w.row(2026, "2")}),
         QStringLiteral("汇总分析集的设置不完整，请在分析向导中重新设置！")},
        {w.definition("条件非数字", kYear2026, kBudget, {wordValue, w.row(2026, "2")}),
         QStringLiteral("汇总分析集的条件值“多”不是数字，请在分析向导中修改！")},
    };
    for (const auto &c : cases)
        InsertAnalyse(w.sys(), c.definition);

    TFrmAnalyseM form(w.session());
    form.show();
    Choose(form, QStringLiteral("好的"));
    Refresh(form);
    const QStringList good = Drawn(form);
    ASSERT_EQ(good, (QStringList{"2026", "预算: 70", "决算: 72"}));
    // Counted again after the refusals, which may neither add value rows to the system database
    // nor remove any.
    const int definitions = w.sys()->Count(QStringLiteral("SELECT * FROM TotalAnalyse_rel"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.definition.GatherName.toStdString());
        w.home.messages().clear();
        Choose(form, c.definition.GatherName);
        Refresh(form);
        EXPECT_EQ(w.home.messages().texts(), QStringList{c.message});
        EXPECT_EQ(Drawn(form), good);
        // A refusal has to leave the window usable, or the next case could not click.
        EXPECT_TRUE(form.isEnabled());
    }
    EXPECT_EQ(w.sys()->Count(QStringLiteral("SELECT * FROM TotalAnalyse_rel")), definitions);

    // Nothing chosen: nothing drawn.
    w.home.messages().clear();
    form.cbAnalyse->setCurrentIndex(-1);
    Refresh(form);
    EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("未选择汇总分析集，请选择！")});
    EXPECT_EQ(Drawn(form), good);
}

TEST(AnalyseWindow, AnAnalysisFinishedWithoutSavingIsDrawnAndThenGone)
{
    AnalyseWorld w;
    // Same name as the temporary copy but other axes: this one would draw 2026 with 70 and 72, so
    // the chart tells which was used.
    const int kept = InsertAnalyse(
        w.sys(), w.definition("已保存", kYear2026, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
    // Declared before the window because the function given to it holds a reference to this
    // variable.
    int temporary = 0;
    // The wizard finishes without saving: a temporary copy under the saved name.
    TFrmAnalyseM form(w.session());
    // Runs in place of the wizard when the button is clicked. The third value of the result is the
    // id that the window must draw and then delete.
    form.ShowAnalyseGuide = [&](int) {
        temporary = InsertAnalyse(
            w.sys(), w.definition("已保存", kAtBJ, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
        return TAnalyseGuideResult{true, QStringLiteral("已保存"), temporary, true};
    };
    form.show();
    ASSERT_TRUE(form.tBtnAnalyse->isEnabled());
    QTest::mouseClick(form.tBtnAnalyse, Qt::LeftButton);
    EXPECT_EQ(Drawn(form), (QStringList{"京内,京外", "预算: 30 40", "决算: 31 41"}));
    EXPECT_FALSE(ReadAnalyse(w.sys(), temporary).has_value());
    // The header being gone does not prove that the value rows went too; they have their own
    // table.
    EXPECT_EQ(w.sys()->Count(QStringLiteral("SELECT * FROM TotalAnalyse_rel WHERE AnalyseId=?"), {temporary}),
              0);
    EXPECT_TRUE(ReadAnalyse(w.sys(), kept).has_value());
    EXPECT_EQ(form.cbAnalyse->count(), 1);
    EXPECT_EQ(form.cbAnalyse->currentIndex(), -1);
    EXPECT_TRUE(form.sbRight->isEnabled());
    Refresh(form);
    // The messages were not cleared before, so this also shows that drawing the temporary copy
    // raised none.
    EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("未选择汇总分析集，请选择！")});
}

TEST(AnalyseWindow, TheAnalysisCommandOpensItWithItsWizard)
{
    AnalyseWorld w;
    w.home.loginAs(QStringLiteral("admin"));
    InsertAnalyse(w.sys(),
                  w.definition("年度对比", kYear2026, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
    TFrmMain main(w.home.session());
    main.show();
    main.Action("MeuAnalyse")->trigger();
    auto *form = qobject_cast<TFrmAnalyseM *>(CurrentChildForm());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(main.StatusText(3), QStringLiteral("当前功能:汇总分析"));
    // This test sets no ShowAnalyseGuide; the wizard has to come with the window that the command
    // opened.
    EXPECT_TRUE(form->tBtnAnalyse->isEnabled());
    EXPECT_FALSE(form->tBtnExport->isEnabled());
    Choose(*form, QStringLiteral("年度对比"));
    Refresh(*form);
    EXPECT_EQ(Drawn(*form), (QStringList{"2026", "预算: 70", "决算: 72"}));
    main.CloseCurrentChild();
    main.hide();
}

TEST(AnalyseWindow, AWizardThatWroteNothingGetsNothingDrawnOrDeleted)
{
    AnalyseWorld w;
    const int kept = InsertAnalyse(
        w.sys(), w.definition("已保存", kYear2026, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
    TFrmAnalyseM form(w.session());
    // Id 0 means that no definition was written. The name still matches a saved one, which must be
    // neither drawn in its place nor deleted.
    form.ShowAnalyseGuide = [&](int) { return TAnalyseGuideResult{true, QStringLiteral("已保存"), 0, true}; };
    form.show();
    QTest::mouseClick(form.tBtnAnalyse, Qt::LeftButton);
    EXPECT_TRUE(Drawn(form).isEmpty());
    EXPECT_TRUE(ReadAnalyse(w.sys(), kept).has_value());
    EXPECT_FALSE(form.tBtnExport->isEnabled());
}

// A statement that fails while a chart is drawn is told as a failed
// statement with SQLite's reason, and the chart on screen stays as it was.
TEST(AnalyseWindow, AStatementThatFailsWhileDrawingIsToldAndTheChartStays)
{
    AnalyseWorld w;
    InsertAnalyse(w.sys(),
                  w.definition("年度对比", kYear2026, kBudget, {w.row(2026, "1"), w.row(2026, "2")}));
    TFrmAnalyseM form(w.session());
    form.show();
    Choose(form, QStringLiteral("年度对比"));
    Refresh(form);
    const QStringList drawn = Drawn(form);
    ASSERT_EQ(drawn, (QStringList{"2026", "预算: 70", "决算: 72"}));
    {
        // Aimed by its text at the statement that adds up the bars, and kept to this block so that
        // the checks after it run without the fault.
        TStatementFault fault(2, {}, QStringLiteral("SELECT sum"));
        Refresh(form);
        ASSERT_TRUE(fault.Fired());
    }
    const QList<ScriptedAnswerer::Message> &boxes = w.home.messages().messages();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0].kind, MessageKind::Error);
    EXPECT_EQ(boxes[0].text, QStringLiteral("sql执行失败！"));
    EXPECT_EQ(boxes[0].reason, TStatementFault::ErrorText(2));
    EXPECT_EQ(Drawn(form), drawn);
    EXPECT_TRUE(form.isEnabled());
}
