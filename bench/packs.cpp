// Data packs at size, each against its raw limit measured in the same run:
// - writing a data pack of about 10 MB of text files against `zip -9 -P` on
//   the very text files of that pack;
// - receiving and merging a pack of 10,000 units against raw SQLite inserting
//   the same units and rows in one transaction;
// - peak memory of writing and of receiving a pack of 500 leaf units x 20
//   reports (250,000 rows), each phase in a child process of its own (its
//   getrusage peak), next to a child that only opens the program folder.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/AppSvr.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Session.h"
#include "core/Years.h"
#include "exchange/DataPack.h"
#include "exchange/DataReceive.h"
#include "exchange/PackContainer.h"
#include "platform/AppError.h"
#include "platform/OverwriteAnswer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include <sys/resource.h>

namespace
{
constexpr int kYear = 2026;
const QString kZip = QStringLiteral("/usr/bin/zip");
const QString kUnzip = QStringLiteral("/usr/bin/unzip");

// Columns of every generated list report after the default ones.
const struct {
    const char *name;
    int type; // ReportCol.FieldType
} kColumns[] = {{"xm", 2},  {"sfzh", 2}, {"zw", 2},  {"je1", 4}, {"je2", 4},
                {"je3", 4}, {"je4", 4},  {"je5", 4}, {"je6", 4}, {"rs", 1}};

QTemporaryDir &Root()
{
    static QTemporaryDir root;
    return root;
}

QString HomeOf(const QString &name)
{
    return Root().filePath(name) + u'/';
}

const QStringList &DatabaseFiles()
{
    static const QStringList files{kSystemDbName, QStringLiteral("2026Y_Querrin.mdb"),
                                   QStringLiteral("2026J_Querrin.mdb")};
    return files;
}

// Makes home the program folder (created and given the year when new) and
// opens the year as a budget login; returns that login.
TSession OpenHome(const QString &home)
{
    AppSvr.CloseAll();
    QString error;
    if (!SetUpProgramFolder({"bench", "--home", home}, &error) || !AppSvr.DataModuleCreate())
        throw std::runtime_error(("cannot open the program folder: " + error).toStdString());
    if (YearExists(kYear) ? !OpenYearDatabases(kYear) : !CreateYearDatabasesFor(kYear, true))
        throw std::runtime_error("cannot open the business year");
    return bench::YearSession(kYear, TBudgetType::Budget);
}

void Exec(int conn, const QString &sql, const QVariantList &params = {})
{
    AppSvr.Connection(conn)->Execute(sql, params);
}

// Applied list reports bz0 .. bz<count-1> with empty data tables.
void AddReports(const TSession &session, int count)
{
    TTransaction fill(kBudgetConn);
    for (int r = 0; r < count; ++r) {
        const QString caption = QStringLiteral("bz%1").arg(r);
        const QString table = caption + QString::number(kYear);
        Exec(
            kBudgetConn,
            "insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, TableName, "
            "IsApply, StartRow, MoneyUnit, AdaptScope) values(?,?,?,?,1,1,'0',?,1,5,0,0)",
            {session.YearId, caption, caption, QString::number(r), table});
        const int id = int(AppSvr.LastInsertId(kBudgetConn));
        QStringList defs{"Id integer primary key autoincrement",
                         "UnitId integer",
                         "UnitCode varchar(200)",
                         "OutFlag integer default 0",
                         "RecieveFlag integer default 0",
                         "RowNum integer"};
        int colNum = 1;
        for (const auto &c : kColumns) {
            // Text columns as wide as their table's: received values are
            // checked against the template's width.
            Exec(kBudgetConn,
                 "insert into ReportCol(ReportId, FName, FieldType, SizeNum, Caption, ColNum) "
                 "values(?,?,?,?,?,?)",
                 {id, c.name, c.type, c.type == 2 ? 50 : 0, c.name, colNum++});
            defs << QString::fromLatin1(c.name) + (c.type == 2   ? " varchar(50)"
                                                   : c.type == 1 ? " integer"
                                                                 : " double");
        }
        Exec(kBudgetConn, QStringLiteral("create table %1 (%2)").arg(table, defs.join(", ")));
        Exec(kBudgetConn, QStringLiteral("create index %1_UnitCode on %1(UnitCode)").arg(table));
    }
    fill.Commit();
}

struct Leaf {
    QString code;
    int id = 0;
};

// The department 001 and mids offices under it, each with leaves leaf
// units; the offices and leaves only when mids > 0.
QList<Leaf> AddUnits(int mids, int leaves)
{
    QList<Leaf> made;
    TTransaction fill(kSysConn);
    bench::InsertUnit("001", QString(), QString(), 1, false);
    for (int m = 1; m <= mids; ++m) {
        const QString mid = bench::UnitCode("001", m);
        bench::InsertUnit(mid, "001", QString(), 2, false);
        for (int l = 1; l <= leaves; ++l) {
            const QString code = bench::UnitCode(mid, l);
            bench::InsertUnit(code, mid, QString(), 3, true);
            made.append({code, int(AppSvr.LastInsertId(kSysConn))});
        }
    }
    fill.Commit();
    return made;
}

// rows rows per leaf in each of the first reports report tables.
void FillRows(const QList<Leaf> &leaves, int reports, int rows)
{
    sqlite3 *db = AppSvr.Connection(kBudgetConn)->Handle();
    TTransaction fill(kBudgetConn);
    for (int r = 0; r < reports; ++r) {
        const QByteArray sql =
            QStringLiteral(
                "insert into bz%1%2 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, sfzh, zw, "
                "je1, je2, je3, je4, je5, je6, rs) values(?,?,0,0,0,?,?,?,?,?,?,?,?,?,?)")
                .arg(r)
                .arg(kYear)
                .toUtf8();
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
        int person = 0;
        for (const Leaf &leaf : leaves) {
            const QByteArray code = leaf.code.toUtf8();
            for (int i = 0; i < rows; ++i, ++person) {
                const QByteArray name = QStringLiteral("职工%1").arg(person).toUtf8();
                const QByteArray id =
                    QStringLiteral("1101011980%1").arg(person % 100000000, 8, 10, QChar('0')).toUtf8();
                sqlite3_bind_int(st, 1, leaf.id);
                sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 4, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 5, "科员", -1, SQLITE_STATIC);
                for (int c = 0; c < 6; ++c)
                    sqlite3_bind_double(st, 6 + c, 1000.25 * (c + 1) + i * 0.5);
                sqlite3_bind_int(st, 12, 1 + i % 3);
                sqlite3_step(st);
                sqlite3_reset(st);
            }
        }
        sqlite3_finalize(st);
    }
    fill.Commit();
}

