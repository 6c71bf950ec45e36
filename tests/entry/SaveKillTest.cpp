// A save killed at any moment leaves the unit's fixed rows either as they were
// or as the save wrote them: never a half-deleted report.

#include "EntryFixture.h"

#include "core/ProgramFolder.h"
#include "entry/SaveData.h"
#include "platform/HomeFolder.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sqlite3.h>

#include <cstdio>

namespace
{
const char *kChildHome = "PM_ENTRY_KILL_HOME";

TNodeData FixedNode(int reportId)
{
    QStringList values(18);
    values[kRepNodeId] = QString::number(reportId);
    values[kRepNodeRepType] = QStringLiteral("0");
    values[kRepNodeCaption] = QStringLiteral("gz");
    values[kRepNodeTableName] = QStringLiteral("gz2026");
    values[kRepNodeMoneyUnit] = QStringLiteral("0");
    values[kRepNodeStartRow] = QStringLiteral("4");
    values[kRepNodeCurYear] = QStringLiteral("2026");
    return TNodeData(values);
}

// The child: saves the unit's fixed report over and over, each save writing
// n into both amount rows and 2n into the total, and reports every commit.
TEST(EntrySaveKill, Child)
{
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "run by SaveIsAllOrNothingWhenKilled";
    SetHomeFolder(home);
    ASSERT_TRUE(AppSvr.DataModuleCreate());
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + "2026Y_Querrin.mdb", "admin", AppSvr.ADOConn_Yu));
    gCurYear = 2026;
    gYearId = qEnvironmentVariableIntValue("PM_ENTRY_KILL_YEAR");
    gBudgetType = 0;
    TCell5 cell;
    TEntrySheet sheet(cell);
    sheet.FDataType = 1;
    sheet.SelectUnit({qEnvironmentVariable("PM_ENTRY_KILL_UNIT"), "001001", "机关本级", "01", "True"});
    sheet.SelectReport(FixedNode(qEnvironmentVariableIntValue("PM_ENTRY_KILL_REPORT")));
    sheet.LoadUnitData();
    for (int n = 1;; ++n) {
        cell.SetCellDouble(3, 4, -1, n);
        cell.SetCellDouble(3, 5, -1, n);
        cell.SetCellDouble(3, 6, -1, 2 * n);
        SaveFixedData(sheet);
        std::printf("saved %d\n", n);
        std::fflush(stdout);
    }
}

TEST(EntrySaveKill, SaveIsAllOrNothingWhenKilled)
{
    if (!qEnvironmentVariable(kChildHome).isEmpty())
        GTEST_SKIP();
    EntryWorld world;
    TEntrySheet::CreateMissingFixedRows(QString::number(world.inside), "001001", 1);
    const QString home = world.home.path();
    const QString budget = home + "2026Y_Querrin.mdb";
    AppSvr.CloseAll();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildHome, home);
    env.insert("PM_ENTRY_KILL_YEAR", QString::number(gYearId));
    env.insert("PM_ENTRY_KILL_UNIT", QString::number(world.inside));
    env.insert("PM_ENTRY_KILL_REPORT", QString::number(world.fixed.id));
    int lastReported = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=EntrySaveKill.Child"});
        ASSERT_TRUE(child.waitForStarted());
        // Kill it after a few saves, at a random point of one.
        QByteArray out;
        while (!out.contains("saved 3") && child.waitForReadyRead(20000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("saved 3")) << child.readAllStandardError().toStdString();
        QThread::usleep(QRandomGenerator::global()->bounded(20000));
        child.kill();
        child.waitForFinished();
        out += child.readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        lastReported = lines.isEmpty() ? 0 : lines.last().mid(6).toInt();

        // A second handle reads the file as any later reader would (and
        // rolls back a hot journal first).
        TAdoConnection check(-1);
        ASSERT_TRUE(check.Open(budget));
        const QByteArray sql = QStringLiteral("SELECT RowNum, xm, je FROM gz2026 WHERE UnitId=%1 ORDER BY Id")
                                   .arg(world.inside)
                                   .toUtf8();
        QList<QStringList> found;
        sqlite3_stmt *st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(check.Handle(), sql.constData(), -1, &st, nullptr), SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW)
            found << QStringList{
                QString::number(sqlite3_column_int(st, 0)),
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1))),
                QString::number(sqlite3_column_double(st, 2))};
        sqlite3_finalize(st);
        check.Close();

        ASSERT_EQ(found.size(), 3) << "round " << round;
        EXPECT_EQ(found[0][0] + found[1][0] + found[2][0], "456");
        EXPECT_EQ(found[0][1] + found[1][1] + found[2][1], "工资津贴合计");
        const int n = found[0][2].toInt();
        EXPECT_EQ(found[1][2].toInt(), n) << "one save's values, never two";
        EXPECT_EQ(found[2][2].toInt(), 2 * n);
        EXPECT_GE(n, lastReported) << "a reported save is never lost";
        EXPECT_LE(n, lastReported + 1);
    }
}
} // namespace
