// A save killed at any moment leaves the unit's rows either as they were or
// as the save wrote them: never a half-deleted fixed report, never a list
// whose rows carry two saves' values; and the file stays sound.

#include "EntryFixture.h"

#include "core/ProgramFolder.h"
#include "entry/SaveData.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace
{
const char *kChildHome = "PM_ENTRY_KILL_HOME";
constexpr int kListRows = 20;

TNodeData ReportNode(int reportId, bool list)
{
    QStringList values(18);
    values[kRepNodeId] = QString::number(reportId);
    values[kRepNodeRepType] = list ? QStringLiteral("1") : QStringLiteral("0");
    values[kRepNodeCaption] = list ? QStringLiteral("ry") : QStringLiteral("gz");
    values[kRepNodeTableName] = list ? QStringLiteral("ry2026") : QStringLiteral("gz2026");
    values[kRepNodeMoneyUnit] = QStringLiteral("0");
    values[kRepNodeStartRow] = list ? QStringLiteral("3") : QStringLiteral("4");
    values[kRepNodeTotalType] = list ? QStringLiteral("1") : QString();
    values[kRepNodeTotalShowCol] = list ? QStringLiteral("2") : QString();
    values[kRepNodeCurYear] = QStringLiteral("2026");
    return TNodeData(values);
}

// The child: saves the unit's report over and over and reports every
// commit. Fixed report: save n writes n into both amount rows and 2n into
// the total. List: save n writes n into the base pay and the allowance of
// every row.
TEST(EntrySaveKill, Child)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "run by the kill tests below";
    const QString home = qEnvironmentVariable(kChildHome);
    SetHomeFolder(home);
    // The child has no session: it opens the folder's databases as the
    // start-up and the login do.
    TDatabases databases;
    ASSERT_TRUE(databases.DataModuleCreate());
    ASSERT_TRUE(databases.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", databases.ADOConn_Yu));
    TDatabase &system = databases.ADOConn, &budget = databases.ADOConn_Yu;
    const bool list = qEnvironmentVariable("PM_ENTRY_KILL_KIND") == "list";
    TCell5 cell;
    TEntrySheet sheet(cell, 2026, qEnvironmentVariableIntValue("PM_ENTRY_KILL_YEAR"));
    sheet.FBudgetType = TBudgetType::Budget;
    sheet.FDb = budget;
    sheet.FSystemDb = system;
    sheet.SelectUnit({qEnvironmentVariable("PM_ENTRY_KILL_UNIT"), "001001", "机关本级", "01", "True"});
    sheet.SelectReport(ReportNode(qEnvironmentVariableIntValue("PM_ENTRY_KILL_REPORT"), list));
    sheet.FSheets.resize(1);
    sheet.LoadUnitData();
    for (int n = 1;; ++n) {
        QElapsedTimer save;
        save.start();
        if (list) {
            ASSERT_EQ(sheet.FRowCount, kListRows);
            sheet.FEditState = kEditingRows;
            sheet.FEditFirst = sheet.FStartRow;
            sheet.FEditLast = sheet.FStartRow + sheet.FRowCount - 1;
            for (int r = sheet.FEditFirst; r <= sheet.FEditLast; ++r) {
                cell.SetCellDouble(5, r, -1, n);
                cell.SetCellDouble(6, r, -1, n);
            }
            SaveFloatData(sheet);
        } else {
            cell.SetCellDouble(3, 4, -1, n);
            cell.SetCellDouble(3, 5, -1, n);
            cell.SetCellDouble(3, 6, -1, 2 * n);
            SaveFixedData(sheet);
        }
        // The save's own time: the parent kills within the next one.
        std::printf("saved %d %lld\n", n, static_cast<long long>(save.nsecsElapsed() / 1000));
        std::fflush(stdout);
    }
}

// Rows of the file as a later reader sees them (a second handle rolls back
// a hot journal first), after its integrity check.
QList<QStringList> ReadBack(const QString &file, const QString &sql, bool &sound)
{
    QList<QStringList> found;
    TDatabase check;
    sound = false;
    if (!check.Open(file))
        return found;
    check.ForEachRow("PRAGMA integrity_check", {}, [&](sqlite3_stmt *st) {
        sound = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) == "ok";
    });
    check.ForEachRow(sql, {}, [&](sqlite3_stmt *st) {
        QStringList row;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            row << (sqlite3_column_type(st, i) == SQLITE_FLOAT
                        ? QString::number(sqlite3_column_double(st, i))
                        : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i))));
        found << row;
    });
    check.Close();
    return found;
}

