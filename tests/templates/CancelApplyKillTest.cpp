// Cancelling the applied templates killed at random points: the yearly file
// and the system file must come back whole, and the year either still fully
// applied (data tables, flags, import settings, saved queries, analyses) or
// fully cancelled, never part of each.
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "core/ProgramFolder.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "templates/TemplateStore.h"
#include "tests/support/KillChild.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace fixture;

namespace
{
constexpr int kYear = 2026;
constexpr int kTemplates = 12;
constexpr int kRowsPerTable = 40;
const char *const kChildHome = "PM_CANCEL_APPLY_CHILD_HOME";
const QString kBudgetFile = QStringLiteral("2026Y_Querrin.mdb");
const QString kFinalFile = QStringLiteral("2026J_Querrin.mdb");

QStringList databaseFiles()
{
    return {kSystemDbName, kBudgetFile, kFinalFile};
}

QString caption(int i)
{
    return QStringLiteral("t%1").arg(i);
}

QString tableName(int i)
{
    return caption(i) + QString::number(kYear);
}

// Saved queries, analyses and import settings of one budget type of the
// year, in the system database.
void addSystemRows(TConnection systemDb, int budgetType, int yearId)
{
    const auto sys = [&](const QString &sql, const QVariantList &params) {
        fixture::Exec(systemDb, sql, params);
    };
    for (int i = 0; i < 3; ++i)
        sys(QStringLiteral("INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                           "SourceDataType, SourceRepTab, SourceColName) VALUES (?, ?, 't1', 'je', 2025, 1, "
                           "'t1', 'je')"),
            {kYear, budgetType});
    for (int i = 0; i < 2; ++i) {
        sys(QStringLiteral("INSERT INTO SelCondition (CurYear, SearchName, TableName, RepType, BudgetType) "
                           "VALUES (?, '查询', 't12026', 0, ?)"),
            {kYear, budgetType});
        const int search = int(systemDb->LastInsertId());
        for (int seq = 1; seq <= 2; ++seq) {
            sys(QStringLiteral("INSERT INTO SelCon_rel (SearchId, SeqNum) VALUES (?, ?)"), {search, seq});
            sys(QStringLiteral("INSERT INTO SelCon_Con (SearchId, SeqNum) VALUES (?, ?)"), {search, seq});
        }
        sys(QStringLiteral("INSERT INTO TotalAnalyse (CurYear, GatherName) VALUES (?, '汇总')"), {kYear});
        const int analyse = int(systemDb->LastInsertId());
        sys(QStringLiteral("INSERT INTO TotalAnalyse_rel (AnalyseId, SeqNum, YearId, BudgetType, TableName) "
                           "VALUES (?, 1, ?, ?, 't12026')"),
            {analyse, yearId, QString::number(budgetType)});
        const int result = int(systemDb->LastInsertId());
        sys(QStringLiteral("INSERT INTO TotalAnalyse_Con (ResultId, AnalyseId, SeqNum) VALUES (?, ?, 1)"),
            {result, analyse});
    }
}

// What the files hold, as one line: per template its flags and its data
// rows ("-" when the table is gone), then the rows of each system table.
QString state(const QString &home)
{
    const killtest::RawDb budget(home + kBudgetFile);
    QStringList parts;
    for (int i = 1; i <= kTemplates; ++i) {
        const QString flags = budget.text(
            QStringLiteral("SELECT IsApply || IsPack FROM ReportM WHERE Caption='%1'").arg(caption(i)));
        const bool exists =
            budget.text(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type='table' "
                                       "AND name='%1'")
                            .arg(tableName(i))) == QLatin1String("1");
        const QString rows =
            exists ? budget.text(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(tableName(i)))
                   : QStringLiteral("-");
        parts << caption(i) + QLatin1Char(':') + flags + QLatin1Char('/') + rows;
    }
    const killtest::RawDb system(home + kSystemDbName);
    for (const char *table : {"ImportSet", "SelCondition", "SelCon_rel", "SelCon_Con", "TotalAnalyse",
                              "TotalAnalyse_rel", "TotalAnalyse_Con"})
        parts << QLatin1String(table) + QLatin1Char('=') +
                     system.text(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
    return parts.join(QLatin1Char(' '));
}

QStringList integrityProblems(const QString &home)
{
    return killtest::IntegrityProblems(home, databaseFiles());
}
} // namespace

