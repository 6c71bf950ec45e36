// Data packs at size, each against its raw limit measured in the same run:
// - writing a data pack of about 10 MB of text files against `zip -9 -P` on
//   the very text files of that pack;
// - receiving and merging a pack of 10,000 units against the whole work a
//   receipt cannot avoid, done plainly (the pack unzipped, deciphered and
//   parsed, the same rows inserted in one transaction, the end state checked
//   equal to the program's); beside it, the inserts alone with their values
//   prepared beforehand (`inserts_ms`, `x_inserts`);
// - peak memory of writing and of receiving a pack of 500 leaf units x 20
//   reports (250,000 rows), each phase in a child process of its own (its
//   own VmHWM), next to a child that only opens the program folder.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "Paired.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Session.h"
#include "core/Years.h"
#include "exchange/DataPack.h"
#include "exchange/DataReceive.h"
#include "exchange/PackContainer.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "platform/OverwriteAnswer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zip.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
// Builds pairs of program folders under one temporary directory, a sending one filled with units
// and rows and a receiving one with the same reports, and runs pack writing and receiving on them
// beside plain counterparts. A pair is built once per benchmark, and its kept database files are
// copied back before each receipt, since a receipt changes them. Every folder is opened through
// the one set behind bench::Databases(), so opening one closes the other. The memory case starts
// this program again as a child, and main sends that child to a single phase instead of the
// benchmarks.
constexpr int kYear = 2026;
const QString kZip = QStringLiteral("/usr/bin/zip");
const QString kUnzip = QStringLiteral("/usr/bin/unzip");

// Columns of every generated list report after the default ones.
const struct {
    const char *name;
    // Type 1 becomes an integer column, 2 a varchar(50) and 4 a double in AddReports. FillRows
    // names and binds the same ten columns by hand, so a change to this list needs the matching
    // change there.
    int type; // ReportCol.FieldType
} kColumns[] = {{"xm", 2},  {"sfzh", 2}, {"zw", 2},  {"je1", 4}, {"je2", 4},
                {"je3", 4}, {"je4", 4},  {"je5", 4}, {"je6", 4}, {"rs", 1}};

// A function-local static, so the directory is made on first use and removed at normal exit. The
// memory children get their paths as arguments and never call this, so they make no directory of
// their own.
QTemporaryDir &Root()
{
    static QTemporaryDir root;
    return root;
}

// The trailing slash matters: file names are appended to a home by plain concatenation, as in home
// + file.
QString HomeOf(const QString &name)
{
    return Root().filePath(name) + u'/';
}

// The files that Keep and Restore copy. The year is spelled out in two of the names, so a change
// of kYear has to be made here too, and in the query on bz192026 in the memory benchmark.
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
    // Whatever folder was open before is closed first, because the new one is opened through the
    // same shared set of databases.
    bench::Databases().CloseAll();
    QString error;
    if (!SetUpProgramFolder({"bench", "--home", home}, &error) || !bench::Databases().DataModuleCreate())
        throw std::runtime_error(("cannot open the program folder: " + error).toStdString());
    // A home seen for the first time gets its year created; a restored one, or one handed to a
    // child process, already has it and is only opened. Either way a false result ends in the
    // throw.
    if (YearExists(bench::Databases().ADOConn, kYear)
            ? !OpenYearDatabases(bench::Databases(), kYear)
            : !CreateYearDatabasesFor(bench::Databases(), kYear, true))
        throw std::runtime_error("cannot open the business year");
    return bench::YearSession(kYear, TBudgetType::Budget);
}

void Exec(TConnection db, const QString &sql, const QVariantList &params = {})
{
    db->Exec(sql, params);
}

// Applied list reports bz0 .. bz<count-1> with empty data tables.
void AddReports(const TSession &session, int count)
{
    // One transaction for all reports, so that SQLite does not commit each statement by itself.
    TTransaction fill(session.BudgetDb);
    for (int r = 0; r < count; ++r) {
        // Report 0 gets the caption bz0 and the table bz02026, report 19 the table bz192026.
        // FillRows and the memory benchmark build or spell the same names.
        const QString caption = QStringLiteral("bz%1").arg(r);
        const QString table = caption + QString::number(kYear);
        Exec(
            session.BudgetDb,
            "insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, TableName, "
            "IsApply, StartRow, MoneyUnit, AdaptScope) values(?,?,?,?,1,1,'0',?,1,5,0,0)",
            {session.YearId, caption, caption, QString::number(r), table});
        // Read straight after the ReportM insert, because the ReportCol inserts below move the
        // last id on.
        const int id = int(session.BudgetDb->LastInsertId());
        // The default columns, which get no ReportCol row here; only those of kColumns are
        // described there.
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
            Exec(session.BudgetDb,
                 "insert into ReportCol(ReportId, FName, FieldType, SizeNum, Caption, ColNum) "
                 "values(?,?,?,?,?,?)",
                 {id, c.name, c.type, c.type == 2 ? 50 : 0, c.name, colNum++});
            defs << QString::fromLatin1(c.name) + (c.type == 2   ? " varchar(50)"
                                                   : c.type == 1 ? " integer"
                                                                 : " double");
        }
        Exec(session.BudgetDb, QStringLiteral("create table %1 (%2)").arg(table, defs.join(", ")));
        Exec(session.BudgetDb, QStringLiteral("create index %1_UnitCode on %1(UnitCode)").arg(table));
    }
    fill.Commit();
}

struct Leaf {
    QString code;
    // Row id of the unit in the folder that sends. FillRows writes it to UnitId; it means nothing
    // in the receiving folder, where a receipt has to look up its own id by UnitCode.
    int id = 0;
};

