// The data audit of packing and the ID-number lookup of the sheet audit over
// a large year: a department of 2,000 leaves with 30 reports each (15
// fixed-row reports of 40 rows x 20 columns with cell formulas, 15 list
// reports of 50 rows per unit, two of them with an ID column: 200,000 ID
// numbers). The raw limit is raw SQL computing the same checks, run
// alternately in the same binary.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/Session.h"
#include "core/Years.h"
#include "entry/AuditEngine.h"
#include "entry/IdCard.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace
{
constexpr int kYear = 2026;
constexpr int kUnits = 2000;
constexpr int kReports = 30;
constexpr int kFixedRows = 40;
constexpr int kListRows = 50;
constexpr int kColumns = 20;

QString PersonId(int n)
{
    // Valid 18-digit numbers: a birth date and a sequence per person.
    const QDate birth = QDate(1960, 1, 1).addDays(n % 15000);
    const QString body = QStringLiteral("110101") + birth.toString("yyyyMMdd") +
                         QStringLiteral("%1").arg(n / 15000 % 1000, 3, 10, QChar('0'));
    return body + IdCardCheckChar(body);
}

struct AuditYear {
    QTemporaryDir dir;
    TSession session; // a clerk's login to the year
    QList<TRpt> reports;
    QStringList codes;
    QList<int> ids;

    AuditYear()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        bench::Databases().DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        session = bench::YearSession(kYear);
        FillUnits();
        FillReports();
    }
    ~AuditYear() { session.Databases->CloseAll(); }

    void FillUnits()
    {
        TTransaction fill(session.SystemDb);
        bench::InsertUnit("001", QString(), QString(), 1, false);
        for (int i = 1; i <= kUnits / 50; ++i) {
            const QString mid = bench::UnitCode("001", i);
            bench::InsertUnit(mid, "001", QString(), 2, false);
            for (int j = 1; j <= 50; ++j) {
                codes << bench::UnitCode(mid, j);
                bench::InsertUnit(codes.last(), mid, QString(), 3, true);
                ids << int(session.SystemDb->LastInsertId());
            }
        }
        fill.Commit();
    }

    int Insert(const QString &sql, const QVariantList &params)
    {
        session.BudgetDb->Exec(sql, params);
        return int(session.BudgetDb->LastInsertId());
    }

    void FillReports()
    {
        sqlite3 *db = session.BudgetDb->Handle();
        TTransaction fill(session.BudgetDb);
        int person = 0;
        for (int r = 0; r < kReports; ++r) {
            const bool fixed = r % 2 == 0;
            const bool idColumn = r == 1 || r == 3;
            const QString table = QStringLiteral("rep%1").arg(r);
            TRpt rpt;
            rpt.TableName = table;
            rpt.Title = table;
            rpt.UnitType = "0";
            rpt.RepType = fixed ? 0 : 1;
            rpt.StartRow = 5;
            rpt.Id = Insert(
                "insert into ReportM(YearId, Caption, ShowStr, RepNum, RepType, BudgetType, UnitType, "
                "TableName, IsApply, StartRow, MoneyUnit, AdaptScope) values(?,?,?,?,?,1,'0',?,1,5,0,0)",
                {session.YearId, table, table, QString::number(r), rpt.RepType, table});
            QStringList defs{"Id integer primary key autoincrement", "UnitId integer",
                             "UnitCode varchar(200)", "RowNum integer"};
            QList<int> colIds;
            for (int c = 1; c <= kColumns; ++c) {
                int type = 4;
                bool checkOnce = false;
                if (!fixed && c == 1)
                    type = 2; // name
                if (!fixed && c == 2 && idColumn)
                    type = 2, checkOnce = true;
                if (!fixed && c == 3)
                    type = 7;
                colIds << Insert("insert into ReportCol(ReportId, FName, FieldType, Caption, IsCheckOnce, "
                                 "ColNum, DateStyle, IsCanculate) values(?,?,?,?,?,?,22,?)",
                                 {rpt.Id, QStringLiteral("f%1").arg(c), type, QStringLiteral("列%1").arg(c),
                                  checkOnce ? 1 : 0, c, !fixed && c == kColumns ? 1 : 0});
                defs << QStringLiteral("f%1 %2").arg(c).arg(type == 4 ? "double" : "varchar(20)");
            }
            if (!fixed) // the last column is the sum of the two before it
                for (int k = 0; k < 2; ++k)
                    Insert("insert into ColCanculate(ColId, ReportId, SeqNum, ChoiceCol, Method) "
                           "values(?,?,?,?,?)",
                           {colIds.last(), rpt.Id, k + 1, colIds.at(kColumns - 3 + k), k == 0 ? "+" : ""});
            QList<int> rowIds;
            if (fixed) {
                for (int i = 0; i < kFixedRows; ++i)
                    rowIds << Insert("insert into ReportFiexedRow(ReportId, RowNum) values(?,?)",
                                     {rpt.Id, 5 + i});
                // Row 44 of column 20 sums the rows above it in column 1;
                // five cells read the previous fixed report.
                const int total =
                    Insert("insert into ReportForm(ReportId, ColId, RowId, EditType, IsCanculate, "
                           "CanculateType) values(?,?,?,4,1,1)",
                           {rpt.Id, colIds.last(), rowIds.last()});
                for (int i = 0; i < 10; ++i)
                    Insert(
                        "insert into FormCanculate(FormId, CurReportId, SeqNum, QuateReportId, QuateColId, "
                        "QuateRowId, Method) values(?,?,?,0,?,?,?)",
                        {total, rpt.Id, i + 1, colIds.first(), rowIds.at(i), i < 9 ? "+" : ""});
                if (r >= 2)
                    for (int i = 0; i < 5; ++i) {
                        const int cross = Insert("insert into ReportForm(ReportId, ColId, RowId, EditType, "
                                                 "IsCanculate, CanculateType) values(?,?,?,4,1,2)",
                                                 {rpt.Id, colIds.at(1), rowIds.at(i)});
                        Insert("insert into FormCanculate(FormId, CurReportId, SeqNum, QuateReportId, "
                               "QuateColId, "
                               "QuateRowId, SingleMethod, Method) select ?, ?, 1, r.Id, c.Id, ?, '', '' "
                               "from ReportM r join ReportCol c on c.ReportId=r.Id where r.TableName=? and "
                               "c.FName='f1'",
                               {cross, rpt.Id, 5 + i, QStringLiteral("rep%1").arg(r - 2)});
                    }
            }
            session.BudgetDb->Exec(QStringLiteral("create table %1 (%2)").arg(table, defs.join(", ")));
            session.BudgetDb->Exec(QStringLiteral("create index %1_UnitCode on %1(UnitCode)").arg(table));

            QStringList names{"UnitId", "UnitCode", "RowNum"};
            for (int c = 1; c <= kColumns; ++c)
                names << QStringLiteral("f%1").arg(c);
            const QByteArray sql = QStringLiteral("insert into %1(%2) values(%3)")
                                       .arg(table, names.join(','), QStringList(names.size(), "?").join(','))
                                       .toUtf8();
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr);
            const int rows = fixed ? kFixedRows : kListRows;
            for (int u = 0; u < ids.size(); ++u) {
                const QByteArray code = codes.at(u).toUtf8();
                for (int i = 0; i < rows; ++i) {
                    sqlite3_bind_int(st, 1, ids.at(u));
                    sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_int(st, 3, fixed ? 5 + i : 0);
                    for (int c = 1; c <= kColumns; ++c) {
                        double v = (i + 1) * c;
                        if (fixed && c == kColumns && i == kFixedRows - 1)
                            v = 55; // 1 + 2 + ... + 10 of column 1
                        if (fixed && c == 2 && i < 5 && r >= 2)
                            v = i + 1; // what the previous report's column 1 holds
                        if (!fixed && c == kColumns)
                            v = (i + 1) * (kColumns - 2) + (i + 1) * (kColumns - 1);
                        if (!fixed && c <= 3) {
                            const QByteArray text =
                                c == 1   ? QByteArray("某人")
                                : c == 2 ? (idColumn ? PersonId(person++).toUtf8() : QByteArray("x"))
                                         : QByteArray("1980-01-01");
                            sqlite3_bind_text(st, 3 + c, text.constData(), int(text.size()),
                                              SQLITE_TRANSIENT);
                        } else {
                            sqlite3_bind_double(st, 3 + c, v);
                        }
                    }
                    sqlite3_step(st);
                    sqlite3_reset(st);
                }
            }
            sqlite3_finalize(st);
            reports << rpt;
        }
        fill.Commit();
    }
};