// The child: cancels every applied budget template of the year, as the
// designer's button does. Runs only when started by the test below.
TEST(CancelApplyKillChild, CancelsUntilKilled)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by CancelApplyKill only";
    SetHomeFolder(qEnvironmentVariable(kChildHome));
    // The databases a budget login of the year works on.
    TDatabases databases;
    TSession session;
    session.UseDatabases(databases);
    ASSERT_TRUE(databases.DataModuleCreate());
    ASSERT_TRUE(OpenYearDatabases(databases, kYear));
    const int yearId =
        session.SystemDb->Value(QStringLiteral("SELECT Id FROM Years WHERE CurYear=?"), {kYear}).toInt();
    QList<AppliedTemplate> applied;
    for (int i = 1; i <= kTemplates; ++i)
        applied.append(
            {session.BudgetDb->Value(QStringLiteral("SELECT Id FROM ReportM WHERE Caption=?"), {caption(i)})
                 .toInt(),
             tableName(i)});
    killtest::TimeWork(
        [&] { CancelAppliedTemplates(applied, session.BudgetDb, TBudgetType::Budget, kYear, yearId); });
    databases.CloseAll();
}

TEST(CancelApplyKill, ACancelKilledAnywhereLeavesTheYearAppliedOrCancelled)
{
    QTemporaryDir pristineDir;
    const QString pristine = pristineDir.path() + QLatin1Char('/');
    TestHome world;
    const QString home = world.path();
    const int yearId = world.createYear(kYear);
    const TConnection budget = world.session().BudgetDb;
    for (int i = 1; i <= kTemplates; ++i) {
        const int id = AddReport(world.session(), caption(i), QStringLiteral("表%1").arg(i), 0, 4, 7, 10, 5);
        fixture::Exec(budget, QStringLiteral("UPDATE ReportM SET IsApply=1, IsPack=1 WHERE Id=?"), {id});
        fixture::Exec(budget,
                      QStringLiteral("CREATE TABLE \"%1\" (UnitCode VARCHAR(20), xm VARCHAR(20), je REAL)")
                          .arg(tableName(i)),
                      {});
        for (int r = 0; r < kRowsPerTable; ++r)
            fixture::Exec(budget,
                          QStringLiteral("INSERT INTO \"%1\" (UnitCode, xm, je) VALUES ('001', ?, ?)")
                              .arg(tableName(i)),
                          {QStringLiteral("行%1").arg(r), r * 10.5});
    }
    // The final accounts' settings of the same year are not the budget's to drop.
    addSystemRows(world.session().SystemDb, 1, yearId);
    addSystemRows(world.session().SystemDb, 2, yearId);
    world.databases().CloseAll();
    for (const QString &name : databaseFiles())
        ASSERT_TRUE(QFile::copy(home + name, pristine + name));
    const QString applied = state(home);
    ASSERT_FALSE(applied.contains(QLatin1String("<failed"))) << applied.toStdString();

    // Left to finish, the child cancels everything: the state the kills are
    // compared with, and how long the work takes.
    killtest::Child child(QStringLiteral("CancelApplyKillChild.CancelsUntilKilled"),
                          {{QString::fromLatin1(kChildHome), home}});
    ASSERT_TRUE(child.RunToEnd(60000));
    const qint64 micros = child.Micros();
    ASSERT_TRUE(integrityProblems(home).isEmpty());
    const QString cancelled = state(home);
    ASSERT_NE(cancelled, applied);
    ASSERT_TRUE(cancelled.contains(QStringLiteral("t1:00/-"))) << cancelled.toStdString();
    ASSERT_TRUE(cancelled.contains(QStringLiteral("ImportSet=3 "))) << cancelled.toStdString();

    int keptApplied = 0;
    QRandomGenerator random(20261217);
    killtest::Rounds(killtest::Runs(30, 10), [&](int, QStringList &problems) {
        ASSERT_TRUE(killtest::PutBack(pristine, home, databaseFiles()));
        ASSERT_TRUE(child.Start());
        // Kill anywhere from before the work starts to a little after it ends.
        child.KillAfter(random.bounded(quint32(micros * 3 / 2 + 1)));
        problems << integrityProblems(home);
        const QString now = state(home);
        if (now == applied)
            ++keptApplied;
        else if (now != cancelled)
            problems << QStringLiteral("mixed: ") + now;
        if (child.FailedByItself())
            problems << child.Report();
    });
    RecordProperty("kept_applied", keptApplied);
    RecordProperty("cancel_micros", int(micros));
}