// The department 001 and mids offices under it, each with leaves leaf
// units; the offices and leaves only when mids > 0.
QList<Leaf> AddUnits(const TSession &session, int mids, int leaves)
{
    QList<Leaf> made;
    TTransaction fill(session.SystemDb);
    // The numbers 1, 2 and 3 passed for department, office and leaf are the depth in the tree, one
    // level for every three characters of the code, which is how PackPair derives IDClass as well.
    bench::InsertUnit("001", QString(), QString(), 1, false);
    for (int m = 1; m <= mids; ++m) {
        const QString mid = bench::UnitCode("001", m);
        bench::InsertUnit(mid, "001", QString(), 2, false);
        for (int l = 1; l <= leaves; ++l) {
            const QString code = bench::UnitCode(mid, l);
            bench::InsertUnit(code, mid, QString(), 3, true);
            // The id must be taken before the next unit is inserted. Only leaves are returned,
            // since only they get report rows.
            made.append({code, int(session.SystemDb->LastInsertId())});
        }
    }
    fill.Commit();
    return made;
}

// rows rows per leaf in each of the first reports report tables.
void FillRows(const TSession &session, const QList<Leaf> &leaves, int reports, int rows)
{
    // The rows go in through the bare SQLite handle, with one statement prepared per table and
    // bound again for each row, which keeps the set-up of up to 250,000 rows short.
    sqlite3 *db = session.BudgetDb->Handle();
    TTransaction fill(session.BudgetDb);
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
        // Starts again at 0 for every report, so the same numbered names and ids appear in each
        // table.
        int person = 0;
        for (const Leaf &leaf : leaves) {
            const QByteArray code = leaf.code.toUtf8();
            for (int i = 0; i < rows; ++i, ++person) {
                const QByteArray name = QStringLiteral("职工%1").arg(person).toUtf8();
                // Ten fixed digits and the person number padded to eight make 18 characters, which
                // fits the 50 of the column: person 7 gives 110101198000000007. The remainder
                // keeps the number from growing past eight digits.
                const QByteArray id =
                    QStringLiteral("1101011980%1").arg(person % 100000000, 8, 10, QChar('0')).toUtf8();
                sqlite3_bind_int(st, 1, leaf.id);
                sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 4, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(st, 5, "科员", -1, SQLITE_STATIC);
                // Parameters 6 to 11 are je1 to je6. The amounts vary by column and row: je2 (c =
                // 1) in the fourth row (i = 3) is 2000.5 + 1.5 = 2002.
                for (int c = 0; c < 6; ++c)
                    sqlite3_bind_double(st, 6 + c, 1000.25 * (c + 1) + i * 0.5);
                sqlite3_bind_int(st, 12, 1 + i % 3);
                sqlite3_step(st);
                // A reset statement keeps its bindings, which does no harm here because all twelve
                // parameters are bound again for the next row.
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

    // Closes the databases before copying, so that the files on disk are complete and no
    // connection is still writing to them. It leaves no folder open; a caller that wants to go on
    // must use Restore or OpenHome.
    void Keep()
    {
        bench::Databases().CloseAll();
        snapshot = home + QStringLiteral("snapshot/");
        QDir().mkpath(snapshot);
        for (const QString &file : DatabaseFiles())
            QFile::copy(home + file, snapshot + file);
    }
    // Puts the kept files back and opens the folder again, so on return this installation is the
    // open one and the other of the pair is closed. Benchmarks keep this out of their timed parts.
    void Restore() const
    {
        bench::Databases().CloseAll();
        for (const QString &file : DatabaseFiles()) {
            // QFile::copy does not overwrite an existing file, so the used database has to go
            // first.
            QFile::remove(home + file);
            QFile::copy(snapshot + file, home + file);
            // A copy takes over the permissions of its source; setting them here makes sure the
            // owner can write to the database.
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
    // All units below, the department and offices included: 20 offices of 500 leaves give 10,000 +
    // 20 + 1 = 10,021.
    int units = 0;

    // The order of steps matters. The folder below is filled and its pack written while it is
    // open, and only then is the one above opened, which closes the first. Both end with Keep, so
    // no folder is open when the constructor returns and a benchmark has to call Restore before
    // using a session.
    PackPair(const QString &name, int mids, int leaves, int reports, int rowsPerLeaf,
             const QString &packedCode)
    {
        below.home = HomeOf(name + QStringLiteral("_below"));
        below.session = OpenHome(below.home);
        AddReports(below.session, reports);
        const QList<Leaf> made = AddUnits(below.session, mids, leaves);
        FillRows(below.session, made, reports, rowsPerLeaf);
        // For the receiving benchmark this is 10,000 leaves x 2 reports x 2 rows = 40,000 rows.
        rows = qint64(made.size()) * reports * rowsPerLeaf;
        units = int(made.size()) + mids + 1;
        pack = Root().filePath(name + QStringLiteral(".RAR"));
        TPackUnit unit;
        unit.Code = packedCode;
        unit.Benelux = packedCode;
        // Three characters of code per level: 001 is level 1 and 001001 is level 2.
        unit.IDClass = int(packedCode.size()) / 3;
        PackData(unit, AppliedInputReports(below.session), below.session, pack);
        below.Keep();

        above.home = HomeOf(name + QStringLiteral("_above"));
        above.session = OpenHome(above.home);
        AddReports(above.session, reports);
        // For a pack of 001001 the folder above gets the department and that one office, without
        // leaves; for a pack of 001 the department alone. The leaves are thus always new to the
        // receiver.
        AddUnits(above.session, packedCode.size() > 3 ? 1 : 0, 0);
        above.Keep();
    }
};

// The whole receipt as the window runs it, every question answered yes and
// every overwrite question 全部覆盖, in the login session.
void ReceivePack(const QString &pack, const TSession &session)
{
    const TDataHeader header = ReadDataHeader(pack, session);
    // A refusal must end the run with an error, otherwise a receipt that did nothing would be
    // measured as a very fast one.
    if (!header.Refusal.isEmpty() || header.Missing)
        throw std::runtime_error("the pack was refused: " + header.Refusal.toStdString());
    TDataReceiveRun run(pack, header, session);
    // The steps follow one another strictly: Load, then CheckUnits, whose result DecideUnits turns
    // into the list of units to keep, then Audit on that list, and Merge only when the audit has
    // not failed.
    run.Load();
    TUnitAnswers answers;
    // Where a user would be shown a message that stops the receipt, the benchmark throws with that
    // text.
    answers.Stop = [](const QString &text) { throw std::runtime_error(text.toStdString()); };
    answers.YesNo = [](const QString &) { return true; };
    answers.Overwrite = [](const QString &) { return int(OverwriteYesToAll); };
    // An empty optional means the decision ended in a stop, which is different from a list that
    // holds no units.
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

// Runs a program to its end and returns the elapsed nanoseconds, process start included. When out
// is given, it receives the standard output.
qint64 RunProcess(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(program, arguments);
    // The limit is 600,000 ms, ten minutes. A timeout, a crash and a non-zero exit code all become
    // one exception that carries what the program wrote to standard error.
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
    // Static, so the folders and the pack are built once and reused if the function is called
    // again.
    static PackPair pair(QStringLiteral("write"), 1, 400, 4, 28, QStringLiteral("001001"));
    // The constructor of the pair leaves everything closed, so the sending folder has to be opened
    // before its session is used.
    pair.below.Restore();
    // The pack's own text files, as the raw tool gets them.
    const QString files = Root().filePath(QStringLiteral("write_files"));
    // Files left by an earlier call would make unzip ask whether to replace them.
    QDir(files).removeRecursively();
    RunProcess(kUnzip, {"-q", "-P", PackPasswordSetting(), "-d", files, pair.pack});
    QStringList names;
    qint64 bytes = 0;
    {
        // The reader lives in a scope of its own and is gone before timing starts. The table names
        // come from the pack itself, so the raw tool compresses the same text files, with the
        // schema file added last.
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
    // Looked up outside the loop, so that finding the reports is not counted as writing.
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
                // Removing the old archive is not timed but is needed: zip updates an existing
                // archive instead of starting a new one.
                lap.Pause();
                QFile::remove(raw);
                lap.Resume();
                // With -j the entries are stored under their bare file names, without the path of
                // the temporary directory.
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

// The rows the receipt brings, read from below into memory and prepared
// for binding (texts as UTF-8) before any timing: the units of the year and
// every report row without its Id.
struct RawValue {
    // A value that Prepared leaves untouched is Null; otherwise kind tells which one of the three
    // members below is filled.
    enum Kind { Null, Integer, Real, Text } kind = Null;
    qint64 integer = 0;
    double real = 0;
    QByteArray text;
};

// One table to insert: every row holds its values in the order of columns, so position i in a row
// belongs to placeholder i + 1 in RawInsert.
struct TableRows {
    QString table;
    QStringList columns;
    std::vector<std::vector<RawValue>> rows;
};

// Keeps integer and real values as such and turns every other type into UTF-8 text, so that
// RawInsert only has to pick the matching bind call and spends no time on conversion.
RawValue Prepared(const QVariant &v)
{
    RawValue out;
    if (v.isNull())
        return out;
    if (v.typeId() == QMetaType::Double) {
        out.kind = RawValue::Real;
        out.real = v.toDouble();
    } else if (v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Int) {
        out.kind = RawValue::Integer;
        out.integer = v.toLongLong();
    } else {
        out.kind = RawValue::Text;
        out.text = v.toString().toUtf8();
    }
    return out;
}

// The Unit columns the receipt writes (those of the program's insert).
const QStringList &UnitColumns()
{
    static const QStringList columns =
        QString("CurYear,Dept_id,Dept_Code,Dept_Name,UnitTypeCode,UnitTypeName,UnitCode,ParenCode,IsDept,"
                "IsLeaf,IDClass,Name,Benelux,Address,LinkPerson,LinkPhone,Principal,HndlePrincipal,"
                "PersonnelPrincipal,IsAtBJ,Remark")
            .split(u',');
    return columns;
}

// Restores and opens the folder below, so the caller must restore the one above before inserting.
// The result holds plain values and no connection, and stays usable after the databases are
// closed.
QList<TableRows> ReadBelow(const Installation &below)
{
    below.Restore();
    QList<TableRows> all;
    const auto read = [&](TConnection db, const QString &table, const QStringList &columns,
                          const QString &where) {
        TableRows t{table, columns, {}};
        TAdoQuery q(db);
        q.Open(QStringLiteral("SELECT %1 FROM %2 %3 ORDER BY rowid").arg(columns.join(u','), table, where));
        for (; !q.Eof(); q.Next()) {
            std::vector<RawValue> row;
            for (const QVariant &v : q.Row())
                row.push_back(Prepared(v));
            t.rows.push_back(std::move(row));
        }
        all << t;
    };
    read(below.session.SystemDb, QStringLiteral("Unit"), UnitColumns(),
         QStringLiteral("WHERE UnitCode<>'001'")); // the department is there above already
    for (const TRpt &report : AppliedInputReports(below.session)) {
        QStringList columns = below.session.BudgetDb->FieldNames(report.TableName);
        // Without the Id, the receiving table numbers the rows itself.
        columns.removeAll(QStringLiteral("Id"));
        read(below.session.BudgetDb, report.TableName, columns, QString());
    }
    return all;
}

sqlite3_stmt *Prepare(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return st;
}

// The overload for a bare handle; the one further up takes the program's connection. This one is
// used for BEGIN and COMMIT, with failures turned into exceptions.
void Exec(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Runs a statement that returns no rows and resets it for the next one. Anything but SQLITE_DONE
// is an error, so a row that SQLite rejects cannot pass unnoticed.
void Step(sqlite3 *db, sqlite3_stmt *st)
{
    if (sqlite3_step(st) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(st);
}

// The inserts alone: the prepared rows inserted in one transaction on the
// year's connection, statements prepared once, values bound. It leaves out
// what a receipt cannot: reading the pack, and the rows' local unit ids.
void RawInsert(TConnection year, const QList<TableRows> &all)
{
    sqlite3 *db = year->Handle();
    Exec(db, "BEGIN");
    for (const TableRows &t : all) {
        sqlite3_stmt *st =
            Prepare(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(t.table, t.columns.join(u','), QStringList(t.columns.size(), "?").join(u','))
                            .toUtf8());
        for (const std::vector<RawValue> &row : t.rows) {
            for (int i = 0; i < int(row.size()); ++i) {
                // Placeholders count from 1 and the row from 0. Since bindings outlive a reset,
                // Null is bound explicitly too, or the value of the previous row would be inserted
                // again.
                const RawValue &v = row[size_t(i)];
                switch (v.kind) {
                case RawValue::Null:
                    sqlite3_bind_null(st, i + 1);
                    break;
                case RawValue::Integer:
                    sqlite3_bind_int64(st, i + 1, v.integer);
                    break;
                case RawValue::Real:
                    sqlite3_bind_double(st, i + 1, v.real);
                    break;
                case RawValue::Text:
                    // No copy is needed here: the bytes belong to all, which outlives every step
                    // of the statement.
                    sqlite3_bind_text(st, i + 1, v.text.constData(), int(v.text.size()), SQLITE_STATIC);
                    break;
                }
            }
            Step(db, st);
        }
        sqlite3_finalize(st);
    }
    Exec(db, "COMMIT");
}

// The whole work a receipt cannot avoid, written plainly with no code of the
// program's: the pack opened with libzip under the pack password, every
// entry read, each line deciphered, split at its commas (quotes doubled
// inside quoted fields), each field taken as its layout's type (GBK texts
// to UTF-8 by iconv), and the rows inserted in one transaction: the units
// new here (their ids kept by code), the duties not known here, and every
// report row with its local unit's id, OutFlag 0 and RecieveFlag 1.
class RawReceipt
{
public:
    // Done once per object, so the conversions of password and key and the opening of the
    // converter stay outside the timed runs. The key is kept as GBK bytes because the cipher works
    // byte by byte. Note that iconv_open takes the target encoding first.
    RawReceipt()
        : m_password(PackPasswordSetting().toLatin1()), m_key(ToGbk(CipherKeySetting())),
          m_gbk(iconv_open("UTF-8", "GBK"))
    {
    }
    ~RawReceipt() { iconv_close(m_gbk); }

    // Reads everything through the year's connection, Unit and Duty included, so one transaction
    // covers the whole receipt. Units come first, because the report rows need the local ids
    // collected from them.
    void Run(TConnection yearDb, const QString &pack, int year)
    {
        sqlite3 *db = yearDb->Handle();
        int error = 0;
        // The password is set for the whole archive, so entry can open each file without passing
        // it again.
        zip_t *zip = zip_open(QFile::encodeName(pack).constData(), ZIP_RDONLY, &error);
        if (!zip || zip_set_default_password(zip, m_password.constData()) != 0)
            throw std::runtime_error("raw: cannot open the pack");
        const QByteArray schema = entry(zip, "SCHEMA.INI");
        const QList<QByteArray> schemaLines = schema.split('\n');
        // Collects the columns of one file from the schema: the lines between its section heading
        // and the next heading, in the order they are written. That order has to be the order of
        // the fields in the text file, since fields are matched to columns by position.
        const auto layout = [&](const QByteArray &file) {
            std::vector<std::pair<QByteArray, char>> columns; // name, kind: i r b t
            bool in = false;
            for (QByteArray line : schemaLines) {
                line = line.trimmed();
                // Each heading switches collection on or off, so a later section ends the wanted
                // one.
                if (line.startsWith('['))
                    in = line.mid(1, line.size() - 2).compare(file, Qt::CaseInsensitive) == 0;
                else if (in && line.startsWith("Col") && line.size() > 3 && line[3] >= '0' &&
                         line[3] <= '9') {
                    // The digit check before this lets Col1= through but not a setting such as
                    // ColNameHeader=. The line Col2=je1 Double gives the name je1 and the kind r.
                    const QByteArray value = line.mid(line.indexOf('=') + 1);
                    const qsizetype space = value.indexOf(' ');
                    const QByteArray type = value.mid(space + 1).toLower();
                    // The whole rest of the line is compared, so a type followed by a width, such
                    // as char width 50, matches none of the names and is taken as text.
                    const char kind = type == "integer" || type == "long" ? 'i'
                                      : type == "double"                  ? 'r'
                                      : type == "bit"                     ? 'b'
                                                                          : 't';
                    columns.emplace_back(value.left(space), kind);
                }
            }
            return columns;
        };

        Exec(db, "BEGIN");
        // The units: those not here yet, in the pack's order (by code).
        QSet<QByteArray> here;
        {
            sqlite3_stmt *st = Prepare(db, "SELECT UnitCode FROM Unit WHERE CurYear=?");
            sqlite3_bind_int(st, 1, year);
            while (sqlite3_step(st) == SQLITE_ROW)
                here.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))));
            sqlite3_finalize(st);
        }
        QHash<QByteArray, qint64> unitIds;
        {
            const auto columns = layout("Unit.TXT");
            // Filled in the order of UnitColumns, so entry k feeds placeholder k + 1 of the
            // insert, whatever order the pack uses. This needs each of those columns to be present
            // in the layout.
            std::vector<int> to; // the pack column of each inserted column
            for (const QString &name : UnitColumns())
                for (int i = 0; i < int(columns.size()); ++i)
                    if (columns[size_t(i)].first.compare(name.toLatin1(), Qt::CaseInsensitive) == 0)
                        to.push_back(i);
            int codeAt = -1;
            for (int i = 0; i < int(columns.size()); ++i)
                if (columns[size_t(i)].first.compare("UnitCode", Qt::CaseInsensitive) == 0)
                    codeAt = i;
            sqlite3_stmt *insert = Prepare(
                db, QStringLiteral("INSERT INTO Unit (%1) VALUES (%2)")
                        .arg(UnitColumns().join(u','), QStringList(UnitColumns().size(), "?").join(u','))
                        .toUtf8());
            lines(entry(zip, "Unit.TXT"), columns, [&](const std::vector<Field> &fields) {
                const QByteArray code(fields[size_t(codeAt)].data, fields[size_t(codeAt)].size);
                // A unit that already exists keeps its local row unchanged; its id is picked up by
                // the query after the loop.
                if (here.contains(code))
                    return;
                for (int k = 0; k < int(to.size()); ++k)
                    bind(insert, k + 1, fields[size_t(to[size_t(k)])], columns[size_t(to[size_t(k)])].second);
                Step(db, insert);
                here.insert(code);
                unitIds.insert(code, sqlite3_last_insert_rowid(db));
            });
            sqlite3_finalize(insert);
            // Adds the units that were here before the receipt, such as the department, whose
            // report rows need a local id as well.
            sqlite3_stmt *local = Prepare(db, "SELECT UnitCode, ID FROM Unit WHERE CurYear=?");
            sqlite3_bind_int(local, 1, year);
            while (sqlite3_step(local) == SQLITE_ROW)
                unitIds.insert(QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(local, 0))),
                               sqlite3_column_int64(local, 1));
            sqlite3_finalize(local);
        }
        // The duties not known here.
        {
            const auto columns = layout("Duty.TXT");
            int nameAt = -1;
            for (int i = 0; i < int(columns.size()); ++i)
                if (columns[size_t(i)].first.compare("D_Name", Qt::CaseInsensitive) == 0)
                    nameAt = i;
            // The parameter ?1 is used twice, so one bind gives both the value and the check. The
            // check sees rows inserted earlier in this transaction, so a name repeated in the pack
            // goes in once.
            sqlite3_stmt *insert =
                Prepare(db, "INSERT INTO Duty (D_Name) SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM Duty WHERE "
                            "D_Name=?1)");
            lines(entry(zip, "Duty.TXT"), columns, [&](const std::vector<Field> &fields) {
                // Both a missing field and an empty quoted one are passed over; split tells them
                // apart, but neither is a name.
                if (fields[size_t(nameAt)].null || fields[size_t(nameAt)].size == 0)
                    return;
                bind(insert, 1, fields[size_t(nameAt)], 't');
                Step(db, insert);
            });
            sqlite3_finalize(insert);
        }
        // The report rows.
        for (zip_int64_t e = 0, n = zip_get_num_entries(zip, 0); e < n; ++e) {
            const QByteArray name = zip_get_name(zip, zip_uint64_t(e), 0);
            if (!name.endsWith(".TXT") || name == "Unit.TXT" || name == "Duty.TXT")
                continue;
            const auto columns = layout(name);
            // Cutting the four characters of .TXT leaves the table name: bz02026.TXT fills
            // bz02026.
            const QByteArray table = name.chopped(4);
            QStringList names;
            std::vector<int> from;
            int codeAt = -1;
            for (int i = 0; i < int(columns.size()); ++i) {
                const QByteArray &column = columns[size_t(i)].first;
                if (column.compare("UnitCode", Qt::CaseInsensitive) == 0)
                    codeAt = i;
                // These four are not copied from the pack. Id is given by the receiving table,
                // UnitId is the sender's number and is replaced by the local one, and the two
                // flags are fixed in the insert.
                if (column.compare("Id", Qt::CaseInsensitive) == 0 ||
                    column.compare("UnitId", Qt::CaseInsensitive) == 0 ||
                    column.compare("OutFlag", Qt::CaseInsensitive) == 0 ||
                    column.compare("RecieveFlag", Qt::CaseInsensitive) == 0)
                    continue;
                names << QString::fromLatin1(column);
                from.push_back(i);
            }
            sqlite3_stmt *insert =
                Prepare(db, QStringLiteral("INSERT INTO %1 (%2,UnitId,OutFlag,RecieveFlag) VALUES (%3,?,0,1)")
                                .arg(QString::fromLatin1(table), names.join(u','),
                                     QStringList(names.size(), "?").join(u','))
                                .toUtf8());
            lines(entry(zip, name), columns, [&](const std::vector<Field> &fields) {
                const Field &code = fields[size_t(codeAt)];
                // The lookup key only refers to the field's bytes, which saves a copy per row; it
                // is valid because the field lives until the next line is read.
                const auto id = unitIds.constFind(QByteArray::fromRawData(code.data, code.size));
                // A row whose unit is unknown in this year is left out.
                if (id == unitIds.cend())
                    return;
                for (int k = 0; k < int(from.size()); ++k)
                    bind(insert, k + 1, fields[size_t(from[size_t(k)])],
                         columns[size_t(from[size_t(k)])].second);
                // UnitId is the first column after the copied ones, so its placeholder is one past
                // their count.
                sqlite3_bind_int64(insert, int(from.size()) + 1, *id);
                Step(db, insert);
            });
            sqlite3_finalize(insert);
        }
        zip_close(zip);
        Exec(db, "COMMIT");
    }

private:
    // One value of a record. The data is not terminated by a zero and points into m_plain or
    // m_unquoted, so it is valid only until the next line is split. An empty unquoted field is
    // null, while an empty quoted one is a text of length 0.
    struct Field {
        const char *data = nullptr;
        int size = 0;
        bool null = true;
        bool quoted = false;
    };

    // Reads a whole entry into memory, with its name matched regardless of case. A missing entry
    // or a short read throws, so no half-read table is inserted.
    QByteArray entry(zip_t *zip, const char *name)
    {
        zip_stat_t st;
        zip_file_t *file = nullptr;
        if (zip_stat(zip, name, ZIP_FL_NOCASE, &st) != 0 || !(file = zip_fopen(zip, name, ZIP_FL_NOCASE)))
            throw std::runtime_error(std::string("raw: no entry ") + name);
        // The size is that of the unpacked data. The buffer may start uninitialised because it is
        // returned only when the read has filled all of it.
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        const bool read = zip_fread(file, bytes.data(), st.size) == zip_int64_t(st.size);
        zip_fclose(file);
        if (!read)
            throw std::runtime_error(std::string("raw: cannot read ") + name);
        return bytes;
    }

    // Deciphers each line of text (a seed pair, then pairs xored with the
    // key and taken from the previous pair), splits the records after the
    // header and hands their fields to row.
    template <typename Row>
    void lines(const QByteArray &text, const std::vector<std::pair<QByteArray, char>> &columns, Row row)
    {
        // Setting bit 0x20 turns A to F into lower case, so both cases are accepted: B gives 11.
        const auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        const unsigned char *key = reinterpret_cast<const unsigned char *>(m_key.constData());
        const qsizetype keyLength = m_key.size();
        const char *p = text.constData(), *end = p + text.size();
        bool header = true;
        std::vector<Field> fields;
        while (p < end) {
            const char *eol = static_cast<const char *>(memchr(p, '\n', size_t(end - p)));
            const char *stop = eol ? eol : end;
            // Lines may end in CR LF or LF alone; the CR must not be counted among the hex digits.
            const char *lineEnd = stop > p && stop[-1] == '\r' ? stop - 1 : stop;
            const qsizetype n = lineEnd - p;
            // Two digits are the seed and every further pair is one character, so a line of 10
            // digits gives 4. The member buffers are reused from line to line to avoid an
            // allocation for each record.
            m_plain.resize(n > 2 ? (n - 2) / 2 : 0);
            if (n >= 2) {
                int prev = hex(p[0]) * 16 + hex(p[1]);
                // The position in the key starts at 0 on every line, so each line can be
                // deciphered without the ones before it.
                qsizetype at = 0;
                char *o = m_plain.data();
                for (qsizetype i = 2; i + 1 < n; i += 2) {
                    const int c = hex(p[i]) * 16 + hex(p[i + 1]);
                    // The previous pair is subtracted from x, with 255 added when x is not larger.
                    // For prev 16 and x 81 the result is 65, the letter A; for prev 200 and x 5 it
                    // is 5 + 255 - 200 = 60.
                    int x = c ^ key[at];
                    if (++at == keyLength)
                        at = 0;
                    *o++ = char(x > prev ? x - prev : x + 255 - prev);
                    // The chain runs over the cipher values as read, not over the deciphered
                    // characters.
                    prev = c;
                }
            }
            // A last line without a line break is still handled, and a final line break does not
            // produce an empty record.
            p = eol ? eol + 1 : end;
            if (header) {
                header = false;
                continue;
            }
            split(fields);
            // Guards the access by position in the row handlers, which index the fields with
            // numbers taken from the layout.
            if (fields.size() != columns.size())
                throw std::runtime_error("raw: a line does not fit its layout");
            row(fields);
        }
    }

    // Cuts m_plain into fields. Unquoted fields point straight into it; quoted ones are copied
    // without their quotes. The text "a""b",5 gives a"b and 5.
    void split(std::vector<Field> &fields)
    {
        fields.clear();
        // Unquoting only drops characters, so the size of the line is enough for all its quoted
        // fields together. The buffer must not grow while splitting, as earlier fields point into
        // it.
        m_unquoted.resize(m_plain.size());
        char *out = m_unquoted.data();
        const char *p = m_plain.constData(), *end = p + m_plain.size();
        while (true) {
            Field f;
            if (p < end && *p == '"') {
                f.data = out;
                f.quoted = true;
                f.null = false;
                for (++p; p < end; ++p) {
                    if (*p == '"') {
                        // Two quotes in a row stand for one quote inside the field; a single one
                        // ends it. Commas met before that belong to the text.
                        if (p + 1 < end && p[1] == '"') {
                            *out++ = '"';
                            ++p;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    *out++ = *p;
                }
                f.size = int(out - f.data);
            } else {
                const char *comma = static_cast<const char *>(memchr(p, ',', size_t(end - p)));
                const char *stop = comma ? comma : end;
                f.data = p;
                f.size = int(stop - p);
                f.null = f.size == 0;
                p = stop;
            }
            fields.push_back(f);
            if (p >= end)
                break;
            ++p; // the comma
            // A line that ends in a comma has one more, empty field, which the loop would miss:
            // 1,2, gives three fields, the last one null.
            if (p == end) {
                fields.push_back(Field{});
                break;
            }
        }
    }

    // Binds one field under the kind its layout gave it. Null is settled before the kind is looked
    // at, so an empty number becomes NULL and not 0.
    void bind(sqlite3_stmt *st, int at, const Field &f, char kind)
    {
        if (f.null) {
            sqlite3_bind_null(st, at);
            return;
        }
        switch (kind) {
        case 'i':
            // The field goes through a std::string because strtoll needs a terminating zero and
            // the field has none.
            sqlite3_bind_int64(st, at,
                               std::strtoll(std::string(f.data, size_t(f.size)).c_str(), nullptr, 10));
            return;
        case 'b':
            // Only the first character counts: 1, -1, True and Yes give 1, while 0 and False give
            // 0.
            sqlite3_bind_int(st, at,
                             f.size > 0 && (f.data[0] == '1' || f.data[0] == '-' ||
                                            (f.data[0] | 0x20) == 't' || (f.data[0] | 0x20) == 'y')
                                 ? 1
                                 : 0);
            return;
        case 'r':
            sqlite3_bind_double(st, at, std::strtod(std::string(f.data, size_t(f.size)).c_str(), nullptr));
            return;
        default:
            break;
        }
        // Bytes below 0x80 are the same in GBK and UTF-8, so a pure ASCII text needs no
        // conversion.
        bool ascii = true;
        for (int i = 0; i < f.size && ascii; ++i)
            ascii = (f.data[i] & 0x80) == 0;
        if (ascii) {
            sqlite3_bind_text(st, at, f.data, f.size, SQLITE_TRANSIENT);
            return;
        }
        // Twice the length is enough: a GBK character of two bytes takes at most three in UTF-8,
        // and ASCII stays at one. A text of 4 bytes needs at most 6 of the 8 reserved.
        m_utf8.resize(size_t(f.size) * 2);
        char *in = const_cast<char *>(f.data);
        size_t inLeft = size_t(f.size);
        char *out = m_utf8.data();
        size_t outLeft = m_utf8.size();
        if (iconv(m_gbk, &in, &inLeft, &out, &outLeft) == size_t(-1))
            throw std::runtime_error("raw: a text is not GBK");
        // SQLite must take a copy here. The next text of the same row is converted in the same
        // buffer, before the statement is stepped. The length is the part of the buffer that iconv
        // used.
        sqlite3_bind_text(st, at, m_utf8.data(), int(m_utf8.size() - outLeft), SQLITE_TRANSIENT);
    }

    QByteArray m_password, m_key;
    iconv_t m_gbk;
    QByteArray m_plain, m_unquoted;
    std::vector<char> m_utf8;
};

// What the receipt leaves in the year: the units of the year and every
// report row, all columns, in id order, as one digest text.
QByteArray EndState(TConnection year, const QList<TRpt> &reports)
{
    sqlite3 *db = year->Handle();
    QStringList tables{QStringLiteral("Unit"), QStringLiteral("Duty")};
    for (const TRpt &report : reports)
        tables << report.TableName;
    // The ids are hashed too, so two receipts match only if they inserted the same rows in the
    // same order.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &table : tables) {
        sqlite3_stmt *st = Prepare(db, QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table).toUtf8());
        qint64 rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                // The type is read before the value is asked for as text, since that request may
                // convert the value. Hashing it as well keeps NULL apart from an empty text and
                // the number 1 apart from the text 1.
                const int type = sqlite3_column_type(st, c);
                hash.addData(QByteArrayView(reinterpret_cast<const char *>(&type), sizeof type));
                if (type != SQLITE_NULL)
                    hash.addData(QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(st, c)),
                                                sqlite3_column_bytes(st, c)));
            }
        }
        sqlite3_finalize(st);
        // The row count closes each table in the digest.
        hash.addData(QByteArray::number(rows));
    }
    return hash.result().toHex();
}