AuditYear &World()
{
    static std::unique_ptr<AuditYear> world = std::make_unique<AuditYear>();
    return *world;
}

// Raw SQL computing what the audit checks, only the failing rows stepped:
// per fixed report the total cell against the sum of the ten cells it adds
// (one pass grouped by unit code) and the five cells against the report they
// quote; per list report, in one pass, the summed column against its two
// terms, the date column by SQLite's own date reading and, in the two ID
// columns, the numbers not shaped as 18 or 15 digits (or an x number).
// (Filtering in the statement is faster than stepping every row out, and
// the anchored patterns faster than a search for a non-digit.) `unit` is a
// condition on alias t ("1" for the whole department).
void RawChecks(const QString &unit)
{
    sqlite3 *db = World().session.BudgetDb->Handle();
    QStringList sqls;
    for (int r = 0; r < kReports; ++r) {
        const QString table = World().reports.at(r).TableName;
        if (r % 2 == 0) {
            // Grouped by UnitCode, its index gives the groups in order: no
            // sort, about half the time of grouping by UnitId.
            sqls << QStringLiteral(
                        "SELECT t.UnitCode, max(CASE WHEN t.RowNum=%1 THEN t.f%2 END), "
                        "sum(CASE WHEN t.RowNum BETWEEN 5 AND 14 THEN t.f1 END) FROM %3 t WHERE %4 "
                        "GROUP BY t.UnitCode")
                        .arg(4 + kFixedRows)
                        .arg(kColumns)
                        .arg(table, unit);
            if (r >= 2)
                sqls << QStringLiteral(
                            "SELECT t.UnitId, t.RowNum, t.f2, q.f1 FROM %1 t JOIN %2 q ON "
                            "q.UnitId=t.UnitId AND q.RowNum=t.RowNum WHERE t.RowNum BETWEEN 5 AND 9 "
                            "AND %3 AND %4")
                            .arg(table, World().reports.at(r - 2).TableName, unit,
                                 QString(unit).replace(QStringLiteral("t."), QStringLiteral("q.")));
        } else {
            QString idCheck;
            if (r == 1 || r == 3)
                idCheck =
                    QStringLiteral(" OR (t.f2 IS NOT NULL AND NOT (t.f2 GLOB '%1[0-9Xx]' OR t.f2 GLOB "
                                   "'%2' OR t.f2 GLOB '[Xx]*'))")
                        .arg(QStringLiteral("[0-9]").repeated(17), QStringLiteral("[0-9]").repeated(15));
            // Equal sums need no rounding: the cheap test first.
            sqls << QStringLiteral(
                        "SELECT t.UnitId, t.Id FROM %1 t WHERE %2 AND ((t.f%3 <> t.f%4 + t.f%5 AND "
                        "abs(round(t.f%3,2) - round(t.f%4 + t.f%5,2)) > 0.0015) OR date(t.f3) IS NOT "
                        "t.f3%6)")
                        .arg(table, unit)
                        .arg(kColumns)
                        .arg(kColumns - 2)
                        .arg(kColumns - 1)
                        .arg(idCheck);
        }
    }
    double sum = 0;
    for (const QString &sql : std::as_const(sqls)) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c)
                sum += sqlite3_column_double(st, c);
        sqlite3_finalize(st);
    }
    benchmark::DoNotOptimize(sum);
}

