// The template writes with each of their statements made to fail in turn:
// the yearly file and the cached sheets stay as they were and the user hears
// of it.
#include "TemplateFixture.h"

#include "../support/FailureLoop.h"
#include "../support/TestHome.h"
#include "platform/AppError.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Designer.h"
#include "templates/LoadStyle.h"
#include "templates/Render.h"
#include "templates/TemplateStore.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace fixture;

namespace
{
// Each test stores a template, passes one write to run() and then reads the yearly database to see
// that the write took effect in the end. The operation is called repeatedly, so it must not rely
// on what an earlier attempt left in its own variables.
class TemplateFailureLoopTest : public ::testing::Test
{
protected:
    void SetUp() override { home.createYear(2026); }

    // Taken from the session at each call, because CopyingALayoutFromAnotherYear changes the year
    // in the middle of the test.
    TConnection budgetDb() const { return home.session().BudgetDb; }

    // Also used to read a single Id, not only counts; a null value becomes 0 through toInt.
    int count(const QString &sql, const QVariantList &params = {})
    {
        return budgetDb()->Value(sql, params).toInt();
    }

    // Runs work as the window would: the logic's errors reach an error box.
    static failureloop::Outcome thrownOrDone(const std::function<void()> &work)
    {
        // An exception from work is not caught here: it passes through the operation into
        // failureloop::Run, and the success below is returned only when work came back normally.
        work();
        return {true, QString()};
    }

    failureloop::Report run(const std::function<failureloop::Outcome()> &operation)
    {
        return failureloop::Run(home.path(), home.messages(), operation);
    }

    TestHome home;
};

} // namespace

TEST_F(TemplateFailureLoopTest, SavingADesign)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FixedReport other = AddFixedReport(home.session(), "qt");
    // A formula cell of the other report refers to the amount column of the report being saved, so
    // the save has a reference from outside to keep intact.
    AddCellTerm(budgetDb(), other.id, other.formCross, 1, fixed.id, fixed.colAmount, 6, "sum", {});
    TCell5 cell;
    DesignLayout layout;
    int first = 0;
    FieldList fields;
    // The load fills StartRow and TailRow of the layout; the report id and both types are set by
    // hand before the layout goes to SaveTemplate.
    ASSERT_TRUE(LoadReportToCell(cell, fixed.id, true, first, layout.StartRow, layout.TailRow, &fields, 2026,
                                 TBudgetType::Budget, budgetDb(), 0));
    layout.ReportId = fixed.id;
    layout.RepType = 0;
    layout.BudgetType = home.session().StoredBudgetType();
    cell.SetCellString(1, 2, 0, "改过的");

    const auto report = run(
        [&] { return thrownOrDone([&] { SaveTemplate(budgetDb(), cell, layout, home.session().YearId); }); });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportHeadTail WHERE ReportId=? AND ShowStr='改过的'", {fixed.id}),
              1);
    // The Id is read again after the save instead of being taken from fixed.colAmount, so the
    // reference must follow the column even if the save stores it under a new Id.
    const int newAmount = count("SELECT Id FROM ReportCol WHERE ReportId=? AND FName='je'", {fixed.id});
    EXPECT_EQ(count("SELECT QuateColId FROM FormCanculate WHERE CurReportId=? AND QuateReportId=?",
                    {other.id, fixed.id}),
              newAmount);
}

TEST_F(TemplateFailureLoopTest, ApplyingATemplate)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const QString sheet = ReportSheetFileName(2026, TBudgetType::Budget, fixed.id);
    const auto report = run([&] {
        // Sheet and error text are created inside the operation, so each attempt starts with an
        // empty sheet and without the message of the attempt before.
        TCell5 cell;
        QString error;
        const bool done = ApplyReport(fixed.id, cell, sheet, home.session().BudgetDb, &error);
        // ApplyReport tells of a failure by its result and the error text, so both go into the
        // outcome; the other tests go through thrownOrDone.
        return failureloop::Outcome{done, error};
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(count("SELECT IsApply FROM ReportM WHERE Id=?", {fixed.id}), 1);
    EXPECT_TRUE(budgetDb()->HasTable("gz2026"));
    EXPECT_TRUE(QFile::exists(home.file(sheet)) || QFile::exists(sheet));
}

TEST_F(TemplateFailureLoopTest, DeletingATemplate)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const auto report = run([&] { return thrownOrDone([&] { DeleteTemplate(fixed.id, budgetDb()); }); });
    EXPECT_LOOP_CLEAN(report);
    // SQL cannot bind a table name as a parameter, so the name is put into the text with arg while
    // the id is bound.
    for (const char *table : {"ReportCol", "ReportForm", "ReportFiexedRow", "ReportHeadTail", "ReportRowCol",
                              "ReportHiddenField"})
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE ReportId=?").arg(table), {fixed.id}), 0)
            << table;
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportM WHERE Id=?", {fixed.id}), 0);
}

