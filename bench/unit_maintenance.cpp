// Force modify and forced delete of a department with 2,000 units and 30
// applied reports of 100,000 rows in each yearly file, and the backup of the
// program's databases, each beside its raw limit measured in this program:
// raw SQLite doing the same statements in one transaction (rolled back), and
// `zip -6` on the same files.
//
// PM_BENCH_ROWS (rows per report, default 100000) and PM_BENCH_BACKUP_MB
// (default 500) scale the data for quick runs.
#include "BenchUnits.h"
#include "core/AppSvr.h"
#include "core/Backup.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Years.h"
#include "units/UnitMaintenance.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace
{

constexpr int kYear = bench::kUnitYear;
constexpr int kReports = 30;

int EnvInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

struct BenchHome {
    QTemporaryDir dir;
    BenchHome()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        AppSvr.DataModuleCreate();
        if (!CreateYearDatabasesFor(kYear, true))
            throw std::runtime_error("cannot create the business year");
        gUserIdentity = "USER";
        LoadCodeLevels();
    }
    ~BenchHome() { AppSvr.CloseAll(); }
};

void Exec(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error);
        sqlite3_free(error);
        throw std::runtime_error(text.toStdString());
    }
}

// Department 901 with 40 sub-units of 49 leaves each (2,000 units), and the
// reports' rows spread over the leaves.
QStringList BuildDepartment(int rowsPerReport)
{
    AppSvr.ADOConn.Execute("insert into Dept(dept_code, dept_name) values('901','甲部'),('902','乙部')");
    AppSvr.ADOConn.Execute("begin");
    bench::InsertUnit("901", QString(), QString(), 1, false);
    QStringList leaves;
    for (int i = 1; i <= 40; ++i) {
        const QString mid = bench::UnitCode("901", i);
        bench::InsertUnit(mid, "901", QStringLiteral("单位901"), 2, false);
        for (int j = 1; j <= 49; ++j) {
            const QString leaf = bench::UnitCode(mid, j);
            bench::InsertUnit(leaf, mid, QStringLiteral("单位901/单位") + mid, 3, true);
            leaves << leaf;
        }
    }
    AppSvr.ADOConn.Execute("update Unit set Dept_Code='901'");
    AppSvr.ADOConn.Execute("commit");
    for (int conn : {kBudgetConn, kFinalConn}) {
        sqlite3 *db = AppSvr.Connection(conn)->Handle();
        Exec(db, "begin");
        for (int r = 0; r < kReports; ++r) {
            const QString table = QStringLiteral("R%1_%2").arg(conn).arg(r);
            AppSvr.Connection(conn)->Execute("insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, "
                                             "BudgetType, UnitType, TableName, "
                                             "IsApply) values(?,?,?,'1',1,?,'0',?,1)",
                                             {gYearId, table, table, conn, table});
            Exec(db, QStringLiteral("create table %1 (Id integer primary key autoincrement, UnitId integer, "
                                    "UnitCode varchar(200), RowNum integer, je double, bz varchar(50))")
                         .arg(table));
            Exec(db, QStringLiteral("create index %1_UnitCode on %1(UnitCode)").arg(table));
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(
                db, QStringLiteral("insert into %1(UnitCode, je, bz) values(?,?,'备注')").arg(table).toUtf8(),
                -1, &st, nullptr);
            for (int i = 0; i < rowsPerReport; ++i) {
                const QByteArray code = leaves.at(i % leaves.size()).toUtf8();
                sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_double(st, 2, i * 0.5);
                sqlite3_step(st);
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        }
        Exec(db, "commit");
    }
    return leaves;
}

// One raw connection on the system file with both yearly files attached.
struct RawConnection {
    sqlite3 *db = nullptr;
    RawConnection()
    {
        sqlite3_open(QFile::encodeName(AppSvr.ADOConn.FileName()).constData(), &db);
        Exec(db, QStringLiteral("attach '%1' as b").arg(AppSvr.ADOConn_Yu.FileName()));
        Exec(db, QStringLiteral("attach '%1' as f").arg(AppSvr.ADOConn_Jue.FileName()));
    }
    ~RawConnection() { sqlite3_close(db); }
    // Runs work in a transaction that is rolled back; returns its time in s.
    double Timed(const std::function<void(sqlite3 *)> &work)
    {
        QElapsedTimer timer;
        Exec(db, "begin");
        timer.start();
        work(db);
        const double seconds = timer.nsecsElapsed() / 1e9;
        Exec(db, "rollback");
        return seconds;
    }
};

void EachReportTable(sqlite3 *db, const std::function<void(const QString &)> &each)
{
    Q_UNUSED(db);
    for (const char *schema : {"b", "f"})
        for (int r = 0; r < kReports; ++r)
            each(QStringLiteral("%1.R%2_%3").arg(QLatin1String(schema)).arg(schema[0] == 'b' ? 1 : 2).arg(r));
}

void BM_ForceModifyAndDeleteDepartment(benchmark::State &state)
{
    const int rows = EnvInt("PM_BENCH_ROWS", 100000);
    for (auto _ : state) {
        BenchHome home;
        BuildDepartment(rows);
        double rawModify = 0, rawDelete = 0;
        {
            RawConnection raw;
            rawModify = raw.Timed([](sqlite3 *db) {
                Exec(db, "update Unit set Dept_Code='902', UnitCode='902'||substr(UnitCode,4), "
                         "ParenCode='902'||substr(ParenCode,4) where UnitCode>='901' and UnitCode<'902'");
                EachReportTable(db, [db](const QString &t) {
                    Exec(db, QStringLiteral("update %1 set UnitCode='902'||substr(UnitCode,4) "
                                            "where UnitCode>='901' and UnitCode<'902'")
                                 .arg(t));
                });
            });
            rawDelete = raw.Timed([](sqlite3 *db) {
                EachReportTable(db, [db](const QString &t) {
                    Exec(db,
                         QStringLiteral("delete from %1 where UnitCode>='901' and UnitCode<'902'").arg(t));
                });
                Exec(db, "delete from Unit where UnitCode>='901' and UnitCode<'902'");
            });
        }
        QElapsedTimer timer;
        const units::ForceModifyUnit unit = units::ReadForceModifyUnit("901");
        units::ForceModifyEntry entry;
        entry.deptCode = "902";
        entry.name = QStringLiteral("乙部");
        timer.start();
        units::CarryOutForceModify(gCodeLevels, unit, entry);
        const double modify = timer.nsecsElapsed() / 1e9;
        if (AppSvr.OpenCount("select ID from Unit where Dept_Code='902'", QVariantList(), kSysConn) != 2001 ||
            AppSvr.OpenCount("select Id from R1_0 where UnitCode like '902%'", QVariantList(), kBudgetConn) !=
                rows)
            bench::Fail(state, "force modify did not re-code the department");
        timer.restart();
        units::ForceDeleteUnit("902");
        const double remove = timer.nsecsElapsed() / 1e9;
        if (AppSvr.OpenCount("select Id from R2_0", QVariantList(), kFinalConn) != 0)
            bench::Fail(state, "forced delete left rows");
        state.SetIterationTime(modify + remove);
        state.counters["modify_s"] = modify;
        state.counters["raw_modify_s"] = rawModify;
        state.counters["modify/raw"] = modify / rawModify;
        state.counters["modify_under_5s"] = modify < 5 ? 1 : 0;
        state.counters["delete_s"] = remove;
        state.counters["raw_delete_s"] = rawDelete;
        state.counters["delete/raw"] = remove / rawDelete;
        state.counters["delete_under_3s"] = remove < 3 ? 1 : 0;
    }
}
BENCHMARK(BM_ForceModifyAndDeleteDepartment)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BackupProgramFolder(benchmark::State &state)
{
    const qint64 bytes = qint64(EnvInt("PM_BENCH_BACKUP_MB", 500)) * 1024 * 1024;
    for (auto _ : state) {
        BenchHome home;
        // Report rows of the kind finance staff keep: numbers and short texts.
        for (int conn : {kBudgetConn, kFinalConn}) {
            sqlite3 *db = AppSvr.Connection(conn)->Handle();
            Exec(db, "create table Big (Id integer primary key, UnitCode varchar(21), je double, sl integer, "
                     "bz varchar(50))");
            Exec(db, "begin");
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "insert into Big(UnitCode, je, sl, bz) values(?,?,?,?)", -1, &st, nullptr);
            auto *random = QRandomGenerator::global();
            for (qint64 i = 0; QFileInfo(AppSvr.Connection(conn)->FileName()).size() < bytes / 2; ++i) {
                for (int k = 0; k < 10000; ++k, ++i) {
                    const QByteArray code = QByteArray::number(901001001 + (i % 2000));
                    const QByteArray note = QStringLiteral("住房补贴%1").arg(random->bounded(1000)).toUtf8();
                    sqlite3_bind_text(st, 1, code.constData(), -1, SQLITE_TRANSIENT);
                    sqlite3_bind_double(st, 2, random->bounded(100000.0));
                    sqlite3_bind_int(st, 3, int(random->bounded(100)));
                    sqlite3_bind_text(st, 4, note.constData(), -1, SQLITE_TRANSIENT);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
                Exec(db, "commit");
                Exec(db, "begin");
            }
            sqlite3_finalize(st);
            Exec(db, "commit");
        }
        const QString zip = home.dir.path() + "/backup.RAR";
        QElapsedTimer timer;
        timer.start();
        BackupDatabases(zip);
        const double ours = timer.nsecsElapsed() / 1e9;

        QStringList files;
        qint64 total = 0;
        for (const QString &name : ProgramDatabaseNames()) {
            files << GetAppPath() + name;
            total += QFileInfo(GetAppPath() + name).size();
        }
        timer.restart();
        QProcess zipTool;
        zipTool.start("zip", QStringList{"-6", "-q", "-j", home.dir.path() + "/raw.zip"} + files);
        zipTool.waitForFinished(-1);
        const double raw = timer.nsecsElapsed() / 1e9;
        if (zipTool.exitCode() != 0 || !QFileInfo::exists(zip))
            bench::Fail(state, "backup or zip failed");
        state.SetIterationTime(ours);
        state.counters["MB"] = total / 1048576.0;
        state.counters["backup_s"] = ours;
        state.counters["zip6_s"] = raw;
        state.counters["backup/zip6"] = ours / raw;
        state.counters["within_2x"] = ours <= 2 * raw ? 1 : 0;
    }
}
BENCHMARK(BM_BackupProgramFolder)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
