// The statement-failure hook of the data module and the loop built on it:
// the hook fails exactly the statement it was asked for, whatever helper runs
// it, and the loop tells an all-or-nothing operation from one that leaves
// half its writes or fails in silence.
#include "core/FaultInjection.h"
#include "core/AppSvr.h"
#include "platform/AppError.h"
#include "tests/support/FailureLoop.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
int Rows(const QString &table)
{
    return AppSvr.OpenCount(QStringLiteral("select * from ") + table, {}, kSysConn);
}

void CreateTable()
{
    AppSvr.Connection(kSysConn)->Execute("create table Probe (Id integer primary key, Name text)");
}

// Two inserts in one transaction, errors thrown to the caller.
failureloop::Outcome AllOrNothing()
{
    TTransaction transaction(kSysConn);
    AppSvr.Exec("insert into Probe (Name) values ('a')", {}, kSysConn);
    AppSvr.Exec("insert into Probe (Name) values ('b')", {}, kSysConn);
    transaction.Commit();
    return {true, QString()};
}
} // namespace

TEST(StatementFault, FailsTheChosenStatementOfEveryHelperAndCountsOnlyWhatItWasAskedFor)
{
    TestHome home;
    CreateTable();
    {
        const TStatementFault fault(2);
        EXPECT_TRUE(AppSvr.ExecSQL("insert into Probe (Name) values ('1')", kSysConn));
        EXPECT_FALSE(AppSvr.ExecSQL("insert into Probe (Name) values ('2')", kSysConn));
        EXPECT_EQ(AppSvr.LastError(kSysConn), TStatementFault::ErrorText(2));
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(fault.FailedSql(), "insert into Probe (Name) values ('2')");
        EXPECT_TRUE(AppSvr.ExecSQL("insert into Probe (Name) values ('3')", kSysConn)) << "fails once only";
    }
    EXPECT_EQ(Rows("Probe"), 2);

    // A query, a count and a value fail the same way; another connection's
    // statements are not counted when one connection is named.
    home.createYear(2026);
    {
        const TStatementFault fault(1, kSysConn);
        EXPECT_EQ(AppSvr.OpenCount("select * from ReportM", {}, kBudgetConn), 0);
        EXPECT_FALSE(fault.Fired());
        TAdoQuery query(kSysConn);
        EXPECT_THROW(query.Open("select * from Probe"), AppError);
        EXPECT_TRUE(fault.Fired());
    }
    // Only the kind of statement asked for: here the commit.
    {
        const TStatementFault fault(1, -1, "COMMIT");
        EXPECT_THROW(AllOrNothing(), AppError);
        EXPECT_EQ(fault.FailedSql(), "COMMIT");
        EXPECT_FALSE(AppSvr.InTransaction(kSysConn));
    }
    EXPECT_EQ(Rows("Probe"), 2) << "the failed commit rolled both inserts back";
}

TEST(FailureLoop, PassesAnOperationThatChangesNothingWhenAnyStatementFails)
{
    TestHome home;
    CreateTable();
    const failureloop::Report report = failureloop::Run(home.path(), home.messages(), AllOrNothing);
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(report.statements, 4) << "BEGIN, two inserts, COMMIT";
    EXPECT_EQ(report.failuresTried, 4);
    EXPECT_EQ(Rows("Probe"), 2);
}

TEST(FailureLoop, FindsHalfWrittenFilesSilentFailuresAndFailuresReportedAsSuccess)
{
    struct Case {
        const char *what;
        std::function<failureloop::Outcome()> operation;
        QString problem;
    } cases[] = {
        {"writes outside a transaction",
         [] {
             AppSvr.Exec("insert into Probe (Name) values ('a')", {}, kSysConn);
             AppSvr.Exec("insert into Probe (Name) values ('b')", {}, kSysConn);
             return failureloop::Outcome{true, QString()};
         },
         "statement 2 (insert into Probe (Name) values ('b')): files changed by the failed operation:\n"
         "  changed: System_Querrin.mdb:Probe"},
        {"a failure swallowed in silence",
         [] {
             TTransaction transaction(kSysConn);
             AppSvr.ExecSQL("insert into Probe (Name) values ('a')", {}, kSysConn);
             transaction.Commit();
             return failureloop::Outcome{false, QString()};
         },
         "statement 2 (insert into Probe (Name) values ('a')): failed without telling the user"},
        {"a failure reported as success",
         [] {
             if (AppSvr.OpenCount("select * from Probe", {}, kSysConn) < 0)
                 return failureloop::Outcome{true, QString()};
             return failureloop::Outcome{true, QString()};
         },
         "statement 1 (select * from Probe): failed, changed nothing, and was reported as done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHome home;
        CreateTable();
        const failureloop::Report report = failureloop::Run(home.path(), home.messages(), c.operation);
        EXPECT_TRUE(report.problems.contains(c.problem)) << report.problems.join("\n").toStdString();
    }
}