// A finished installation: built once, its database files kept so that each
// receipt starts from the same state.
struct Installation {
    QString home;
    QString snapshot;
    TSession session; // the budget login of the installation, once open

    void Keep()
    {
        AppSvr.CloseAll();
        snapshot = home + QStringLiteral("snapshot/");
        QDir().mkpath(snapshot);
        for (const QString &file : DatabaseFiles())
            QFile::copy(home + file, snapshot + file);
    }
    void Restore() const
    {
        AppSvr.CloseAll();
        for (const QString &file : DatabaseFiles()) {
            QFile::remove(home + file);
            QFile::copy(snapshot + file, home + file);
            QFile::setPermissions(home + file, QFile::ReadOwner | QFile::WriteOwner);
        }
        OpenHome(home); // the same login as before: the snapshot holds its year
    }
};

// Builds an installation below (units with rows) and one above (the
// department, or the department with the office of code packedCode, and the
// same applied reports), and writes the pack of packedCode below.
struct PackPair {
    Installation below;
    Installation above;
    QString pack;
    qint64 rows = 0;
    int units = 0;

    PackPair(const QString &name, int mids, int leaves, int reports, int rowsPerLeaf,
             const QString &packedCode)
    {
        below.home = HomeOf(name + QStringLiteral("_below"));
        below.session = OpenHome(below.home);
        AddReports(below.session, reports);
        const QList<Leaf> made = AddUnits(mids, leaves);
        FillRows(made, reports, rowsPerLeaf);
        rows = qint64(made.size()) * reports * rowsPerLeaf;
        units = int(made.size()) + mids + 1;
        pack = Root().filePath(name + QStringLiteral(".RAR"));
        TPackUnit unit;
        unit.Code = packedCode;
        unit.Benelux = packedCode;
        unit.IDClass = int(packedCode.size()) / 3;
        PackData(unit, AppliedInputReports(below.session), below.session, pack);
        below.Keep();

        above.home = HomeOf(name + QStringLiteral("_above"));
        above.session = OpenHome(above.home);
        AddReports(above.session, reports);
        AddUnits(packedCode.size() > 3 ? 1 : 0, 0);
        above.Keep();
    }
};

