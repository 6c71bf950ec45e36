#include "tests/units/DataReportFixture.h"
#include "tests/units/UnitFixture.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Public.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"
#include "units/UnitMaintenance.h"

#include <QFile>

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>

// Force modify is killed at random points in a child process; afterwards
// every file must pass its integrity check and the unit tree with its report
// rows must be whole, either before or after a move.

namespace
{

const char *kHomeVariable = "PM_KILL_HOME";

// Indexes of both yearly files: a move of most rows builds them anew.
QStringList IndexDefinitions()
{
    QStringList out;
    for (int conn : {kBudgetConn, kFinalConn})
        AppSvr.Connection(conn)->ForEachRow(
            "select name, sql from main.sqlite_master where type='index' and sql is not null order by name",
            {}, [&](sqlite3_stmt *st) {
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + ": " +
                           QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
            });
    return out;
}

} // namespace

// The child: moves 机关 between the two departments until it is killed.
TEST(MaintenanceKillChild, Worker)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "run by MaintenanceKill only";
    const QString home = qEnvironmentVariable(kHomeVariable);
    SetHomeFolder(home);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + "System_Querrin.mdb", "admin", AppSvr.ADOConn));
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", AppSvr.ADOConn_Yu));
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + "2026J_Querrin.mdb", "admin", AppSvr.ADOConn_Jue));
    gCurYear = 2026;
    gYearId = qEnvironmentVariableIntValue("PM_KILL_YEARID");
    gBudgetDbPath = "2026Y_Querrin.mdb";
    gFinalDbPath = "2026J_Querrin.mdb";
    gUserIdentity = "USER";
    LoadCodeLevels();
    killtest::SayReady();
    for (;;) {
        const bool atHome = AppSvr.OpenCount("select ID from Unit where CurYear=? and UnitCode='001001'",
                                             QVariantList{gCurYear}, kSysConn) > 0;
        const units::ForceModifyUnit unit = units::ReadForceModifyUnit(atHome ? "001001" : "002001");
        units::ForceModifyEntry entry;
        entry.deptCode = atHome ? "002" : "001";
        entry.unitCode = "001";
        entry.name = unit.oldName;
        units::CarryOutForceModify(gCodeLevels, unit, entry);
    }
}

TEST(MaintenanceKill, ForceModifyKilledAnywhereLeavesWholeFiles)
{
    UnitWorld world;
    world.seedSampleTree();
    const QString budgetTable = "YsList2026", finalTable = "JsList2026";
    world.addReport(kBudgetConn, budgetTable, 1, {{"je", 4}});
    world.addReport(kFinalConn, finalTable, 1, {{"je", 4}});
    // Enough rows that a move takes a while.
    for (int conn : {kBudgetConn, kFinalConn}) {
        TAdoConnection &db = *AppSvr.Connection(conn);
        const QString table = conn == kBudgetConn ? budgetTable : finalTable;
        db.Execute("begin");
        for (const QString code : {"001001001", "001001002", "001002"})
            for (int i = 0; i < 3000; ++i)
                db.Execute(QString("insert into %1(UnitCode, je) values(?, ?)").arg(table), {code, i});
        db.Execute("commit");
    }
    const int totalRows = 2 * 3 * 3000;
    const QStringList indexes = IndexDefinitions();
    const QString home = world.home.path();
    const int yearId = gYearId;

    killtest::Child child("MaintenanceKillChild.Worker",
                          {{kHomeVariable, home}, {"PM_KILL_YEARID", QString::number(yearId)}});
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay(0, 400);
    int killedMidWay = 0;
    const int runs = killtest::Runs(8, 8);
    killtest::Rounds(runs, [&](int, QStringList &problems) {
        AppSvr.CloseAll();
        ASSERT_TRUE(child.Start());
        child.KillAfter(delay(random) * 1000);
        if (QFile::exists(home + "System_Querrin.mdb-journal"))
            ++killedMidWay;

        ASSERT_TRUE(AppSvr.ConnectDatabase(home + "System_Querrin.mdb", "admin", AppSvr.ADOConn));
        ASSERT_TRUE(AppSvr.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", AppSvr.ADOConn_Yu));
        ASSERT_TRUE(AppSvr.ConnectDatabase(home + "2026J_Querrin.mdb", "admin", AppSvr.ADOConn_Jue));
        problems << killtest::IntegrityProblems(
            home, {"System_Querrin.mdb", "2026Y_Querrin.mdb", "2026J_Querrin.mdb"});
        EXPECT_EQ(world.unitCount(), 6);
        EXPECT_EQ(world.rowCount(kBudgetConn, budgetTable) + world.rowCount(kFinalConn, finalTable),
                  totalRows);
        EXPECT_UNIT_INVARIANTS(world);
        EXPECT_EQ(IndexDefinitions(), indexes);
    });
    // Not a check of the work, a check that the kills landed inside it.
    std::printf("kills inside a transaction: %d of %d\n", killedMidWay, runs);
}