// The raw side's reading of the audited units: the same statement stepped,
// every column read.
void StepUnitList(const QString &sql)
{
    sqlite3 *db = World().session.BudgetDb->Handle();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    qint64 sink = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c)
            sink += sqlite3_column_bytes(st, c);
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(sink);
}

void AuditReports(benchmark::State &state, const QString &unitWhere, const QString &rawUnit)
{
    const QString unitList = "select * from Unit where IsLeaf<>0 and " + unitWhere + " order by UnitCode";
    AuditYear &world = World();
    const QString listingName = StartErrorListing("bench.txt");
    bench::Paired pair(state);
    for (auto _ : state) {
        bool ok = true;
        pair.Round(
            [&](bench::Lap &lap) {
                lap.Pause();
                TErrorListing listing(listingName);
                lap.Resume();
                // The unit list is read on both sides.
                TAdoQuery units(world.session.BudgetDb);
                units.Open(unitList);
                // As the packer runs it: one audit over all its reports.
                TDataAudit audit(world.reports, world.session.BudgetDb, world.session.Year, listing, false);
                for (const TRpt &r : world.reports)
                    ok &= audit.Audit(r, units);
            },
            [&] {
                StepUnitList(unitList);
                RawChecks(rawUnit);
            });
        if (!ok)
            bench::Fail(state, "the generated data should pass the audit");
    }
    pair.Report();
}