void BM_ReceiveDataPack10000Units(benchmark::State &state)
{
    // The pack is of the whole department 001, so the receiver starts with that one unit and gets
    // 10,020 new ones.
    static PackPair pair(QStringLiteral("receive"), 20, 500, 2, 2, QStringLiteral("001"));
    const QList<TableRows> rows = ReadBelow(pair.below);
    pair.above.Restore();
    const QList<TRpt> reports = AppliedInputReports(pair.above.session);
    // The end state each side leaves, checked equal once before timing.
    ReceivePack(pair.pack, pair.above.session);
    const QByteArray received = EndState(pair.above.session.BudgetDb, reports);
    // One object for the check and all rounds, so its set-up is never timed.
    RawReceipt raw;
    pair.above.Restore();
    raw.Run(pair.above.session.BudgetDb, pair.pack, kYear);
    // The comparison is only fair if both sides do the same work, so a difference in the end state
    // fails the benchmark.
    if (EndState(pair.above.session.BudgetDb, reports) != received)
        bench::Fail(state, "the raw receipt should leave what the program leaves");
    bench::Paired paired(state);
    std::vector<double> insertsOnly;
    for (auto _ : state) {
        paired.Round(
            [&](bench::Lap &lap) {
                // Each side starts from the restored folder, and copying and opening the files is
                // not timed. Without the restore, the units would already exist from the round
                // before.
                lap.Pause();
                pair.above.Restore();
                lap.Resume();
                ReceivePack(pair.pack, pair.above.session);
                // The count that follows is a check and not part of the receipt, so the clock
                // stops first.
                lap.Pause();
                if (pair.above.session.SystemDb->Count(QStringLiteral("SELECT ID FROM Unit WHERE CurYear=?"),
                                                       {kYear}) != pair.units)
                    bench::Fail(state, "every unit of the pack should be received");
            },
            [&](bench::Lap &lap) {
                lap.Pause();
                pair.above.Restore();
                lap.Resume();
                raw.Run(pair.above.session.BudgetDb, pair.pack, kYear);
            });
        // The inserts alone, beside the pair, untimed by the pair.
        pair.above.Restore();
        QElapsedTimer timer;
        timer.start();
        RawInsert(pair.above.session.BudgetDb, rows);
        // Kept in nanoseconds; the median is turned into milliseconds after the loop.
        insertsOnly.push_back(double(timer.nsecsElapsed()));
    }
    paired.Report();
    const double insertsMs = bench::Quantile(insertsOnly, 0.5) / 1e6;
    state.counters["inserts_ms"] = insertsMs;
    // Must come after paired.Report, because the ms counter read here is not set in this function.
    // It gives the receipt's time as a multiple of the bare inserts, or 0 when there is no insert
    // time to divide by.
    state.counters["x_inserts"] = insertsMs > 0 ? state.counters["ms"].value / insertsMs : 0;
    state.counters["units"] = pair.units;
    state.counters["rows"] = double(pair.rows);
    Print(state, "receive 10,000 units");
}
BENCHMARK(BM_ReceiveDataPack10000Units)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

