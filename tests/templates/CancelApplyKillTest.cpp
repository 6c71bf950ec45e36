// Cancelling the applied templates killed at random points: the yearly file
// and the system file must come back whole, and the year either still fully
// applied (data tables, flags, import settings, saved queries, analyses) or
// fully cancelled, never part of each.
#include "TemplateFixture.h"

#include "../support/TestHome.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "templates/TemplateStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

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

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 10; // each child starts several times slower
#else
    return 30;
#endif
}

void sys(const QString &sql, const QVariantList &params = {})
{
    fixture::Exec(kSysConn, sql, params);
}

// Saved queries, analyses and import settings of one budget type of the year.
void addSystemRows(int budgetType, int yearId)
{
    for (int i = 0; i < 3; ++i)
        sys(QStringLiteral("INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName, SourceYear, "
                           "SourceDataType, SourceRepTab, SourceColName) VALUES (?, ?, 't1', 'je', 2025, 1, "
                           "'t1', 'je')"),
            {kYear, budgetType});
    for (int i = 0; i < 2; ++i) {
        sys(QStringLiteral("INSERT INTO SelCondition (CurYear, SearchName, TableName, RepType, BudgetType) "
                           "VALUES (?, '查询', 't12026', 0, ?)"),
            {kYear, budgetType});
        const int search = int(AppSvr.LastInsertId(kSysConn));
        for (int seq = 1; seq <= 2; ++seq) {
            sys(QStringLiteral("INSERT INTO SelCon_rel (SearchId, SeqNum) VALUES (?, ?)"), {search, seq});
            sys(QStringLiteral("INSERT INTO SelCon_Con (SearchId, SeqNum) VALUES (?, ?)"), {search, seq});
        }
        sys(QStringLiteral("INSERT INTO TotalAnalyse (CurYear, GatherName) VALUES (?, '汇总')"), {kYear});
        const int analyse = int(AppSvr.LastInsertId(kSysConn));
        sys(QStringLiteral("INSERT INTO TotalAnalyse_rel (AnalyseId, SeqNum, YearId, BudgetType, TableName) "
                           "VALUES (?, 1, ?, ?, 't12026')"),
            {analyse, yearId, QString::number(budgetType)});
        const int result = int(AppSvr.LastInsertId(kSysConn));
        sys(QStringLiteral("INSERT INTO TotalAnalyse_Con (ResultId, AnalyseId, SeqNum) VALUES (?, ?, 1)"),
            {result, analyse});
    }
}