// The whole receipt as the window runs it, every question answered yes and
// every overwrite question 全部覆盖, in the login session.
void ReceivePack(const QString &pack, const TSession &session)
{
    const TDataHeader header = ReadDataHeader(pack, session);
    if (!header.Refusal.isEmpty() || header.Missing)
        throw std::runtime_error("the pack was refused: " + header.Refusal.toStdString());
    TDataReceiveRun run(pack, header, session);
    run.Load();
    TUnitAnswers answers;
    answers.Stop = [](const QString &text) { throw std::runtime_error(text.toStdString()); };
    answers.YesNo = [](const QString &) { return true; };
    answers.Overwrite = [](const QString &) { return int(OverwriteYesToAll); };
    const std::optional<QStringList> kept = DecideUnits(run.CheckUnits(), answers);
    if (!kept || run.Audit(*kept).Failed)
        throw std::runtime_error("the receipt stopped");
    run.Merge();
}

// The counters also go to stderr: a benchmark that misses its target shows
// its error instead of its counters.
void Print(benchmark::State &state, const char *name)
{
    QTextStream err(stderr);
    err << name << ':';
    for (const auto &[key, counter] : state.counters)
        err << ' ' << QString::fromStdString(key) << '=' << counter.value;
    err << Qt::endl;
}

qint64 RunProcess(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error((program + " failed: " + process.readAllStandardError()).toStdString());
    if (out)
        *out = process.readAllStandardOutput();
    return timer.nsecsElapsed();
}

// ---------------------------------------------------------------------------
// Writing about 10 MB: 400 leaves x 4 reports x 28 rows.