// Starts the child on the world's file, kills it at a random point of a
// save after a few saves, and hands the last reported save to check.
void KillRounds(EntryWorld &world, int reportId, bool list,
                const std::function<void(int round, int lastReported)> &check)
{
    const QString home = world.home.path();
    world.home.databases().CloseAll();
    killtest::Child child(QStringLiteral("EntrySaveKill.Child"),
                          {{kChildHome, home},
                           {"PM_ENTRY_KILL_YEAR", QString::number(world.home.session().YearId)},
                           {"PM_ENTRY_KILL_UNIT", QString::number(world.inside)},
                           {"PM_ENTRY_KILL_REPORT", QString::number(reportId)},
                           {"PM_ENTRY_KILL_KIND", list ? "list" : "fixed"}});
    const int runs = killtest::Runs(30, 8);
    int inside = 0;
    killtest::Rounds(runs, [&](int round, QStringList &) {
        ASSERT_TRUE(child.Start("saved 3"));
        // Save 4 follows at once and takes about as long as save 3 did: the
        // kill falls somewhere in it, however slow the machine.
        const QList<QByteArray> third =
            child.Output().mid(child.Output().indexOf("saved 3 ") + 8).split('\n');
        const qint64 micros = std::max<qint64>(third.first().trimmed().toLongLong(), 1000);
        child.KillAfter(QRandomGenerator::global()->bounded(quint32(micros)));
        // Every transaction of the child is a save.
        if (killtest::LeftJournal(home + "2026Y_Querrin.mdb"))
            ++inside;
        const QList<QByteArray> lines = child.Output().trimmed().split('\n');
        check(round, lines.isEmpty() ? 0 : lines.last().split(' ').value(1).toInt());
    });
    EXPECT_TRUE(killtest::FairShareInside(inside, runs));
}

TEST(EntrySaveKill, SaveIsAllOrNothingWhenKilled)
{
    if (killtest::InChild())
        GTEST_SKIP();
    EntryWorld world;
    TEntrySheet::CreateMissingFixedRows(world.db, world.home.session().YearId, world.inside, "001001");
    const QString budget = world.home.path() + "2026Y_Querrin.mdb";
    const QString sql =
        QStringLiteral("SELECT RowNum, xm, je FROM gz2026 WHERE UnitId=%1 ORDER BY Id").arg(world.inside);
    KillRounds(world, world.fixed.id, false, [&](int round, int lastReported) {
        bool sound = false;
        const QList<QStringList> found = ReadBack(budget, sql, sound);
        EXPECT_TRUE(sound) << "round " << round;
        ASSERT_EQ(found.size(), 3) << "round " << round;
        EXPECT_EQ(found[0][0] + found[1][0] + found[2][0], "456");
        EXPECT_EQ(found[0][1] + found[1][1] + found[2][1], "工资津贴合计");
        const int n = found[0][2].toInt();
        EXPECT_EQ(found[1][2].toInt(), n) << "one save's values, never two";
        EXPECT_EQ(found[2][2].toInt(), 2 * n);
        EXPECT_GE(n, lastReported) << "a reported save is never lost";
        EXPECT_LE(n, lastReported + 1);
    });
}

TEST(EntrySaveKill, ListSaveIsAllOrNothingWhenKilled)
{
    if (killtest::InChild())
        GTEST_SKIP();
    EntryWorld world;
    for (int i = 1; i <= kListRows; ++i)
        world.addListRow(world.inside, i, QStringLiteral("人%1").arg(i), 0, 0);
    const QString budget = world.home.path() + "2026Y_Querrin.mdb";
    const QString sql =
        QStringLiteral("SELECT xh, xm, jbgz, jt FROM ry2026 WHERE UnitId=%1 ORDER BY xh").arg(world.inside);
    KillRounds(world, world.list.id, true, [&](int round, int lastReported) {
        bool sound = false;
        const QList<QStringList> found = ReadBack(budget, sql, sound);
        EXPECT_TRUE(sound) << "round " << round;
        ASSERT_EQ(found.size(), kListRows) << "round " << round << ": no row lost or doubled";
        const int n = found[0][2].toInt();
        for (int i = 0; i < kListRows; ++i) {
            EXPECT_EQ(found[i][0], QString::number(i + 1));
            EXPECT_EQ(found[i][1], QStringLiteral("人%1").arg(i + 1));
            EXPECT_EQ(found[i][2].toInt(), n) << "row " << i + 1 << ": one save's values, never two";
            EXPECT_EQ(found[i][3].toInt(), n);
        }
        EXPECT_GE(n, lastReported) << "a reported save is never lost";
        EXPECT_LE(n, lastReported + 1);
    });
}
} // namespace