// A handle outside the data module: what the next start of the program finds.
struct RawDb {
    sqlite3 *db = nullptr;
    explicit RawDb(const QString &file) { sqlite3_open(QFile::encodeName(file).constData(), &db); }
    ~RawDb() { sqlite3_close(db); }
    QString text(const QString &sql) const
    {
        sqlite3_stmt *st = nullptr;
        QString value = QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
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

// What the files hold, as one line: per template its flags and its data
// rows ("-" when the table is gone), then the rows of each system table.
QString state(const QString &home)
{
    const RawDb budget(home + kBudgetFile);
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
    const RawDb system(home + kSystemDbName);
    for (const char *table : {"ImportSet", "SelCondition", "SelCon_rel", "SelCon_Con", "TotalAnalyse",
                              "TotalAnalyse_rel", "TotalAnalyse_Con"})
        parts << QLatin1String(table) + QLatin1Char('=') +
                     system.text(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
    return parts.join(QLatin1Char(' '));
}

QStringList integrityProblems(const QString &home)
{
    QStringList problems;
    for (const QString &name : databaseFiles()) {
        const QString result = RawDb(home + name).text(QStringLiteral("PRAGMA integrity_check"));
        if (result != QLatin1String("ok"))
            problems << name + QStringLiteral(": ") + result;
    }
    return problems;
}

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
} // namespace

// The child: cancels every applied budget template of the year, as the
// designer's button does. Runs only when started by the test below.
TEST(CancelApplyKillChild, CancelsUntilKilled)
{
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "started by CancelApplyKill only";
    SetHomeFolder(home);
    ASSERT_TRUE(AppSvr.DataModuleCreate());
    ASSERT_TRUE(OpenYearDatabases(kYear));
    gCurYear = kYear;
    gYearId =
        AppSvr.GetValue(QStringLiteral("SELECT Id FROM Years WHERE CurYear=?"), {kYear}, kSysConn).toInt();
    QList<AppliedTemplate> applied;
    for (int i = 1; i <= kTemplates; ++i)
        applied.append({AppSvr
                            .GetValue(QStringLiteral("SELECT Id FROM ReportM WHERE Caption=?"), {caption(i)},
                                      kBudgetConn)
                            .toInt(),
                        tableName(i)});
    QTextStream out(stdout);
    out << "PM-READY" << Qt::endl;
    QElapsedTimer timer;
    timer.start();
    CancelAppliedTemplates(applied, kBudgetConn);
    out << "PM-DONE " << timer.nsecsElapsed() / 1000 << Qt::endl;
    AppSvr.CloseAll();
}

TEST(CancelApplyKill, ACancelKilledAnywhereLeavesTheYearAppliedOrCancelled)
{
    QTemporaryDir pristineDir;
    const QString pristine = pristineDir.path() + QLatin1Char('/');
    TestHome world;
    const QString home = world.path();
    const int yearId = world.createYear(kYear);
    for (int i = 1; i <= kTemplates; ++i) {
        const int id = AddReport(kBudgetConn, caption(i), QStringLiteral("表%1").arg(i), 0, 4, 7, 10, 5);
        fixture::Exec(kBudgetConn, QStringLiteral("UPDATE ReportM SET IsApply=1, IsPack=1 WHERE Id=?"), {id});
        fixture::Exec(kBudgetConn,
                      QStringLiteral("CREATE TABLE \"%1\" (UnitCode VARCHAR(20), xm VARCHAR(20), je REAL)")
                          .arg(tableName(i)),
                      {});
        for (int r = 0; r < kRowsPerTable; ++r)
            fixture::Exec(kBudgetConn,
                          QStringLiteral("INSERT INTO \"%1\" (UnitCode, xm, je) VALUES ('001', ?, ?)")
                              .arg(tableName(i)),
                          {QStringLiteral("行%1").arg(r), r * 10.5});
    }
    // The final accounts' settings of the same year are not the budget's to drop.
    addSystemRows(1, yearId);
    addSystemRows(2, yearId);
    AppSvr.CloseAll();
    for (const QString &name : databaseFiles())
        ASSERT_TRUE(QFile::copy(home + name, pristine + name));
    const QString applied = state(home);
    ASSERT_FALSE(applied.contains(QLatin1String("<failed"))) << applied.toStdString();

    auto runChild = [&](QProcess &child, QByteArray &out) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CancelApplyKillChild.CancelsUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        while (!out.contains("PM-READY") && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("PM-READY")) << out.toStdString();
    };

    // Left to finish, the child cancels everything: the state the kills are
    // compared with, and how long the work takes.
    QString cancelled;
    qint64 micros = 0;
    {
        QProcess child;
        QByteArray out;
        runChild(child, out);
        ASSERT_TRUE(child.waitForFinished(60000));
        out += child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
        const int done = out.indexOf("PM-DONE ");
        ASSERT_GE(done, 0) << out.toStdString();
        micros = out.mid(done + 8).split('\n').first().trimmed().toLongLong();
        ASSERT_TRUE(integrityProblems(home).isEmpty());
        cancelled = state(home);
        ASSERT_NE(cancelled, applied);
        ASSERT_TRUE(cancelled.contains(QStringLiteral("t1:00/-"))) << cancelled.toStdString();
        ASSERT_TRUE(cancelled.contains(QStringLiteral("ImportSet=3 "))) << cancelled.toStdString();
    }

    const int runs = killRuns();
    int keptApplied = 0;
    QStringList problems;
    QRandomGenerator random(20261217);
    for (int run = 0; run < runs && problems.isEmpty(); ++run) {
        restore(pristine, home);
        QProcess child;
        QByteArray out;
        runChild(child, out);
        // Kill anywhere from before the work starts to a little after it ends.
        QThread::usleep(random.bounded(quint32(micros * 3 / 2 + 1)));
        child.kill();
        child.waitForFinished();
        out += child.readAllStandardOutput();
        problems << integrityProblems(home);
        const QString now = state(home);
        if (now == applied)
            ++keptApplied;
        else if (now != cancelled)
            problems << QStringLiteral("mixed: ") + now;
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0)
            problems << QString::fromUtf8(out);
        if (!problems.isEmpty())
            problems.prepend(QStringLiteral("run %1:").arg(run));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(QLatin1Char('\n')).toStdString();
    RecordProperty("kept_applied", keptApplied);
    RecordProperty("cancel_micros", int(micros));
}