void BM_WriteDataPack10MB(benchmark::State &state)
{
    static PackPair pair(QStringLiteral("write"), 1, 400, 4, 28, QStringLiteral("001001"));
    pair.below.Restore();
    // The pack's own text files, as the raw tool gets them.
    const QString files = Root().filePath(QStringLiteral("write_files"));
    QDir(files).removeRecursively();
    RunProcess(kUnzip, {"-q", "-P", PackPasswordSetting(), "-d", files, pair.pack});
    QStringList names;
    qint64 bytes = 0;
    {
        TPackSection section;
        TPackReader reader(pair.pack);
        reader.ReadSection(section);
        for (const QString &table : section.Tables) {
            names << QDir(files).filePath(table + QStringLiteral(".TXT"));
            bytes += QFileInfo(names.last()).size();
        }
        names << QDir(files).filePath(kDataSchemaName);
        bytes += QFileInfo(names.last()).size();
    }
    const TSession &session = pair.below.session;
    const QList<TRpt> reports = AppliedInputReports(session);
    TPackUnit unit;
    unit.Code = QStringLiteral("001001");
    unit.Benelux = unit.Code;
    unit.IDClass = 2;
    const QString pack = Root().filePath(QStringLiteral("write_ours.RAR"));
    const QString raw = Root().filePath(QStringLiteral("write_raw.zip"));
    bench::Paired paired(state);
    for (auto _ : state)
        paired.Round(
            [&] { PackData(unit, reports, session, pack); },
            [&](bench::Lap &lap) {
                lap.Pause();
                QFile::remove(raw);
                lap.Resume();
                RunProcess(kZip, QStringList{"-q", "-9", "-j", "-P", PackPasswordSetting(), raw} + names);
            });
    paired.Report(0.5, false);
    state.counters["text_MB"] = double(bytes) / 1e6;
    state.counters["pack_MB"] = double(QFileInfo(pack).size()) / 1e6;
    state.counters["zip_MB"] = double(QFileInfo(raw).size()) / 1e6;
    Print(state, "write 10 MB");
}
BENCHMARK(BM_WriteDataPack10MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// ---------------------------------------------------------------------------
// Receiving 10,000 units: 20 offices x 500 leaves, 2 reports x 2 rows each.

struct TableRows {
    QString table;
    QStringList columns;
    QList<QVariantList> rows;
};

// The rows the receipt brings, read from below into memory: the units of the
// year and every report row without its Id.
QList<TableRows> ReadBelow(const Installation &below)
{
    below.Restore();
    QList<TableRows> all;
    const auto read = [&](int conn, const QString &table, const QStringList &columns, const QString &where) {
        TableRows t{table, columns, {}};
        TAdoQuery q(conn);
        q.Open(QStringLiteral("SELECT %1 FROM %2 %3 ORDER BY rowid").arg(columns.join(u','), table, where));
        for (; !q.Eof(); q.Next())
            t.rows << q.Row();
        all << t;
    };
    read(kSysConn, QStringLiteral("Unit"),
         QString("CurYear,Dept_id,Dept_Code,Dept_Name,UnitTypeCode,UnitTypeName,UnitCode,ParenCode,IsDept,"
                 "IsLeaf,IDClass,Name,Benelux,Address,LinkPerson,LinkPhone,Principal,HndlePrincipal,"
                 "PersonnelPrincipal,IsAtBJ,Remark")
             .split(u','),
         QStringLiteral("WHERE UnitCode<>'001'")); // the department is there above already
    for (const TRpt &report : AppliedInputReports(below.session)) {
        QStringList columns = AppSvr.Connection(kBudgetConn)->FieldNames(report.TableName);
        columns.removeAll(QStringLiteral("Id"));
        read(kBudgetConn, report.TableName, columns, QString());
    }
    return all;
}

// Raw SQLite: the same rows inserted in one transaction on the year's
// connection, statements prepared once, values bound.
qint64 RawInsert(const QList<TableRows> &all)
{
    sqlite3 *db = AppSvr.Connection(kBudgetConn)->Handle();
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const TableRows &t : all) {
        const QByteArray sql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(t.table, t.columns.join(u','), QStringList(t.columns.size(), "?").join(u','))
                .toUtf8();
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        for (const QVariantList &row : t.rows) {
            for (int i = 0; i < row.size(); ++i) {
                const QVariant &v = row.at(i);
                if (v.isNull())
                    sqlite3_bind_null(st, i + 1);
                else if (v.typeId() == QMetaType::Double)
                    sqlite3_bind_double(st, i + 1, v.toDouble());
                else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int)
                    sqlite3_bind_int64(st, i + 1, v.toLongLong());
                else {
                    const QByteArray text = v.toString().toUtf8();
                    sqlite3_bind_text(st, i + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                }
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    }
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return timer.nsecsElapsed();
}

void BM_ReceiveDataPack10000Units(benchmark::State &state)
{
    static PackPair pair(QStringLiteral("receive"), 20, 500, 2, 2, QStringLiteral("001"));
    const QList<TableRows> rows = ReadBelow(pair.below);
    bench::Paired paired(state);
    for (auto _ : state) {
        paired.Round(
            [&](bench::Lap &lap) {
                lap.Pause();
                pair.above.Restore();
                lap.Resume();
                ReceivePack(pair.pack, pair.above.session);
                lap.Pause();
                if (AppSvr.OpenCount(QStringLiteral("SELECT ID FROM Unit WHERE CurYear=?"), {kYear},
                                     kSysConn) != pair.units)
                    bench::Fail(state, "every unit of the pack should be received");
            },
            [&](bench::Lap &lap) {
                lap.Pause();
                pair.above.Restore();
                lap.Resume();
                RawInsert(rows);
            });
    }
    paired.Report();
    state.counters["units"] = pair.units;
    state.counters["rows"] = double(pair.rows);
    Print(state, "receive 10,000 units");
}
BENCHMARK(BM_ReceiveDataPack10000Units)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// ---------------------------------------------------------------------------
// Peak memory: 500 leaves x 20 reports x 25 rows, each phase in a child.

const char *const kPhaseArg = "--pm-phase";

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

// Runs this program as a child for one phase; returns its peak in MB.
double PhasePeakMb(const QString &phase, const QString &home, const QString &pack)
{
    QByteArray out;
    RunProcess(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPhaseArg), phase, home, pack},
               &out);
    const int at = int(out.indexOf("PM-MAXRSS "));
    if (at < 0)
        throw std::runtime_error("the phase reported no peak: " + out.toStdString());
    return out.mid(at + 10).split('\n').first().trimmed().toDouble() / 1024.0;
}

