// The analysis wizard driven through its own controls: step one's checks and
// axis lists, the value rows its axes call for, cancelling.

#include "AnalyseGuideDriver.h"
#include "AnalyseWorld.h"

#include "core/FaultInjection.h"
#include "platform/grid/DatatblWidget.h"
#include "query/UntAnalyseGuide.h"
#include "query/UntAnalyseM.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace analyse_driver;

namespace
{
// Clicks, picks and types through the wizard and checks the step reached, the messages shown and
// the contents of the value grid. A typical test opens the form on a fresh world, enters step one
// with Fill, clicks Next and then looks at form.Step() and the recorded messages. Messages pile up
// until cleared, so comparing the whole list needs a clean start. Rows gives the first two grid
// columns as "year|budget type", and AddReports supplies the reports for tests that go on to
// choose values.
QStringList Rows(TDatatbl *grid)
{
    QStringList rows;
    for (int row = 0; row < grid->RowSet().Count(); ++row)
        rows << grid->CellSet().Item(row, 0).Value() + u'|' + grid->CellSet().Item(row, 1).Value();
    return rows;
}
} // namespace

TEST(AnalyseGuide, StepOneKeepsTheUserUntilItsEntriesHold)
{
    // Marks the limit from both sides: these 100 characters pass, and one more makes 101 and is
    // refused.
    const QString hundred(100, QChar(u'汇'));
    // Each refused row breaks one rule, so its message can come from one check alone. The years
    // 2026 to 2025 are reversed, while 2024 to 2026 is in order but starts in a year without data.
    struct Case {
        StepOneInput input;
        QString message; // empty: step two is reached
    } cases[] = {
        {{"", "单位性质", "是否在京"}, "数据分析名称不能为空，请调整！"},
        {{"   ", "单位性质", "是否在京"}, "数据分析名称不能为空，请调整！"},
        {{hundred + u'析', "单位性质", "是否在京"}, "数据分析名称不能超过100个字，请调整！"},
        {{hundred, "单位性质", "是否在京"}, ""},
        {{"分析", "", "是否在京"}, "分类(X)轴不能为空，请调整！"},
        {{"分析", "单位性质", ""}, "系列不能为空，请调整！"},
        {{"分析", "年度", "单位性质", 2026, 2025}, "年度范围设置错误，请调整！"},
        {{"分析", "年度", "单位性质", 2024, 2026}, "当前系统2024年无数据，不能进行汇总分析，请调整！"},
        {{"分析", "年度", "预算/决算", 2025, 2026}, ""},
        {{"分析", "预算/决算", "单位性质"}, ""},
    };
    for (const Case &c : cases) {
        // The name is cut to 8 characters to keep the hundred-character ones from flooding the
        // trace.
        SCOPED_TRACE(c.input.name.left(8).toStdString() + " " + c.input.x.toStdString() + " " +
                     c.message.toStdString());
        // A new world for each case starts with no messages, which lets the checks below compare
        // the complete list.
        AnalyseWorld w;
        TFrmAnalyseGuide form(w.session());
        form.show();
        // A pick that fails inside Fill ends Fill but not this test, so Next is still clicked and
        // the step it leads to is reported as well.
        Fill(form, c.input);
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(w.home.messages().texts().isEmpty()) << w.home.messages().lastText().toStdString();
            EXPECT_EQ(form.Step(), 2);
        } else {
            EXPECT_EQ(w.home.messages().texts(), QStringList{c.message});
            EXPECT_EQ(form.Step(), 1);
            EXPECT_EQ(form.windowTitle(), QStringLiteral("数据分析 - 步骤一"));
        }
    }
}

TEST(AnalyseGuide, ABudgetTypeAxisNeedsBothDatabasesOfTheYear)
{
    AnalyseWorld w;
    // Takes away one of the two databases of 2026. No year is chosen on this form, so the wizard
    // checks 2026 by itself, and the message has to name the missing type, 决算.
    w.home.session().SystemDb->Exec(
        QStringLiteral("DELETE FROM OperationDatabase WHERE CurYear=2026 AND DataType=2"));
    TFrmAnalyseGuide form(w.session());
    form.show();
    Fill(form, {"分析", "预算/决算", "单位性质"});
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().texts(),
              QStringList{QStringLiteral("当前系统2026年决算无数据，不能进行汇总分析，请调整！")});
    EXPECT_EQ(form.Step(), 1);
}

