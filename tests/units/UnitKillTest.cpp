// A unit delete killed at random points: the system file and both yearly
// files must come back whole, with every unit and its report rows either all
// there or all gone.
#include "tests/units/UnitFixture.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "units/UnitRegistry.h"
#include "units/UnitStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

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

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 40; // each child starts several times slower
#else
    return 200;
#endif
}

// A handle outside the data module: what the next start of the program finds.
struct RawDb {
    sqlite3 *db = nullptr;
    explicit RawDb(const QString &file) { sqlite3_open(QFile::encodeName(file).constData(), &db); }
    ~RawDb() { sqlite3_close(db); }
    QString text(const QString &sql, const QVariantList &params = {}) const
    {
        sqlite3_stmt *st = nullptr;
        QString value = QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            for (int i = 0; i < params.size(); ++i)
                sqlite3_bind_text(st, i + 1, params[i].toString().toUtf8().constData(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            else if (rc == SQLITE_DONE)
                value.clear();
        }
        sqlite3_finalize(st);
        return value;
    }
};

// Puts the pristine files back, with no journal of the killed run left over.
void restore(const QString &pristine, const QString &home)
{
    const QDir folder(home);
    for (const QString &name :
         folder.entryList({QStringLiteral("*-journal"), QStringLiteral("*-mj*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
    for (const QString &name : databaseFiles()) {
        QFile::remove(home + name);
        ASSERT_TRUE(QFile::copy(pristine + name, home + name));
        QFile::setPermissions(home + name, QFile::ReadOwner | QFile::WriteOwner);
    }
}

// What a killed run left: every file whole; each leaf with all of its rows in
// both yearly files, or gone with all of them; the department's leaf flag
// following its sub-units. Returns the number of leaves deleted.
int checkAfterKill(const QString &home, QStringList &problems)
{
    for (const QString &name : databaseFiles()) {
        const QString result = RawDb(home + name).text(QStringLiteral("PRAGMA integrity_check"));
        if (result != QLatin1String("ok"))
            problems << name + QStringLiteral(": ") + result;
    }
    const RawDb system(home + kSystemDbName);
    const RawDb budget(home + BudgetDbFileName(2026));
    const RawDb final(home + FinalDbFileName(2026));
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
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "started by UnitKill only";
    SetHomeFolder(home);
    ASSERT_TRUE(AppSvr.DataModuleCreate());
    ASSERT_TRUE(OpenYearDatabases(2026));
    LoadCodeLevels();
    QTextStream(stdout) << "PM-READY" << Qt::endl;
    for (int i = 1; i <= kLeaves; ++i) {
        const std::optional<UnitRecord> unit = ReadUnitByCode(leafCode(i), 2026);
        ASSERT_TRUE(unit.has_value());
        const QStringList node{QString::number(unit->id),
                               QStringLiteral("2026"),
                               unit->unitTypeCode,
                               unit->unitCode,
                               unit->name,
                               unit->unitTypeName,
                               unit->deptCode,
                               unit->parenCode,
                               unit->benelux,
                               QStringLiteral("False"),
                               QString::number(unit->idClass)};
        const DeletePlan plan = PlanDelete(node);
        ASSERT_FALSE(plan.refusal.has_value()) << plan.refusal->message.toStdString();
        const UnitOutcome outcome = CarryOutDelete(plan);
        ASSERT_TRUE(outcome.done) << outcome.message.toStdString();
    }
    AppSvr.CloseAll();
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
        world.addReport(kBudgetConn, "gd2026", 0, {{"xm", 2}, {"je", 4}});
        world.addReport(kFinalConn, "fd2026", 0, {{"xm", 2}, {"je", 4}});
        // Rows of zeros: the units hold no data, so they may be deleted.
        for (int i = 1; i <= kLeaves; ++i)
            for (int r = 0; r < kRowsPerFile; ++r) {
                world.addRow(kBudgetConn, "gd2026", leafCode(i), {{"xm", "合计"}, {"je", 0}});
                world.addRow(kFinalConn, "fd2026", leafCode(i), {{"xm", "小计"}, {"je", 0}});
            }
        AppSvr.CloseAll();
        for (const QString &name : databaseFiles())
            ASSERT_TRUE(QFile::copy(home + name, pristine + name));
        // The folder stays: the child and the checks work in it after the
        // world has closed its connections.
        QDir().mkpath(pristine + QStringLiteral("home"));
        home = pristine + QStringLiteral("home/");
        for (const QString &name : QDir(world.home.path()).entryList(QDir::Files))
            QFile::copy(world.home.path() + name, home + name);
    }

    const int runs = killRuns();
    int killedMidway = 0;
    QStringList problems;
    QRandomGenerator random(20261217);
    for (int run = 0; run < runs && problems.isEmpty(); ++run) {
        restore(pristine, home);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=UnitKillChild.DeletesLeavesUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        QByteArray out;
        while (!out.contains("PM-READY") && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("PM-READY")) << out.toStdString();
        // One delete takes a few tens of milliseconds (three files synced):
        // kill anywhere in the first few.
        QThread::usleep(random.bounded(60000));
        child.kill();
        child.waitForFinished();
        const int deleted = checkAfterKill(home, problems);
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0)
            problems << QString::fromUtf8(out + child.readAllStandardOutput());
        if (child.exitStatus() == QProcess::CrashExit && deleted < kLeaves)
            ++killedMidway;
        if (!problems.isEmpty())
            problems.prepend(QStringLiteral("run %1:").arg(run));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    // The kills must land inside the work, or the test proves little.
    EXPECT_GT(killedMidway, runs / 2);
    RecordProperty("killed_midway", killedMidway);
}