// The child's side: open, then write or receive, then report the peak.
int RunPhase(const QString &phase, const QString &home, const QString &pack)
{
    try {
        const TSession session = OpenHome(home);
        if (phase == u"write") {
            TPackUnit unit;
            unit.Code = QStringLiteral("001001");
            unit.Benelux = unit.Code;
            unit.IDClass = 2;
            PackData(unit, AppliedInputReports(session), session, pack);
        } else if (phase == u"receive") {
            ReceivePack(pack, session);
        }
        AppSvr.CloseAll();
    } catch (const AppError &e) {
        QTextStream(stderr) << e.message() << Qt::endl;
        return 1;
    } catch (const std::exception &e) {
        QTextStream(stderr) << e.what() << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "PM-MAXRSS " << PeakKb() << Qt::endl;
    return 0;
}

void BM_PeakMemory500Units20Reports(benchmark::State &state)
{
    static PackPair pair(QStringLiteral("memory"), 1, 500, 20, 25, QStringLiteral("001001"));
    AppSvr.CloseAll();
    const QString pack = Root().filePath(QStringLiteral("memory_child.RAR"));
    double idle = 0, write = 0, receive = 0;
    for (auto _ : state) {
        pair.below.Restore();
        pair.above.Restore();
        AppSvr.CloseAll();
        idle = PhasePeakMb(QStringLiteral("idle"), pair.below.home, pack);
        write = PhasePeakMb(QStringLiteral("write"), pair.below.home, pack);
        receive = PhasePeakMb(QStringLiteral("receive"), pair.above.home, pack);
    }
    OpenHome(pair.above.home);
    const int received = AppSvr.OpenCount(QStringLiteral("SELECT Id FROM bz192026"), {}, kBudgetConn);
    state.counters["rows"] = double(pair.rows);
    state.counters["pack_MB"] = double(QFileInfo(pack).size()) / 1e6;
    state.counters["peak_MB_open_only"] = idle;
    state.counters["peak_MB_write"] = write;
    state.counters["peak_MB_receive"] = receive;
    // What the work adds to what the program holds once it is open.
    state.counters["added_MB_write"] = write - idle;
    state.counters["added_MB_receive"] = receive - idle;
    Print(state, "peak memory");
    if (write >= 200 || receive >= 200)
        bench::Fail(state, "a phase peaked at 200 MB or more");
    if (received != 500 * 25)
        bench::Fail(state, "the receiving child should have received every row");
}
BENCHMARK(BM_PeakMemory500Units20Reports)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], kPhaseArg) == 0) {
        QCoreApplication app(argc, argv);
        return RunPhase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }
    return bench::RunWidgetBenchmarks(argc, argv);
}
