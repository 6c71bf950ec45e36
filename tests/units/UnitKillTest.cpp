// A unit delete killed at random points: the system file and both yearly
// files must come back whole, with every unit and its report rows either all
// there or all gone.
#include "tests/units/UnitFixture.h"

#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"
#include "units/UnitRegistry.h"
#include "units/UnitStore.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace units;

namespace
{
constexpr int kLeaves = 40;
constexpr int kRowsPerFile = 2;
const char *const kChildHome = "PM_KILL_CHILD_HOME";

QStringList databaseFiles()
{
    return {kSystemDbName, BudgetDbFileName(2026), FinalDbFileName(2026)};
}

QString leafCode(int i)
{
    return QStringLiteral("001%1").arg(i, 3, 10, QLatin1Char('0'));
}

// What a killed run left: every file whole; each leaf with all of its rows in
// both yearly files, or gone with all of them; the department's leaf flag
// following its sub-units. Returns the number of leaves deleted.
int checkAfterKill(const QString &home, QStringList &problems)
{
    problems << killtest::IntegrityProblems(home, databaseFiles());
    const killtest::RawDb system(home + kSystemDbName);
    const killtest::RawDb budget(home + BudgetDbFileName(2026));
    const killtest::RawDb final(home + FinalDbFileName(2026));
    int deleted = 0;
    for (int i = 1; i <= kLeaves; ++i) {
        const QString code = leafCode(i);
        const bool unit =
            system.text(QStringLiteral("select count(*) from Unit where UnitCode=? and CurYear=2026"),
                        {code}) == QLatin1String("1");
        const QString inBudget =
            budget.text(QStringLiteral("select count(*) from gd2026 where UnitCode=?"), {code});
        const QString inFinal =
            final.text(QStringLiteral("select count(*) from fd2026 where UnitCode=?"), {code});
        const QString expected = unit ? QString::number(kRowsPerFile) : QStringLiteral("0");
        if (inBudget != expected || inFinal != expected)
            problems << QStringLiteral("%1: unit %2, budget rows %3, final rows %4")
                            .arg(code, unit ? QStringLiteral("kept") : QStringLiteral("gone"), inBudget,
                                 inFinal);
        deleted += unit ? 0 : 1;
    }
    const QString isLeaf = system.text(QStringLiteral("select IsLeaf from Unit where UnitCode='001'"));
    if ((isLeaf == QLatin1String("1")) != (deleted == kLeaves))
        problems << QStringLiteral("001: IsLeaf %1 with %2 of %3 sub-units deleted")
                        .arg(isLeaf)
                        .arg(deleted)
                        .arg(kLeaves);
    return deleted;
}
} // namespace

// The child: deletes the leaves one after the other through the registry's
// logic until it is killed. Runs only when started by the test below.
TEST(UnitKillChild, DeletesLeavesUntilKilled)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by UnitKill only";
    SetHomeFolder(qEnvironmentVariable(kChildHome));
    TDatabases databases;
    TSession session;
    session.UseDatabases(databases);
    ASSERT_TRUE(databases.DataModuleCreate());
    ASSERT_TRUE(OpenYearDatabases(databases, 2026));
    session.Year = 2026;
    session.YearId = session.SystemDb->Value("select ID from Years where CurYear=?", {2026}).toInt();
    session.BudgetDbPath = "2026Y_Querrin.mdb";
    session.FinalDbPath = "2026J_Querrin.mdb";
    session.CodeLevels = ReadCodeRule(session.SystemDb);
    killtest::SayReady();
    for (int i = 1; i <= kLeaves; ++i) {
        const std::optional<UnitRecord> unit = ReadUnitByCode(session.SystemDb, leafCode(i), 2026);
        ASSERT_TRUE(unit.has_value());
        UnitNode node;
        node.id = unit->id;
        node.curYear = 2026;
        node.unitCode = unit->unitCode;
        node.parenCode = unit->parenCode;
        node.idClass = unit->idClass;
        const DeletePlan plan = PlanDelete(session, node);
        ASSERT_FALSE(plan.refusal.has_value()) << plan.refusal->message.toStdString();
        const UnitOutcome outcome = CarryOutDelete(session, plan);
        ASSERT_TRUE(outcome.done) << outcome.message.toStdString();
    }
    session.Databases->CloseAll();
}

TEST(UnitKill, ADeleteKilledAnywhereKeepsUnitsAndReportRowsTogether)
{
    QTemporaryDir pristineDir;
    const QString pristine = pristineDir.path() + QLatin1Char('/');
    QString home;
    {
        UnitWorld world;
        home = world.home.path();
        QList<QPair<QString, QString>> units{{"001", "财政部"}};
        for (int i = 1; i <= kLeaves; ++i)
            units.append({leafCode(i), QStringLiteral("司局%1").arg(i)});
        world.seedUnits(units);
        world.addReport(TBudgetType::Budget, "gd2026", 0, {{"xm", 2}, {"je", 4}});
        world.addReport(TBudgetType::FinalAccounts, "fd2026", 0, {{"xm", 2}, {"je", 4}});
        // Rows of zeros: the units hold no data, so they may be deleted.
        for (int i = 1; i <= kLeaves; ++i)
            for (int r = 0; r < kRowsPerFile; ++r) {
                world.addRow(world.budgetDb(), "gd2026", leafCode(i), {{"xm", "合计"}, {"je", 0}});
                world.addRow(world.finalDb(), "fd2026", leafCode(i), {{"xm", "小计"}, {"je", 0}});
            }
        world.home.databases().CloseAll();
        for (const QString &name : databaseFiles())
            ASSERT_TRUE(QFile::copy(home + name, pristine + name));
        // The folder stays: the child and the checks work in it after the
        // world has closed its connections.
        QDir().mkpath(pristine + QStringLiteral("home"));
        home = pristine + QStringLiteral("home/");
        for (const QString &name : QDir(world.home.path()).entryList(QDir::Files))
            QFile::copy(world.home.path() + name, home + name);
    }

    killtest::Child child(QStringLiteral("UnitKillChild.DeletesLeavesUntilKilled"),
                          {{QString::fromLatin1(kChildHome), home}});
    const int runs = killtest::Runs(200, 40);
    int killedMidway = 0;
    QRandomGenerator random(20261217);
    killtest::Rounds(runs, [&](int, QStringList &problems) {
        ASSERT_TRUE(killtest::PutBack(pristine, home, databaseFiles()));
        ASSERT_TRUE(child.Start());
        // One delete takes a few tens of milliseconds (three files synced):
        // kill anywhere in the first few.
        child.KillAfter(random.bounded(60000));
        const int deleted = checkAfterKill(home, problems);
        if (child.FailedByItself())
            problems << child.Report();
        if (child.WasKilled() && deleted < kLeaves)
            ++killedMidway;
    });
    // The kills must land inside the work, or the test proves little.
    EXPECT_GT(killedMidway, runs / 2);
    RecordProperty("killed_midway", killedMidway);
}
