/*
 * Runs one program as two sides that share only a folder of databases. The parent seeds the
 * folder, starts the child and kills it after a random delay; the child does nothing but move one
 * subtree to and fro. The parent then reopens the three databases and derives from the unit table
 * where the report rows have to be, since it can't know how many moves were finished. Unit ids
 * stay the same through a move while codes change, which is why the row counts are kept by id.
 */
#include "tests/units/DataReportFixture.h"
#include "tests/units/UnitFixture.h"

#include "core/Database.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"
#include "units/UnitMaintenance.h"

#include <QFile>
#include <QMap>

#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>

// Force modify is killed at random points in a child process; afterwards
// every file must pass its integrity check and the unit tree with its report
// rows must be whole, either before or after a move: every report row on an
// existing leaf whose code it carries, no row lost.

namespace
{

const char *kKillHomeVariable = "PM_KILL_HOME";

// Indexes of both yearly files: a move of most rows builds them anew.
QStringList YearIndexDefinitions(const UnitWorld &world)
{
    // SQLite's automatic indexes have no sql text and are left out. Ordering by name within each
    // file makes lists taken at different times comparable.
    QStringList out;
    for (const TConnection db : {world.budgetDb(), world.finalDb()})
        db->ForEachRow(
            "select name, sql from main.sqlite_master where type='index' and sql is not null order by name",
            {}, [&](sqlite3_stmt *st) {
                out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + ": " +
                           QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)));
            });
    return out;
}

// Per report row group: "unit id: code carried by the rows x row count".
QStringList RowPlaces(TConnection db, const QString &table)
{
    // Grouping by code as well as by unit splits a unit whose rows carry two codes into two lines,
    // which then can't match the single line expected for it.
    QStringList out;
    db->ForEachRow(
        QString("select UnitId, UnitCode, count(*) from main.%1 group by UnitId, UnitCode order by UnitId")
            .arg(table),
        {}, [&](sqlite3_stmt *st) {
            out << QString("%1: %2 x %3")
                       .arg(sqlite3_column_int(st, 0))
                       .arg(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))))
                       .arg(sqlite3_column_int(st, 2));
        });
    return out;
}

// Where every row ought to be: on its leaf, under the leaf's code now.
QStringList ExpectedPlaces(TConnection systemDb, int year, const QMap<int, int> &rowsByUnit)
{
    // QMap runs through its keys in ascending order, the same order as the query in RowPlaces, so
    // the two lists can be compared directly.
    QStringList out;
    for (auto it = rowsByUnit.begin(); it != rowsByUnit.end(); ++it) {
        const QString code =
            systemDb
                ->Value("select UnitCode from Unit where ID=? and CurYear=? and IsLeaf=1", {it.key(), year})
                .toString();
        // A unit that is gone or no longer a leaf gets a text that no code equals, so the
        // comparison fails visibly.
        out << QString("%1: %2 x %3").arg(it.key()).arg(code.isEmpty() ? "<no leaf>" : code).arg(it.value());
    }
    return out;
}

} // namespace

// The child: moves 机关 between the two departments until it is killed.
TEST(MaintenanceKillChild, Worker)
{
    // The loop below has no end, so an ordinary test run must not enter it.
    if (!killtest::InChild())
        GTEST_SKIP() << "run by MaintenanceKill only";
    const QString home = qEnvironmentVariable(kKillHomeVariable);
    SetHomeFolder(home);
    TDatabases databases;
    TSession session;
    session.UseDatabases(databases);
    ASSERT_TRUE(session.Databases->ConnectDatabase(home + "System_Querrin.mdb", "admin", *session.SystemDb));
    ASSERT_TRUE(OpenYearDatabases(databases, 2026));
    session.User.Identity = "USER";
    session.Year = 2026;
    session.YearId = qEnvironmentVariableIntValue("PM_KILL_YEARID");
    session.BudgetDbPath = "2026Y_Querrin.mdb";
    session.FinalDbPath = "2026J_Querrin.mdb";
    // Read from the system database, so it has to come after the connection is made.
    session.CodeLevels = ReadCodeRule(session.SystemDb);
    killtest::SayReady();
    for (;;) {
        // Asked anew on each turn, because the child before this one may have been killed with the
        // unit in either department. 001001 and 002001 are the two places it can have.
        const bool atHome =
            session.SystemDb->Count("select ID from Unit where CurYear=? and UnitCode='001001'",
                                    QVariantList{session.Year}) > 0;
        const units::ForceModifyUnit unit =
            units::ReadForceModifyUnit(session.SystemDb, atHome ? "001001" : "002001", session.Year);
        units::ForceModifyEntry entry;
        entry.deptCode = atHome ? "002" : "001";
        entry.unitCode = "001";
        entry.name = unit.oldName;
        units::CarryOutForceModify(session, session.CodeLevels, unit, entry);
    }
}