TEST_F(TemplateFailureLoopTest, CancellingAppliedTemplates)
{
    const FixedReport fixed = AddFixedReport(home.session());
    const FloatingReport floating = AddFloatingReport(home.session());
    for (int id : {fixed.id, floating.id}) {
        TCell5 cell;
        QString error;
        // Both templates are applied before the loop starts, so the forced failures hit only the
        // cancelling.
        ASSERT_TRUE(ApplyReport(id, cell, ReportSheetFileName(2026, TBudgetType::Budget, id),
                                home.session().BudgetDb, &error))
            << error.toStdString();
    }
    // Both templates go into one call: a failure while one of them is being cancelled must leave
    // the other applied as well.
    const QList<AppliedTemplate> applied{{fixed.id, "gz2026"}, {floating.id, "ry2026"}};
    const TSession &session = home.session();
    const auto report = run([&] {
        return thrownOrDone([&] {
            CancelAppliedTemplates(applied, session.BudgetDb, TBudgetType::Budget, session.Year,
                                   session.YearId);
        });
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportM WHERE IsApply=1"), 0);
    EXPECT_FALSE(budgetDb()->HasTable("gz2026"));
    EXPECT_FALSE(budgetDb()->HasTable("ry2026"));
}

TEST_F(TemplateFailureLoopTest, CopyingALayoutFromAnotherYear)
{
    home.createYear(2025);
    const FixedReport source = AddFixedReport(home.session());
    AddCellTerm(budgetDb(), source.id, source.formCross, 1, source.id, source.colAmount, -1, "sum", {});
    // The path has to be taken while 2025 is the year of the session, since the next createYear
    // moves the session on to 2026.
    const QString sourceFile = home.session().BudgetDbPath;
    home.createYear(2026);
    const int target = AddReport(home.session(), "mb", "目标", 0, 6, 7, 10, 16);
    // The target starts with a je column of its own, to which the referrer's formula points. The
    // copy replaces that column: the target must end with the 4 columns of the source, not 5, and
    // the referrer must point to the new je.
    const int oldColumn = AddColumn(budgetDb(), target, {"je", 4, 2, "旧金额"});
    const FixedReport referrer = AddFixedReport(home.session(), "yy");
    AddCellTerm(budgetDb(), referrer.id, referrer.formCross, 1, target, oldColumn, 4, "sum", {});

    const auto report = run(
        [&] { return thrownOrDone([&] { CopyTemplateStyle(budgetDb(), sourceFile, source.id, target); }); });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportCol WHERE ReportId=?", {target}), 4);
    EXPECT_EQ(count("SELECT QuateColId FROM FormCanculate WHERE CurReportId=? AND QuateReportId=?",
                    {referrer.id, target}),
              count("SELECT Id FROM ReportCol WHERE ReportId=? AND FName='je'", {target}));
}

TEST_F(TemplateFailureLoopTest, CreatingATemplateAndChangingItsPropertiesAndPage)
{
    ReportProperties p;
    p.Caption = "abc";
    p.RepType = 2;
    p.BudgetType = home.session().StoredBudgetType();
    int id = 0;
    // id is set only when CreateReport returns, so it names the template of a completed attempt;
    // the two loops further down work on that same template.
    EXPECT_LOOP_CLEAN(run([&] {
        return thrownOrDone(
            [&] { id = CreateReport(budgetDb(), p, 3, home.session().Year, home.session().YearId); });
    }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportRowCol WHERE ReportId=?", {id}), 26);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ReportHiddenField WHERE ReportId=?", {id}), 6);

    p.ShowStr = "新的标题";
    EXPECT_LOOP_CLEAN(run([&] { return thrownOrDone([&] { UpdateReportProperties(id, budgetDb(), p); }); }));
    EXPECT_EQ(ReadReportProperties(id, budgetDb())->ShowStr, "新的标题");

    EXPECT_LOOP_CLEAN(run([&] {
        // The last of the six values, 14, is read back below as BorderRight.
        return thrownOrDone([&] { WritePageSetup(id, budgetDb(), {8, 0, 11, 12, 13, 14}); });
    }));
    EXPECT_EQ(ReadPageSetup(id, budgetDb())->BorderRight, 14);
}
