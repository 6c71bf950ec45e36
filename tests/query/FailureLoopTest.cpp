// Saved queries and analyses written, replaced and removed with each of
// their statements made to fail in turn: the system database stays as it was
// and the caller learns why.

#include "tests/support/FailureLoop.h"
#include "query/AnalyseTables.h"
#include "query/SavedQuery.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
// Two result rows and two conditions, so one save should fill one SelCondition, two SelCon_rel and
// two SelCon_Con rows. Only the remark can vary, which keeps SearchName fixed so that a second
// save meets the first under the same name.
TSavedQuery QueryDefinition(const QString &remark = QStringLiteral("第一行"))
{
    TSavedQuery q;
    q.CurYear = 2026;
    q.SearchName = QStringLiteral("在京事业单位");
    q.Remark = remark;
    q.ReportId = 7;
    q.TableName = QStringLiteral("PayList2026");
    q.RepType = 1;
    q.BudgetType = 1;
    q.IfSpecifyResultCol = 1;
    q.TopNum = 20;
    q.Results = {{1, "UnitCode", QStringLiteral("单位编码"), -1, QStringLiteral("单位编码"), 1, 2, 1, 2},
                 {2, "Amount", QStringLiteral("3 金额"), -1, QStringLiteral("金额"), 0, 0, 1, 2}};
    q.Conditions = {{1, "IsAtBJ", kAtBJCaption, -1, "=", "True", "AND"},
                    {2, "UnitTypeCode", kUnitTypeCaption, -1, "=", "02", ""}};
    return q;
}

// Two value rows, the first with two conditions and the second with one: a complete write leaves 1
// + 2 + 3 rows in the three TotalAnalyse tables.
TAnalyseDefinition AnalyseDefinition(const QString &remark = QStringLiteral("对比"))
{
    TAnalyseDefinition d;
    d.CurYear = 2026;
    d.GatherName = QStringLiteral("两年对比");
    d.Remark = remark;
    d.GatherCol = QStringLiteral("CurYear");
    d.GatherColName = QStringLiteral("年度");
    d.ReferCol = QStringLiteral("BudgetType");
    d.ReferColName = QStringLiteral("预算/决算");
    TAnalyseValueRow row;
    row.GatherValue = QStringLiteral("2026");
    row.ReferValue = QStringLiteral("预算");
    row.YearId = 1;
    row.ReportId = QStringLiteral("7");
    row.TableName = QStringLiteral("gz2026");
    row.BudgetType = QStringLiteral("1");
    row.ColField = QStringLiteral("je");
    row.ColName = QStringLiteral("3 金额");
    row.RowNum = 4;
    row.Conditions = {{0, QStringLiteral("UnitCode"), QStringLiteral("单位编码"), 0, QStringLiteral("LIKE"),
                       QStringLiteral("001"), QStringLiteral("AND")},
                      {0, QStringLiteral("rs"), QStringLiteral("4 人数"), 5, QStringLiteral(">="),
                       QStringLiteral("2"), QString()}};
    TAnalyseValueRow second = row;
    second.ReferValue = QStringLiteral("决算");
    second.BudgetType = QStringLiteral("2");
    second.Conditions.resize(1);
    d.Rows = {row, second};
    return d;
}

class QueryFailureLoopTest : public ::testing::Test
{
protected:
    int Rows(const QString &table) { return sys->Count(QStringLiteral("select * from ") + table); }
    // Runs work under the failure loop. The success outcome is reached only when work returns
    // normally, so a refused statement has to show itself as an exception.
    failureloop::Report run(const std::function<void()> &work)
    {
        return failureloop::Run(home.path(), home.messages(), [&] {
            work();
            return failureloop::Outcome{true, QString()};
        });
    }
    TestHome home;
    // Taken from home, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const TConnection sys = home.session().SystemDb;
};
} // namespace

TEST_F(QueryFailureLoopTest, SavingAQueryAndSavingItAgainUnderItsName)
{
    // Set from inside the loop and used after it; it holds the id of the last save that returned.
    int id = 0;
    EXPECT_LOOP_CLEAN(run([&] { id = SaveQueryDefinition(sys, QueryDefinition()); }));
    EXPECT_EQ(Rows("SelCondition"), 1);
    EXPECT_EQ(Rows("SelCon_rel"), 2);
    EXPECT_EQ(Rows("SelCon_Con"), 2);

    TSavedQuery again = QueryDefinition(QStringLiteral("改过"));
    // With one condition left, a count of 1 below shows that the two old ones were replaced; added
    // to them it would be 3.
    again.Conditions.resize(1);
    EXPECT_LOOP_CLEAN(run([&] { EXPECT_EQ(SaveQueryDefinition(sys, again), id); }));
    EXPECT_EQ(LoadQueryDefinition(sys, id)->Remark, QStringLiteral("改过"));
    EXPECT_EQ(Rows("SelCon_Con"), 1);
}

TEST_F(QueryFailureLoopTest, DeletingAQuery)
{
    // Saved outside the loop, so that only the statements of the deletion are made to fail.
    const int id = SaveQueryDefinition(sys, QueryDefinition());
    EXPECT_LOOP_CLEAN(run([&] { DeleteQueryDefinition(sys, id); }));
    // Counts cannot be negative, so a sum of 0 means that the three tables are empty.
    EXPECT_EQ(Rows("SelCondition") + Rows("SelCon_rel") + Rows("SelCon_Con"), 0);
}

TEST_F(QueryFailureLoopTest, WritingRewritingAndDeletingAnAnalysis)
{
    int id = 0;
    EXPECT_LOOP_CLEAN(run([&] { id = InsertAnalyse(sys, AnalyseDefinition()); }));
    EXPECT_EQ(Rows("TotalAnalyse"), 1);
    EXPECT_EQ(Rows("TotalAnalyse_rel"), 2);
    EXPECT_EQ(Rows("TotalAnalyse_Con"), 3);

    TAnalyseDefinition changed = AnalyseDefinition(QStringLiteral("改过"));
    // Drops the second value row with its single condition: TotalAnalyse_rel goes from 2 to 1 and
    // TotalAnalyse_Con from 3 to 2.
    changed.Rows.resize(1);
    EXPECT_LOOP_CLEAN(run([&] { UpdateAnalyse(sys, id, changed); }));
    EXPECT_EQ(ReadAnalyse(sys, id)->Remark, QStringLiteral("改过"));
    EXPECT_EQ(Rows("TotalAnalyse_rel"), 1);
    EXPECT_EQ(Rows("TotalAnalyse_Con"), 2);

    EXPECT_LOOP_CLEAN(run([&] { DeleteAnalyse(sys, id); }));
    EXPECT_EQ(Rows("TotalAnalyse") + Rows("TotalAnalyse_rel") + Rows("TotalAnalyse_Con"), 0);
}