TEST(AnalyseGuide, TheAxisListsNeverOfferTheSameDimensionTwice)
{
    AnalyseWorld w;
    TFrmAnalyseGuide form(w.session());
    form.show();
    const QStringList units{"预算单位-基层", "预算单位-一级", "预算单位-二级", "预算单位-三级",
                            "预算单位-四级"};
    // With neither axis chosen yet, both lists offer the four shared dimensions. The unit levels
    // are offered for the X axis and not for the series.
    EXPECT_EQ(Items(form.cbAxisX), QStringList({"年度", "预算/决算", "单位性质", "是否在京"}) + units);
    EXPECT_EQ(Items(form.cbSeries), QStringList({"年度", "预算/决算", "单位性质", "是否在京"}));

    // Taking the year as series removes it from the X list, and the five unit levels go with it.
    ASSERT_TRUE(Pick(form.cbSeries, "年度"));
    EXPECT_EQ(Items(form.cbAxisX), QStringList({"预算/决算", "单位性质", "是否在京"}));
    // There are two pairs of year fields, one for each axis, and the pair of the axis that holds
    // the year is the one shown.
    EXPECT_TRUE(form.seStartYear->isVisibleTo(&form));
    EXPECT_FALSE(form.seXStartYear->isVisibleTo(&form));
    EXPECT_EQ(form.seStartYear->value(), 2025);
    EXPECT_EQ(form.seEndYear->value(), 2025);
    EXPECT_EQ(form.seEndYear->maximum(), 2027);

    // The series has to leave the year first, since the unit levels are missing from the X list
    // until then. Choosing a unit level in turn drops the year and the budget type from the series
    // list, but must keep the series already chosen.
    ASSERT_TRUE(Pick(form.cbSeries, "单位性质"));
    ASSERT_TRUE(Pick(form.cbAxisX, "预算单位-基层"));
    EXPECT_EQ(Items(form.cbSeries), QStringList({"单位性质", "是否在京"}));
    EXPECT_EQ(form.cbSeries->currentText(), QStringLiteral("单位性质"));
    ASSERT_TRUE(Pick(form.cbAxisX, "年度"));
    EXPECT_TRUE(form.seXStartYear->isVisibleTo(&form));
    EXPECT_FALSE(form.seStartYear->isVisibleTo(&form));
}

TEST(AnalyseGuide, WithoutAnyYearTheYearFieldsStartAtThisYear)
{
    // Uses a plain TestHome instead of an AnalyseWorld, so the years the other tests work with are
    // not set up and the field falls back to the current date.
    TestHome home;
    TFrmAnalyseGuide form(home.session());
    form.show();
    ASSERT_TRUE(Pick(form.cbAxisX, "年度"));
    EXPECT_EQ(form.seXStartYear->value(), QDate::currentDate().year());
    // Typed letters are not digits of a year, so the value must stay as it was.
    QTest::keyClicks(form.seXStartYear, "ab");
    EXPECT_EQ(form.seXStartYear->value(), QDate::currentDate().year());
}

TEST(AnalyseGuide, StepTwoHoldsOneValueRowPerYearAndBudgetType)
{
    // Rows are the years times the budget types, year first: 2025 to 2026 with both types gives 2
    // x 2 = 4 rows. Without a year axis there is the single year 2026, and without a budget type
    // axis the part after the bar stays empty.
    struct Case {
        StepOneInput input;
        QStringList rows;
    } cases[] = {
        {{"分析", "年度", "预算/决算", 2025, 2026}, {"2025|预算", "2025|决算", "2026|预算", "2026|决算"}},
        {{"分析", "单位性质", "是否在京"}, {"2026|"}},
        {{"分析", "预算/决算", "是否在京"}, {"2026|预算", "2026|决算"}},
        {{"分析", "年度", "单位性质", 2025, 2026}, {"2025|", "2026|"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input.x.toStdString() + " " + c.input.series.toStdString());
        AnalyseWorld w;
        TFrmAnalyseGuide form(w.session());
        form.show();
        Fill(form, c.input);
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
        ASSERT_EQ(form.Step(), 2);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("数据分析 - 步骤二"));
        EXPECT_EQ(Rows(form.dtbSetY), c.rows);
        // The budget type column has a list to choose from just when the axes leave the type open.
        // "2026|" ends in a bar, so the list must be filled; "2025|预算" has its type fixed, so the
        // list must be empty.
        EXPECT_EQ(form.dtbSetY->ColumnSet().Item(1).List().isEmpty(), !c.rows.first().endsWith(u'|'));
        // Nothing chosen yet: the first row is refused.
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
        EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("第1行设置不完整，请调整！"));
        EXPECT_EQ(form.Step(), 2);
        // Going back must keep what was entered in step one.
        QTest::mouseClick(form.btnPrior, Qt::LeftButton);
        EXPECT_EQ(form.Step(), 1);
        EXPECT_EQ(form.cbAnalyseName->currentText(), QStringLiteral("分析"));
    }
}

