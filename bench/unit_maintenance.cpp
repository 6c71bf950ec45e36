// Force modify and forced delete of a department with 2,000 units and 30
// applied reports of 100,000 rows in each yearly file, and the backup of the
// program's databases, each beside its raw limit measured in this program:
// raw SQLite making the same change in one committed transaction, once with
// the plain statements and once with the best statements we know, and
// `zip -6` on the same files.
//
// PM_BENCH_ROWS (rows per report, default 100000) and PM_BENCH_BACKUP_MB
// (default 500) scale the data; PM_BENCH_DEPT_SHARE (percent of each
// report's rows that belong to the department, default 100, the worst case)
// gives a department among others.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Backup.h"
#include "core/Database.h"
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
    TSession session; // a clerk's login to the year
    BenchHome()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        session.Databases->DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        session = bench::YearSession(kYear);
    }
    ~BenchHome() { session.Databases->CloseAll(); }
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

// Department 901 with 40 sub-units of 49 leaves each (2,000 units) and
// department 903 with 500 leaves for the rest of the year. Every report
// table has the two indexes that applying a template gives it. A unit's
// rows are saved together, so they lie in one block; the units saved in no
// particular order. sharePercent of each report's rows belong to 901.
void BuildDepartment(const TSession &session, int rowsPerReport, int sharePercent)
{
    const TConnection sys = session.SystemDb;
    sys->Exec("insert into Dept(dept_code, dept_name) values('901','甲部'),('902','乙部'),('903','丙部')");
    sys->Exec("begin");
    bench::InsertUnit("901", QString(), QString(), 1, false);
    QStringList leaves, others;
    for (int i = 1; i <= 40; ++i) {
        const QString mid = bench::UnitCode("901", i);
        bench::InsertUnit(mid, "901", QStringLiteral("单位901"), 2, false);
        for (int j = 1; j <= 49; ++j) {
            const QString leaf = bench::UnitCode(mid, j);
            bench::InsertUnit(leaf, mid, QStringLiteral("单位901/单位") + mid, 3, true);
            leaves << leaf;
        }
    }
    bench::InsertUnit("903", QString(), QString(), 1, false);
    for (int i = 1; i <= 500; ++i) {
        others << bench::UnitCode("903", i);
        bench::InsertUnit(others.last(), "903", QStringLiteral("单位903"), 2, true);
    }
    sys->Exec("update Unit set Dept_Code=substr(UnitCode,1,3)");
    sys->Exec("commit");

    // Blocks of rows, one per unit, in a fixed shuffled order.
    const int deptRows = int(qint64(rowsPerReport) * sharePercent / 100);
    struct Block {
        QByteArray code;
        int unitId;
        int rows;
    };
    QList<Block> blocks;
    auto spread = [&](const QStringList &codes, int rows) {
        for (int k = 0; k < codes.size() && rows > 0; ++k) {
            const int n = rows / int(codes.size() - k) + (rows % int(codes.size() - k) ? 1 : 0);
            blocks.append({codes[k].toUtf8(), 1000 + int(blocks.size()), n});
            rows -= n;
        }
    };
    spread(leaves, deptRows);
    spread(others, rowsPerReport - deptRows);
    QRandomGenerator shuffle(20261217);
    for (qsizetype i = blocks.size() - 1; i > 0; --i)
        blocks.swapItemsAt(i, shuffle.bounded(int(i + 1)));

    for (const TBudgetType type : {TBudgetType::Budget, TBudgetType::FinalAccounts}) {
        const TConnection yearDb = type == TBudgetType::Budget ? session.BudgetDb : session.FinalDb;
        sqlite3 *db = yearDb->Handle();
        Exec(db, "begin");
        for (int r = 0; r < kReports; ++r) {
            const QString table = QStringLiteral("R%1_%2").arg(StoredBudgetType(type)).arg(r);
            yearDb->Exec(
                "insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, "
                "TableName, IsApply) values(?,?,?,'1',1,?,'0',?,1)",
                {session.YearId, table, table, StoredBudgetType(type), table});
            Exec(db, QStringLiteral(
                         "create table %1 (Id integer primary key autoincrement, UnitId integer, "
                         "UnitCode varchar(200), OutFlag integer, RecieveFlag integer, RowNum integer, "
                         "je double, bz varchar(50))")
                         .arg(table));
            Exec(db, QStringLiteral("create index %1_unitidIndex on %1(UnitId)").arg(table));
            Exec(db, QStringLiteral("create index %1_unitcodeIndex on %1(UnitCode)").arg(table));
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db,
                               QStringLiteral("insert into %1(UnitId, UnitCode, RowNum, je, bz) "
                                              "values(?,?,?,?,'备注')")
                                   .arg(table)
                                   .toUtf8(),
                               -1, &st, nullptr);
            int i = 0;
            for (const Block &b : blocks)
                for (int row = 0; row < b.rows; ++row, ++i) {
                    sqlite3_bind_int(st, 1, b.unitId);
                    sqlite3_bind_text(st, 2, b.code.constData(), -1, SQLITE_STATIC);
                    sqlite3_bind_int(st, 3, row + 1);
                    sqlite3_bind_double(st, 4, i * 0.5);
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
            sqlite3_finalize(st);
        }
        Exec(db, "commit");
    }
}

