// An import from an earlier year killed at any moment leaves the unit's rows
// and the duty list both as they were or both as the import wrote them (the
// rows live in the yearly file, the duties in the system file), and the
// other year's file is never touched.

#include "ImportFixture.h"

#include "core/ProgramFolder.h"
#include "entry/ImportEarlier.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <cstdio>

namespace
{
const char *kChildHome = "PM_IMPORT_KILL_HOME";

TNodeData ListNode(int reportId)
{
    QStringList values(18);
    values[kRepNodeId] = QString::number(reportId);
    values[kRepNodeRepType] = QStringLiteral("1");
    values[kRepNodeCaption] = QStringLiteral("rk");
    values[kRepNodeTableName] = QStringLiteral("rk2026");
    values[kRepNodeMoneyUnit] = QStringLiteral("0");
    values[kRepNodeStartRow] = QStringLiteral("3");
    values[kRepNodeCurYear] = QStringLiteral("2026");
    return TNodeData(values);
}

QStringList Query(const QString &file, const QString &sql)
{
    TDatabase check;
    if (!check.Open(file))
        return {"cannot open"};
    QStringList out;
    check.ForEachRow(sql, {}, [&](sqlite3_stmt *st) {
        out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    });
    return out;
}

// The child imports, then puts the old row back and drops the new duty, over
// and over, reporting each step; an import's report carries how long it took
// in microseconds, so that the parent can aim its kills at the next one.
TEST(EarlierImportKill, Child)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "run by ImportIsAllOrNothingWhenKilled";
    const QString home = qEnvironmentVariable(kChildHome);
    SetHomeFolder(home);
    // The child has no session: it opens the folder's databases as the
    // start-up and the login do.
    TDatabases databases;
    ASSERT_TRUE(databases.DataModuleCreate());
    ASSERT_TRUE(databases.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", databases.ADOConn_Yu));
    TDatabase &system = databases.ADOConn, &budget = databases.ADOConn_Yu;
    const QString unit = qEnvironmentVariable("PM_IMPORT_KILL_UNIT");
    TCell5 cell;
    TEntrySheet sheet(cell, 2026, qEnvironmentVariableIntValue("PM_IMPORT_KILL_YEAR"));
    sheet.FBudgetType = TBudgetType::Budget;
    sheet.FDb = budget;
    sheet.FSystemDb = system;
    sheet.SelectUnit({unit, "001001", "机关本级", "01", "True"});
    sheet.SelectReport(ListNode(qEnvironmentVariableIntValue("PM_IMPORT_KILL_REPORT")));
    sheet.LoadUnitData();
    const TImportContext context = ImportContext(sheet);
    for (int n = 1;; ++n) {
        QElapsedTimer took;
        took.start();
        const TEarlierImportPlan plan = PrepareEarlierImport(context);
        ASSERT_TRUE(plan.Refusal.isEmpty()) << plan.Refusal.toStdString();
        const qint64 prepared = took.nsecsElapsed() / 1000;
        RunEarlierImport(context, plan);
        std::printf("imported %d %lld %lld\n", n, took.nsecsElapsed() / 1000, prepared);
        std::fflush(stdout);
        TTransaction reset(budget);
        budget.Exec("DELETE FROM rk2026 WHERE UnitId=?", {unit.toInt()});
        budget.Exec("DELETE FROM Duty WHERE D_Name='新职务'");
        budget.Exec("INSERT INTO rk2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, "
                    "'001001', 0, 0, 1, '旧')",
                    {unit.toInt()});
        reset.Commit();
        std::printf("reset %d\n", n);
        std::fflush(stdout);
    }
}

TEST(EarlierImportKill, ImportIsAllOrNothingWhenKilled)
{
    if (killtest::InChild())
        GTEST_SKIP();
    ImportWorld world;
    world.createSourceYear();
    world.addSourceRows({
        {1, "张三", importfixture::IdNumber(1), "处长", 1000, 200, 1, "1980年01月05日", "处级"},
        {2, "李四", "123", "新职务", 800, 0, 0, "1981年01月01日", "处级"},
        {3, "王五", importfixture::IdNumber(3), "科长", 900, 0, 1, "1982年01月01日", "科级"},
    });
    world.addImportSettings();
    world.db->Exec("INSERT INTO rk2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm) VALUES (?, '001001', "
                   "0, 0, 1, '旧')",
                   {world.inside});
    const QByteArray sourceHash = importfixture::FileHash(world.sourceFile);
    const QString home = world.home.path();
    const QString budget = home + "2026Y_Querrin.mdb";
    const QString system = home + kSystemDbName;
    world.home.databases().CloseAll();

    killtest::Child child(QStringLiteral("EarlierImportKill.Child"),
                          {{kChildHome, home},
                           {"PM_IMPORT_KILL_YEAR", QString::number(world.home.session().YearId)},
                           {"PM_IMPORT_KILL_UNIT", QString::number(world.inside)},
                           {"PM_IMPORT_KILL_REPORT", QString::number(world.rkId)}});
    const int runs = killtest::Runs(30, 8);
    int inside = 0;
    killtest::Rounds(runs, [&](int round, QStringList &problems) {
        // Once import 2 has been reset, import 3 comes next: the kill falls
        // somewhere in it, as long as it runs as long as import 2 did.
        ASSERT_TRUE(child.Start("reset 2"));
        const QByteArray output = child.Output();
        const qsizetype at = output.indexOf("imported 2 ");
        const QList<QByteArray> times = output.mid(at + 11).split('\n').first().trimmed().split(' ');
        ASSERT_TRUE(at >= 0 && times.size() == 2) << output.toStdString();
        const qint64 micros = times[0].toLongLong();
        const qint64 prepared = times[1].toLongLong();
        ASSERT_TRUE(micros > prepared && prepared >= 0) << output.toStdString();
        // Reading the plan writes nothing: a kill there proves little, and on
        // a loaded machine it took most kills. Half fall in the writing
        // part of the import, half anywhere in it.
        const qint64 from = QRandomGenerator::global()->bounded(2) ? prepared : 0;
        child.KillAfter(from + QRandomGenerator::global()->bounded(quint32(micros - from)));
        // A transaction open after "reset n" is import n+1's; one after
        // "imported n" is the reset's.
        if (killtest::LeftJournal(budget) && child.Output().trimmed().split('\n').last().startsWith("reset"))
            ++inside;

        problems << killtest::IntegrityProblems(home, {"2026Y_Querrin.mdb", kSystemDbName});
        const QStringList rows = Query(
            budget, QStringLiteral("SELECT xm FROM rk2026 WHERE UnitId=%1 ORDER BY xh").arg(world.inside));
        const QStringList duty = Query(system, "SELECT count(*) FROM Duty WHERE D_Name='新职务'");
        if (rows == QStringList{"旧"})
            EXPECT_EQ(duty, QStringList{"0"}) << "round " << round << ": rows as before, duty list too";
        else if (rows == QStringList({"张三", "王五"}))
            EXPECT_EQ(duty, QStringList{"1"}) << "round " << round << ": the import whole, its duty too";
        else
            ADD_FAILURE() << "round " << round << ": half an import: " << rows.join(',').toStdString();
        EXPECT_EQ(importfixture::FileHash(world.sourceFile), sourceHash);
    });
    EXPECT_TRUE(killtest::FairShareInside(inside, runs));
}
} // namespace