TEST(MaintenanceKill, ForceModifyKilledAnywhereLeavesWholeFiles)
{
    UnitWorld world;
    world.seedSampleTree();
    const QString budgetTable = "YsList2026", finalTable = "JsList2026";
    world.addReport(TBudgetType::Budget, budgetTable, 1, {{"je", 4}});
    world.addReport(TBudgetType::FinalAccounts, finalTable, 1, {{"je", 4}});
    // Enough rows that a move takes a while.
    QMap<int, int> rowsByUnit;
    for (const TBudgetType type : {TBudgetType::Budget, TBudgetType::FinalAccounts}) {
        TDatabase &db = *world.yearDb(type);
        const QString table = type == TBudgetType::Budget ? budgetTable : finalTable;
        // One transaction for the 9000 rows of a file saves a commit per insert.
        db.Exec("begin");
        // A move carries the rows of the first two leaves, 6000 of 9000; those of 001002 must stay
        // as they are.
        for (const QString code : {"001001001", "001001002", "001002"}) {
            const int unit = world.unitId(code);
            rowsByUnit[unit] = 3000;
            for (int i = 0; i < 3000; ++i)
                db.Exec(QString("insert into %1(UnitCode, UnitId, je) values(?, ?, ?)").arg(table),
                        {code, unit, i});
        }
        db.Exec("commit");
    }
    const QStringList indexes = YearIndexDefinitions(world);
    TDatabases &databases = world.home.databases();
    const QString home = world.home.path();
    const int yearId = world.session().YearId;

    killtest::Child child("MaintenanceKillChild.Worker",
                          {{kKillHomeVariable, home}, {"PM_KILL_YEARID", QString::number(yearId)}});
    // The fixed seed repeats the same series of delays, though where a kill lands still depends on
    // the machine's speed.
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> delay(0, 400);
    int killedMidWay = 0;
    const int runs = killtest::Runs(30, 10);
    killtest::Rounds(runs, [&](int, QStringList &problems) {
        // The parent lets go of its connections before the child starts to write to the same
        // files.
        databases.CloseAll();
        ASSERT_TRUE(child.Start());
        child.KillAfter(delay(random) * 1000);
        // Must be looked at before the files are opened again: SQLite rolls back a journal left by
        // a killed writer when the database is next read, and the trace would be gone.
        if (killtest::LeftJournal(home + "System_Querrin.mdb"))
            ++killedMidWay;

        ASSERT_TRUE(databases.ConnectDatabase(home + "System_Querrin.mdb", "admin", *world.systemDb()));
        ASSERT_TRUE(databases.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", *world.budgetDb()));
        ASSERT_TRUE(databases.ConnectDatabase(home + "2026J_Querrin.mdb", "admin", *world.finalDb()));
        problems << killtest::IntegrityProblems(
            home, {"System_Querrin.mdb", "2026Y_Querrin.mdb", "2026J_Querrin.mdb"});
        EXPECT_EQ(world.unitCount(), 6);
        // Worked out in each round from the system database, and both yearly files are held
        // against it. A move that reached only some of the three files therefore shows up here.
        const QStringList expected = ExpectedPlaces(world.systemDb(), world.session().Year, rowsByUnit);
        EXPECT_EQ(RowPlaces(world.budgetDb(), budgetTable), expected);
        EXPECT_EQ(RowPlaces(world.finalDb(), finalTable), expected);
        EXPECT_UNIT_INVARIANTS(world);
        EXPECT_EQ(YearIndexDefinitions(world), indexes);
    });
    // Rounds whose kills fell between two moves would prove little, so enough of them must have
    // left a journal.
    EXPECT_TRUE(killtest::FairShareInside(killedMidWay, runs));
}