// ---------------------------------------------------------------------------
// Peak memory: 500 leaves x 20 reports x 25 rows, each phase in a child.

const char *const kPhaseArg = "--pm-phase";

// The child's own peak resident set. getrusage's maxrss would not do: it
// keeps the peak of the process before exec, the forking parent's size.
long PeakKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // A line such as VmHWM: 123456 kB gives 123456. Where the file or the line is missing, the
    // result is -1, which PhasePeakMb reports as an error.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong(); // kilobytes
    return -1;
}

// Runs this program as a child for one phase; returns its peak in MB.
double PhasePeakMb(const QString &phase, const QString &home, const QString &pack)
{
    QByteArray out;
    // The child is this same executable, and main recognises it by the first argument. A failed
    // phase exits with 1, which RunProcess turns into an exception.
    RunProcess(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPhaseArg), phase, home, pack},
               &out);
    // The marker is searched for, so other output before it does no harm; it is 9 characters long
    // with its space.
    const int at = int(out.indexOf("PM-VMHWM "));
    const double kb = at < 0 ? -1 : out.mid(at + 9).split('\n').first().trimmed().toDouble();
    if (kb <= 0)
        throw std::runtime_error("the phase reported no peak: " + out.toStdString());
    return kb / 1024.0;
}

// The child's side: open, then write or receive, then report the peak.
int RunPhase(const QString &phase, const QString &home, const QString &pack)
{
    try {
        const TSession session = OpenHome(home);
        // Any other phase name, such as idle, only opens and closes the folder, which gives the
        // baseline for the two real phases.
        if (phase == u"write") {
            TPackUnit unit;
            unit.Code = QStringLiteral("001001");
            unit.Benelux = unit.Code;
            unit.IDClass = 2;
            PackData(unit, AppliedInputReports(session), session, pack);
        } else if (phase == u"receive") {
            ReceivePack(pack, session);
        }
        // The peak is a high-water mark and does not fall when memory is released, so closing
        // before it is read loses nothing.
        bench::Databases().CloseAll();
    } catch (const AppError &e) {
        QTextStream(stderr) << e.message() << Qt::endl;
        return 1;
    } catch (const std::exception &e) {
        QTextStream(stderr) << e.what() << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "PM-VMHWM " << PeakKb() << Qt::endl;
    return 0;
}

void BM_PeakMemory500Units20Reports(benchmark::State &state)
{
    // Makes 500 x 20 x 25 = 250,000 rows. The parent builds them in its own process, which is why
    // the phases have to be measured in children.
    static PackPair pair(QStringLiteral("memory"), 1, 500, 20, 25, QStringLiteral("001001"));
    bench::Databases().CloseAll();
    const QString pack = Root().filePath(QStringLiteral("memory_child.RAR"));
    double idle = 0, write = 0, receive = 0;
    for (auto _ : state) {
        pair.below.Restore();
        pair.above.Restore();
        // Restore leaves a folder open in this process, and the children need the databases to
        // themselves.
        bench::Databases().CloseAll();
        idle = PhasePeakMb(QStringLiteral("idle"), pair.below.home, pack);
        // This phase writes the very pack that the next one receives, so the two cannot change
        // places.
        write = PhasePeakMb(QStringLiteral("write"), pair.below.home, pack);
        receive = PhasePeakMb(QStringLiteral("receive"), pair.above.home, pack);
    }
    // Opened without a restore, because the rows the child has just received are what is to be
    // counted.
    const TSession opened = OpenHome(pair.above.home);
    // Looks at the last of the twenty tables, bz19 of the year 2026, which should hold 500 x 25 =
    // 12,500 rows.
    const int received = opened.BudgetDb->Count(QStringLiteral("SELECT Id FROM bz192026"));
    state.counters["rows"] = double(pair.rows);
    state.counters["pack_MB"] = double(QFileInfo(pack).size()) / 1e6;
    state.counters["peak_MB_open_only"] = idle;
    state.counters["peak_MB_write"] = write;
    state.counters["peak_MB_receive"] = receive;
    // What the work adds to what the program holds once it is open.
    state.counters["added_MB_write"] = write - idle;
    state.counters["added_MB_receive"] = receive - idle;
    Print(state, "peak memory");
    // The limit applies to the full peak of a phase, not to what it adds to the idle one. The
    // megabytes are units of 1024 kB, as PhasePeakMb computes them.
    if (write >= 200 || receive >= 200)
        bench::Fail(state, "a phase peaked at 200 MB or more");
    if (received != 500 * 25)
        bench::Fail(state, "the receiving child should have received every row");
}
BENCHMARK(BM_PeakMemory500Units20Reports)->Unit(benchmark::kMillisecond)->Iterations(1);
} // namespace

int main(int argc, char **argv)
{
    // A child is called with exactly four arguments: the marker, the phase, the home and the pack.
    // It is caught before the benchmark set-up runs and gets only a QCoreApplication, so its peak
    // holds neither widgets nor benchmark data.
    if (argc == 5 && qstrcmp(argv[1], kPhaseArg) == 0) {
        QCoreApplication app(argc, argv);
        return RunPhase(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                        QString::fromLocal8Bit(argv[4]));
    }
    return bench::RunWidgetBenchmarks(argc, argv);
}