// One raw connection on the system file with both yearly files attached.
struct RawConnection {
    sqlite3 *db = nullptr;
    explicit RawConnection(const TSession &session)
    {
        sqlite3_open(QFile::encodeName(session.SystemDb->FileName()).constData(), &db);
        Exec(db, QStringLiteral("attach '%1' as b").arg(session.BudgetDb->FileName()));
        Exec(db, QStringLiteral("attach '%1' as f").arg(session.FinalDb->FileName()));
    }
    ~RawConnection() { sqlite3_close(db); }
    // Runs work in a transaction and commits it; returns its time in s.
    double Timed(const std::function<void(sqlite3 *)> &work)
    {
        QElapsedTimer timer;
        timer.start();
        Exec(db, "begin");
        work(db);
        Exec(db, "commit");
        return timer.nsecsElapsed() / 1e9;
    }
};

void EachReportTable(const std::function<void(const QString &schema, const QString &table)> &each)
{
    for (const char *schema : {"b", "f"})
        for (int r = 0; r < kReports; ++r)
            each(QLatin1String(schema), QStringLiteral("R%1_%2").arg(schema[0] == 'b' ? 1 : 2).arg(r));
}

// The raw statements of a force modify of 901 to 902: one range UPDATE per
// table; with rebuild, the UnitCode index dropped and built again around it.
void RawModify(sqlite3 *db, bool rebuild)
{
    Exec(db, "update Unit set Dept_Code='902', UnitCode='902'||substr(UnitCode,4), "
             "ParenCode='902'||substr(ParenCode,4) where UnitCode>='901' and UnitCode<'902'");
    EachReportTable([&](const QString &schema, const QString &t) {
        if (rebuild)
            Exec(db, QStringLiteral("drop index %1.%2_unitcodeIndex").arg(schema, t));
        Exec(db, QStringLiteral("update %1.%2 set UnitCode='902'||substr(UnitCode,4) "
                                "where UnitCode>='901' and UnitCode<'902'")
                     .arg(schema, t));
        if (rebuild)
            Exec(db, QStringLiteral("create index %1.%2_unitcodeIndex on %2(UnitCode)").arg(schema, t));
    });
}

// The raw statements of a forced delete of 902: one range DELETE per table;
// with all, a DELETE without WHERE (SQLite empties the table whole); with
// rebuild, the indexes dropped and built again around the DELETE.
void RawDelete(sqlite3 *db, bool rebuild, bool all)
{
    EachReportTable([&](const QString &schema, const QString &t) {
        if (all) {
            Exec(db, QStringLiteral("delete from %1.%2").arg(schema, t));
            return;
        }
        if (rebuild)
            for (const char *index : {"unitidIndex", "unitcodeIndex"})
                Exec(db, QStringLiteral("drop index %1.%2_%3").arg(schema, t, QLatin1String(index)));
        Exec(db, QStringLiteral("delete from %1.%2 where UnitCode>='902' and UnitCode<'903'").arg(schema, t));
        if (rebuild) {
            Exec(db, QStringLiteral("create index %1.%2_unitidIndex on %2(UnitId)").arg(schema, t));
            Exec(db, QStringLiteral("create index %1.%2_unitcodeIndex on %2(UnitCode)").arg(schema, t));
        }
    });
    Exec(db, "delete from Unit where UnitCode>='902' and UnitCode<'903'");
}

// Copies of the three files, put back by Restore.
struct Snapshot {
    QStringList files;
    Snapshot(const TSession &session, const QString &dir)
    {
        for (TDatabase *c : {&*session.SystemDb, &*session.BudgetDb, &*session.FinalDb}) {
            files << c->FileName();
            QFile::copy(c->FileName(), dir + "/" + QFileInfo(c->FileName()).fileName());
        }
        folder = dir;
    }
    void Restore() const
    {
        for (const QString &f : files) {
            QFile::remove(f);
            QFile::copy(folder + "/" + QFileInfo(f).fileName(), f);
        }
    }
    QString folder;
};