void BM_AuditOneUnit30Reports(benchmark::State &state)
{
    const QString code = World().codes.at(kUnits / 2);
    AuditReports(state, "UnitCode='" + code + "'", "t.UnitCode='" + code + "'");
}
BENCHMARK(BM_AuditOneUnit30Reports)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_AuditDepartment(benchmark::State &state)
{
    AuditReports(state, "substr(UnitCode,1,3)='001'", "1");
}
BENCHMARK(BM_AuditDepartment)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// 500 numbers of a list sheet against the year's 200,000: half stored in
// other units, half new.
void BM_IdUniqueness500(benchmark::State &state)
{
    World();
    QStringList keys;
    for (int i = 0; i < 500; ++i)
        keys << (i % 2 ? PersonId(i * 397) : PersonId(300000 + i));
    const int yearId = World().session.YearId;
    FindStoredIdCards(World().session.BudgetDb, yearId, keys); // builds the indexes once
    // The raw limit: each number looked up by a prepared statement in both
    // ID columns, through a plain index on each.
    sqlite3 *db = World().session.BudgetDb->Handle();
    QList<QByteArray> utf8;
    for (const QString &k : std::as_const(keys))
        utf8 << k.toUtf8();
    for (const char *table : {"rep1", "rep3"})
        sqlite3_exec(db,
                     QByteArray("create index if not exists raw_")
                         .append(table)
                         .append("_f2 on ")
                         .append(table)
                         .append("(f2)")
                         .constData(),
                     nullptr, nullptr, nullptr);
    const auto raw = [&] {
        int hits = 0;
        for (const char *sql :
             {"select UnitId, f2 from rep1 where f2=?", "select UnitId, f2 from rep3 where f2=?"}) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
            for (const QByteArray &k : std::as_const(utf8)) {
                sqlite3_bind_text(st, 1, k.constData(), int(k.size()), SQLITE_STATIC);
                while (sqlite3_step(st) == SQLITE_ROW)
                    hits += sqlite3_column_int(st, 0) != 0;
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        }
        benchmark::DoNotOptimize(hits);
    };
    bench::Paired pair(state);
    for (auto _ : state) {
        qsizetype found = 0;
        pair.Round([&] { found = FindStoredIdCards(World().session.BudgetDb, yearId, keys).size(); }, raw);
        if (found < 250)
            bench::Fail(state, "the stored numbers should be found");
    }
    pair.Report();
}
BENCHMARK(BM_IdUniqueness500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
