// The statement-failure hook of the databases and the loop built on it:
// the hook fails exactly the statement it was asked for, whatever helper runs
// it, and the loop tells an all-or-nothing operation from one that leaves
// half its writes or fails in silence.
#include "core/FaultInjection.h"
#include "core/Database.h"
#include "platform/AppError.h"
#include "tests/support/FailureLoop.h"
#include "tests/support/TestHome.h"

#include <gtest/gtest.h>

namespace
{
int Rows(TConnection db, const QString &table)
{
    return db->Count(QStringLiteral("select * from ") + table);
}

void CreateTable(TConnection db)
{
    db->Exec("create table Probe (Id integer primary key, Name text)");
}

// Two inserts in one transaction, errors thrown to the caller.
failureloop::Outcome AllOrNothing(TConnection db)
{
    TTransaction transaction(db);
    db->Exec("insert into Probe (Name) values ('a')");
    db->Exec("insert into Probe (Name) values ('b')");
    transaction.Commit();
    return {true, QString()};
}

// What running sql on db fails with; empty when it does not fail.
QString Failure(TConnection db, const QString &sql)
{
    try {
        db->Exec(sql);
    } catch (const AppError &e) {
        return e.message();
    }
    return QString();
}
} // namespace

TEST(StatementFault, FailsTheChosenStatementOfEveryHelperAndCountsOnlyWhatItWasAskedFor)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    CreateTable(db);
    {
        const TStatementFault fault(2);
        EXPECT_EQ(Failure(db, "insert into Probe (Name) values ('1')"), QString());
        EXPECT_EQ(Failure(db, "insert into Probe (Name) values ('2')"), TStatementFault::ErrorText(2));
        EXPECT_TRUE(fault.Fired());
        EXPECT_EQ(fault.FailedSql(), "insert into Probe (Name) values ('2')");
        EXPECT_EQ(Failure(db, "insert into Probe (Name) values ('3')"), QString()) << "fails once only";
    }
    EXPECT_EQ(Rows(db, "Probe"), 2);

    // A query, a count and a value fail the same way; another connection's
    // statements are not counted when one connection is named.
    home.createYear(2026);
    {
        const TStatementFault fault(1, db);
        EXPECT_EQ(home.session().BudgetDb->Count("select * from ReportM"), 0);
        EXPECT_FALSE(fault.Fired());
        TAdoQuery query(db);
        EXPECT_THROW(query.Open("select * from Probe"), AppError);
        EXPECT_TRUE(fault.Fired());
    }
    // Only the kind of statement asked for: here the commit.
    {
        const TStatementFault fault(1, {}, "COMMIT");
        EXPECT_THROW(AllOrNothing(db), AppError);
        EXPECT_EQ(fault.FailedSql(), "COMMIT");
        EXPECT_FALSE(db->InTransaction());
    }
    EXPECT_EQ(Rows(db, "Probe"), 2) << "the failed commit rolled both inserts back";
}

TEST(FailureLoop, PassesAnOperationThatChangesNothingWhenAnyStatementFails)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    CreateTable(db);
    const failureloop::Report report =
        failureloop::Run(home.path(), home.messages(), [db] { return AllOrNothing(db); });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(report.statements, 4) << "BEGIN, two inserts, COMMIT";
    EXPECT_EQ(report.failuresTried, 4);
    EXPECT_EQ(Rows(db, "Probe"), 2);
}

TEST(FailureLoop, FindsHalfWrittenFilesSilentFailuresAndFailuresReportedAsSuccess)
{
    struct Case {
        const char *what;
        std::function<failureloop::Outcome(TConnection db)> operation;
        QString problem;
    } cases[] = {
        {"writes outside a transaction",
         [](TConnection db) {
             db->Exec("insert into Probe (Name) values ('a')");
             db->Exec("insert into Probe (Name) values ('b')");
             return failureloop::Outcome{true, QString()};
         },
         "statement 2 (insert into Probe (Name) values ('b')): files changed by the failed operation:\n"
         "  changed: System_Querrin.mdb:Probe"},
        {"a failure swallowed in silence",
         [](TConnection db) {
             TTransaction transaction(db);
             try {
                 db->Exec("insert into Probe (Name) values ('a')");
             } catch (const AppError &) {
             }
             transaction.Commit();
             return failureloop::Outcome{false, QString()};
         },
         "statement 2 (insert into Probe (Name) values ('a')): failed without telling the user"},
        {"a failure reported as success",
         [](TConnection db) {
             try {
                 db->Count("select * from Probe");
             } catch (const AppError &) {
                 return failureloop::Outcome{true, QString()};
             }
             return failureloop::Outcome{true, QString()};
         },
         "statement 1 (select * from Probe): failed, changed nothing, and was reported as done"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestHome home;
        const TConnection db = home.session().SystemDb;
        CreateTable(db);
        const failureloop::Report report =
            failureloop::Run(home.path(), home.messages(), [&c, db] { return c.operation(db); });
        EXPECT_TRUE(report.problems.contains(c.problem)) << report.problems.join("\n").toStdString();
    }
}