void BM_ForceModifyAndDeleteDepartment(benchmark::State &state)
{
    const int rows = EnvInt("PM_BENCH_ROWS", 100000);
    const int share = qBound(1, EnvInt("PM_BENCH_DEPT_SHARE", 100), 100);
    const int deptRows = int(qint64(rows) * share / 100);
    for (auto _ : state) {
        BenchHome home;
        BuildDepartment(home.session, rows, share);
        // Raw runs commit on the same files, which are put back before the
        // next; the program's connections stay closed meanwhile.
        const QString saved = home.dir.path() + "/saved";
        QDir().mkpath(saved);
        home.session.Databases->CloseAll();
        const QString systemFile = GetAppPath() + kSystemDbName;
        const QString budgetFile = GetAppPath() + BudgetDbFileName(kYear);
        const QString finalFile = GetAppPath() + FinalDbFileName(kYear);
        auto reconnect = [&] {
            TDatabases &databases = *home.session.Databases;
            databases.ConnectDatabase(systemFile, "admin", *home.session.SystemDb);
            databases.ConnectDatabase(budgetFile, "admin", *home.session.BudgetDb);
            databases.ConnectDatabase(finalFile, "admin", *home.session.FinalDb);
        };
        reconnect();
        Snapshot snapshot(home.session, saved);
        home.session.Databases->CloseAll();
        double raw[2][2] = {}; // [best][modify, delete]
        for (int best = 0; best < 2; ++best) {
            reconnect();
            {
                RawConnection rawDb(home.session);
                if (best)
                    for (const char *schema : {"main", "b", "f"})
                        Exec(rawDb.db,
                             QStringLiteral("pragma %1.cache_size=-262144").arg(QLatin1String(schema)));
                // Best: a page cache that holds the change, the indexes built
                // anew where a third of the rows or more change, and a table
                // whose rows all go emptied whole.
                const bool rebuild = best && share * 3 >= 100;
                raw[best][0] = rawDb.Timed([&](sqlite3 *db) { RawModify(db, rebuild); });
                raw[best][1] =
                    rawDb.Timed([&](sqlite3 *db) { RawDelete(db, rebuild, best && share == 100); });
            }
            home.session.Databases->CloseAll();
            snapshot.Restore();
        }
        reconnect();
        QElapsedTimer timer;
        const units::ForceModifyUnit unit =
            units::ReadForceModifyUnit(home.session.SystemDb, "901", home.session.Year);
        units::ForceModifyEntry entry;
        entry.deptCode = "902";
        entry.name = QStringLiteral("乙部");
        timer.start();
        units::CarryOutForceModify(home.session, home.session.CodeLevels, unit, entry);
        const double modify = timer.nsecsElapsed() / 1e9;
        if (home.session.SystemDb->Count("select ID from Unit where Dept_Code='902'") != 2001 ||
            home.session.BudgetDb->Count("select Id from R1_0 where UnitCode like '902%'") != deptRows)
            bench::Fail(state, "force modify did not re-code the department");
        timer.restart();
        units::ForceDeleteUnit(home.session, "902");
        const double remove = timer.nsecsElapsed() / 1e9;
        if (home.session.FinalDb->Count("select Id from R2_0") != rows - deptRows)
            bench::Fail(state, "forced delete left rows");
        state.SetIterationTime(modify + remove);
        state.counters["dept_rows_per_report"] = deptRows;
        state.counters["modify_s"] = modify;
        state.counters["raw_plain_modify_s"] = raw[0][0];
        state.counters["raw_best_modify_s"] = raw[1][0];
        state.counters["modify/raw_best"] = modify / raw[1][0];
        state.counters["modify_under_5s"] = modify < 5 ? 1 : 0;
        state.counters["delete_s"] = remove;
        state.counters["raw_plain_delete_s"] = raw[0][1];
        state.counters["raw_best_delete_s"] = raw[1][1];
        state.counters["delete/raw_best"] = remove / raw[1][1];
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
        for (const TConnection yearDb : {home.session.BudgetDb, home.session.FinalDb}) {
            sqlite3 *db = yearDb->Handle();
            Exec(db, "create table Big (Id integer primary key, UnitCode varchar(21), je double, sl integer, "
                     "bz varchar(50))");
            Exec(db, "begin");
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, "insert into Big(UnitCode, je, sl, bz) values(?,?,?,?)", -1, &st, nullptr);
            auto *random = QRandomGenerator::global();
            for (qint64 i = 0; QFileInfo(yearDb->FileName()).size() < bytes / 2; ++i) {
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