TEST(AnalyseGuide, ARowOfAYearWithoutItsDatabaseIsRefused)
{
    AnalyseWorld w;
    TFrmAnalyseGuide form(w.session());
    form.show();
    Fill(form, {"分析", "年度", "预算/决算", 2025, 2026});
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(form.Step(), 2);
    // The budget database of 2025 goes away after step one passed.
    w.home.session().SystemDb->Exec(
        QStringLiteral("DELETE FROM OperationDatabase WHERE CurYear=2025 AND DataType=1"));
    // Fills the grid again from the changed database. Nothing has been chosen in row 1, yet the
    // message is about missing data and not about an incomplete row, so the database check has to
    // come before the completeness check.
    form.FillValueGrid();
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("第1行2025年预算无数据，请调整！"));
    EXPECT_EQ(form.Step(), 2);
}

TEST(AnalyseGuide, CancelAsksOnlyWhenANameWasTyped)
{
    AnalyseWorld w;
    {
        TFrmAnalyseGuide form(w.session());
        form.show();
        Type(form.cbAnalyseName->lineEdit(), QStringLiteral("分析"));
        // The answer is queued before the click because the question comes up, and is answered,
        // while the click is being handled.
        w.home.messages().queueYesNo(false);
        QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("数据分析设置未保存，确实要退出吗？"));
        w.home.messages().queueYesNo(true);
        QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    // Drops the questions of the first form, so the empty list at the end speaks for the second
    // form alone.
    w.home.messages().clear();
    TFrmAnalyseGuide form(w.session());
    form.show();
    QTest::mouseClick(form.btnCancel, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(w.home.messages().texts().isEmpty());
}

TEST(AnalyseGuide, TheAnalysisWindowOpensTheWizard)
{
    AnalyseWorld w;
    TFrmAnalyseM window(w.session());
    window.show();
    QString caption;
    // The click on the analyse button does not return until the wizard closes. The timer is
    // therefore started first and fires while the wizard is open, to read its caption and cancel
    // it; without it the test would hang.
    QTimer::singleShot(0, [&] {
        TFrmAnalyseGuide *form = OpenAnalyseGuide();
        ASSERT_NE(form, nullptr);
        caption = form->windowTitle();
        QTest::mouseClick(form->btnCancel, Qt::LeftButton);
    });
    QTest::mouseClick(window.tBtnAnalyse, Qt::LeftButton);
    EXPECT_EQ(caption, QStringLiteral("数据分析 - 步骤一"));
    EXPECT_EQ(OpenAnalyseGuide(), nullptr);
}

namespace
{
// Two fixed-row reports (and a list report) in the 2026 budget database;
// report 1 has two numeric columns, a text and a fixed column, and fixed
// rows at RowNum 5, 6, 7.
void AddReports(TConnection db)
{
    const auto exec = [db](const QString &sql) { db->Exec(sql); };
    exec("INSERT INTO ReportM (Id, Caption, ShowStr, RepNum, RepType) VALUES "
         "(1, 'gz', '工资表', '01', 0), (2, 'fy', '费用表', '02', 0), (3, 'mx', '明细表', '03', 1)");
    // Columns 3 and 4 of report 1 are the ones the wizard should offer. 项目 has the same FieldType
    // as 人数 but is marked as a fixed column, and 备注 is left out for its FieldType.
    exec("INSERT INTO ReportCol (ReportId, FName, FieldType, Caption, IsFiexedCol, ColNum) VALUES "
         "(1, 'xm', 1, '项目', 1, 1), (1, 'bz', 2, '备注', 0, 2), (1, 'je', 3, '金额', 0, 3), "
         "(1, 'rs', 1, '人数', 0, 4), (2, 'fy', 4, '费用', 0, 3)");
    // The rows go in out of order, 6, 5, 7, so a list in the right order shows that it was sorted
    // by RowNum.
    exec("INSERT INTO ReportFiexedRow (ReportId, ShowStr, RowNum) VALUES "
         "(1, '工资', 6), (1, '合计', 5), (1, '津贴', 7), (2, '合计', 5)");
}
} // namespace

TEST(AnalyseGuide, AValueRowIsChosenCellByCellFromItsYearsReports)
{
    AnalyseWorld w;
    AddReports(w.home.session().BudgetDb);
    TFrmAnalyseGuide form(w.session());
    form.show();
    Fill(form, {"分析", "预算/决算", "是否在京"});
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(form.Step(), 2);
    TDatatbl *grid = form.dtbSetY;

    ClickCell(grid, 0, 3); // no report yet: nothing to offer
    EXPECT_FALSE(form.cbList->isVisible());
    ClickCell(grid, 0, 2);
    ASSERT_TRUE(form.cbList->isVisible());
    // Report 3 is in the same database but has RepType 1, so it must not be offered.
    EXPECT_EQ(Items(form.cbList), QStringList({"01 工资表", "02 费用表"}));
    ASSERT_TRUE(Pick(form.cbList, "01 工资表"));
    ClickCell(grid, 0, 3);
    EXPECT_EQ(Items(form.cbList), QStringList({"3 金额", "4 人数"}));
    ASSERT_TRUE(Pick(form.cbList, "3 金额"));
    ClickCell(grid, 0, 4);
    // The labels count from 1 in RowNum order and are not the RowNum itself: 5, 6 and 7 become 1,
    // 2 and 3.
    EXPECT_EQ(Items(form.cbList), QStringList({"1 合计", "2 工资", "3 津贴"}));
    ASSERT_TRUE(Pick(form.cbList, "2 工资"));
    // The base is the lowest RowNum of the report. Label 2 with base 5 leads back to 5 + 2 - 1 =
    // 6, the RowNum of 工资.
    EXPECT_EQ(form.State().ValueRowBases.value(0), 5);
    EXPECT_EQ(form.State().ColValues[0].Ids[0], QString::number(w.year2026));
    EXPECT_EQ(form.State().ColValues[0].Ids[1], QStringLiteral("1"));
    EXPECT_EQ(form.State().ColValues[0].Ids[2], QStringLiteral("1"));
    EXPECT_EQ(form.State().ColValues[0].Texts[4], QStringLiteral("2 工资"));
    ClickCell(grid, 0, 5);
    EXPECT_FALSE(form.cbList->isVisible());

    // The final-accounts database holds no report: its row stays incomplete.
    ClickCell(grid, 1, 2);
    EXPECT_EQ(form.cbList->count(), 0);
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    // Row 1 is complete by now, so the check passes it and stops at row 2.
    EXPECT_EQ(w.home.messages().lastText(), QStringLiteral("第2行设置不完整，请调整！"));
    EXPECT_EQ(form.Step(), 2);

    // Another report empties the row's column and fixed row.
    ClickCell(grid, 0, 2);
    // A cell that is already filled opens its list on the current choice.
    EXPECT_EQ(form.cbList->currentText(), QStringLiteral("01 工资表"));
    ASSERT_TRUE(Pick(form.cbList, "02 费用表"));
    EXPECT_EQ(grid->CellSet().Item(0, 2).Value(), QStringLiteral("02 费用表"));
    EXPECT_TRUE(grid->CellSet().Item(0, 3).Value().isEmpty());
    EXPECT_TRUE(grid->CellSet().Item(0, 4).Value().isEmpty());
}

// Long names of reports, columns and rows show whole in the value grid and
// in the list that drops down over it ("1 住房补贴…" no more).
TEST(AnalyseGuide, ChosenNamesShowWholeInTheValueGrid)
{
    AnalyseWorld w;
    AddReports(w.home.session().BudgetDb);
    // The names are lengthened before the wizard is created, so its lists read the long ones.
    const TConnection budget = w.home.session().BudgetDb;
    budget->Exec("UPDATE ReportM SET ShowStr='住房补贴发放情况明细统计表' WHERE Id=1");
    budget->Exec(
        "UPDATE ReportFiexedRow SET ShowStr='住房补贴（含提租补贴及物业服务补贴）' WHERE ShowStr='工资'");
    TFrmAnalyseGuide form(w.session());
    form.show();
    Fill(form, {"分析", "预算/决算", "是否在京"});
    QTest::mouseClick(form.btnNext, Qt::LeftButton);
    ASSERT_EQ(form.Step(), 2);
    TDatatbl *grid = form.dtbSetY;
    // Widths are compared in pixels, so they are measured with the grid's own font.
    const QFontMetrics metrics(grid->font());
    // The calls below must run in column order, since column and row lists depend on the report
    // chosen first. The list has to be as wide as its longest entry, not just the one picked, and
    // the grid column needs 8 pixels beyond the text.
    const auto choose = [&](int column, const QString &text) {
        ClickCell(grid, 0, column);
        ASSERT_TRUE(form.cbList->isVisible());
        int longest = 0;
        for (const QString &item : Items(form.cbList))
            longest = std::max(longest, metrics.horizontalAdvance(item));
        EXPECT_GE(form.cbList->view()->minimumWidth(), longest) << text.toStdString();
        ASSERT_TRUE(Pick(form.cbList, text));
        EXPECT_EQ(grid->CellSet().Item(0, column).Value(), text);
        EXPECT_GE(grid->columnWidth(column), metrics.horizontalAdvance(text) + 8) << text.toStdString();
    };
    choose(2, QStringLiteral("01 住房补贴发放情况明细统计表"));
    choose(3, QStringLiteral("3 金额"));
    choose(4, QStringLiteral("2 住房补贴（含提租补贴及物业服务补贴）"));
    // The wizard widened with its grid: every column is on screen unscrolled,
    // or the wizard is as wide as the screen lets it be.
    QApplication::processEvents();
    EXPECT_GT(form.width(), 590);
    // The right edge of the last column is its position in the viewport plus its width; when that
    // fits inside the viewport, nothing has to be scrolled.
    const int last = grid->ColumnSet().Count() - 1;
    const bool whole =
        grid->columnViewportPosition(last) + grid->columnWidth(last) <= grid->viewport()->width();
    // On a small screen the grid may not fit, so a form of at least nine tenths of the available
    // width passes too.
    EXPECT_TRUE(whole || form.width() >= form.screen()->availableGeometry().width() * 9 / 10)
        << form.width() << " px wide";
}

// Reading the system database can fail: the wizard says the statement
// failed, never that the year has no data, and keeps the user where he is.
TEST(AnalyseGuide, AFailedReadIsToldAsSuchAndNotTakenForMissingData)
{
    AnalyseWorld w;
    {
        TFrmAnalyseGuide form(w.session());
        form.show();
        Fill(form, {"分析", "年度", "预算/决算", 2025, 2026});
        // Created after Fill, so it meets the reads that the Next click makes and not those made
        // while step one is filled in.
        TStatementFault fault(2, {}, QStringLiteral("select * from Years"));
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
        // Without this the test could pass although the statement never ran.
        ASSERT_TRUE(fault.Fired());
        const QList<ScriptedAnswerer::Message> &boxes = w.home.messages().messages();
        // Exactly one box: a failed read must not also bring up the message about missing data.
        ASSERT_EQ(boxes.size(), 1) << w.home.messages().texts().join(u'|').toStdString();
        EXPECT_EQ(boxes[0].kind, MessageKind::Error);
        EXPECT_EQ(boxes[0].text, QStringLiteral("sql执行失败！"));
        EXPECT_EQ(boxes[0].reason, TStatementFault::ErrorText(2));
        EXPECT_EQ(form.Step(), 1);
    }
    w.home.messages().clear();
    {
        // A value row whose database cannot be looked up is not taken for one without data.
        TFrmAnalyseGuide form(w.session());
        form.show();
        Fill(form, {"分析", "年度", "预算/决算", 2025, 2026});
        TStatementFault fault(1, {}, QStringLiteral("select * from OperationDatabase"));
        QTest::mouseClick(form.btnNext, Qt::LeftButton);
        ASSERT_TRUE(fault.Fired());
        EXPECT_EQ(w.home.messages().texts(), QStringList{QStringLiteral("sql执行失败！")});
        EXPECT_FALSE(w.home.messages().contains(
            QStringLiteral("当前系统2025年预算无数据，不能进行汇总分析，请调整！")));
    }
}
