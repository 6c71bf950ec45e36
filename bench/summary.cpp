// Summary sheets over 10,000 units under one root: a fixed report of 40 rows
// by 20 number columns (400,000 stored rows) and a list report of 50 rows
// per unit (500,000 rows), each against raw SQLite running the aggregate
// over the same rows (GROUP BY RowNum, GROUP BY UnitId) on its own handle,
// alternately in the same run; the list summary also reports its peak memory.
#include "entry/Summary.h"
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/ReferenceData.h"
#include "core/Session.h"
#include "core/TreeBuilder.h"
#include "core/Years.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/entry/ListTemplateFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <malloc.h>
#include <stdexcept>
#include <vector>

namespace
{
constexpr int kYear = bench::kUnitYear;
constexpr int kUnits = 10000;
constexpr int kFixedRows = 40;
constexpr int kFixedCols = 20;
constexpr int kListRows = 50;

class SummaryYear
{
public:
    SummaryYear()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        bench::Databases().DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        session = bench::YearSession(kYear);
        // 001 with 100 units below it, each with 100 leaves below that.
        TTransaction units(session.SystemDb);
        bench::InsertUnit("001", {}, {}, 1, false);
        rootId = int(session.SystemDb->LastInsertId());
        for (int i = 1; i <= 100; ++i) {
            const QString mid = bench::UnitCode("001", i);
            bench::InsertUnit(mid, "001", {}, 2, false);
            for (int j = 1; j <= kUnits / 100; ++j)
                bench::InsertUnit(bench::UnitCode(mid, j), mid, {}, 3, true);
        }
        units.Commit();
    }
    ~SummaryYear() { session.Databases->CloseAll(); }

    int apply(int id)
    {
        TCell5 cell;
        QString error;
        if (!ApplyReport(id, cell, ReportSheetFileName(kYear, TBudgetType::Budget, id), session.BudgetDb,
                         &error))
            throw std::runtime_error(error.toStdString());
        session.BudgetDb->Exec("UPDATE ReportM SET IsApply=1 WHERE Id=?", {id});
        return id;
    }
    void exec(const QString &sql, const QVariantList &params = {}) { session.BudgetDb->Exec(sql, params); }
    // The leaves' ids and codes, for filling data tables by one statement.
    void leavesTable()
    {
        exec("CREATE TEMP TABLE leaves AS SELECT ID AS id, UnitCode AS code FROM Unit WHERE IsLeaf=1");
    }
    QString yearFile() const { return session.BudgetDb->FileName(); }

    QTemporaryDir dir;
    TSession session; // a clerk's budget login to the year
    int rootId = 0;
};

TNodeData Node(int reportId, int repType, const QString &caption, int startRow)
{
    QStringList values(18);
    values[kRepNodeId] = QString::number(reportId);
    values[kRepNodeRepType] = QString::number(repType);
    values[kRepNodeCaption] = caption;
    values[kRepNodeTableName] = caption + QString::number(kYear);
    values[kRepNodeMoneyUnit] = "0";
    values[kRepNodeStartRow] = QString::number(startRow);
    values[kRepNodeTotalType] = repType == 1 ? "1" : "0";
    values[kRepNodeTotalShowCol] = "2";
    values[kRepNodeCurYear] = QString::number(kYear);
    return TNodeData(values);
}

// The raw limit: the aggregate statement on a handle of its own over the
// year file, every row stepped through and every column read.
class RawAggregate
{
public:
    RawAggregate(const QString &file, const QString &root)
        : low(root.toUtf8()), high(CodeRangeEnd(root).toUtf8())
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the year file");
    }
    ~RawAggregate() { sqlite3_close(db); }

    void Run(const QString &sql) const
    {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        if (sqlite3_bind_parameter_count(stmt) == 2) {
            sqlite3_bind_text(stmt, 1, low.constData(), int(low.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, high.constData(), int(high.size()), SQLITE_TRANSIENT);
        }
        double sink = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            for (int i = 0; i < sqlite3_column_count(stmt); ++i)
                sink += sqlite3_column_double(stmt, i);
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(sink);
    }

    // The fastest of sqls, by the median of five runs each after a warm-up.
    QString Fastest(const QStringList &sqls) const
    {
        QString best;
        double bestMs = 1e300;
        for (const QString &sql : sqls) {
            std::vector<double> runs;
            Run(sql);
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer t;
                t.start();
                Run(sql);
                runs.push_back(double(t.nsecsElapsed()));
            }
            if (const double ms = bench::Quantile(runs, 0.5); ms < bestMs) {
                bestMs = ms;
                best = sql;
            }
        }
        return best;
    }

private:
    sqlite3 *db = nullptr;
    QByteArray low, high;
};

// The growth of this process's resident set at its peak while work runs; 0
// when the kernel does not let the peak be reset.
double PeakGrowthBytes(const std::function<void()> &work)
{
    const auto status = [](const char *key) {
        QFile f(QStringLiteral("/proc/self/status"));
        f.open(QIODevice::ReadOnly);
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(int(strlen(key))).trimmed().split(' ').first().toDouble() * 1024;
        return 0.0;
    };
    QFile reset(QStringLiteral("/proc/self/clear_refs"));
    if (!reset.open(QIODevice::WriteOnly) || reset.write("5") != 1)
        return 0;
    reset.close();
    malloc_trim(0); // freed heap kept from earlier rounds would hide the growth
    const double before = status("VmRSS:");
    work();
    return status("VmHWM:") - before;
}

void BM_FixedSummary(benchmark::State &state)
{
    SummaryYear year;
    using namespace fixture;
    const int report = AddReport(year.session, year.session.BudgetDb, "hz", "汇总表", 0, 4, 4 + kFixedRows,
                                 4 + kFixedRows + 2, kFixedCols + 2);
    const int caption = AddColumn(year.session.BudgetDb, report, {"xm", 2, 1, "项目", 20, 0, true});
    QStringList fields;
    for (int c = 1; c <= kFixedCols; ++c) {
        fields << QStringLiteral("c%1").arg(c);
        AddColumn(year.session.BudgetDb, report, {fields.last(), c % 2 ? 4 : 1, c + 1, fields.last()});
    }
    for (int r = 0; r < kFixedRows; ++r)
        AddFixedRow(year.session.BudgetDb, report, caption, 4 + r, QStringLiteral("项目%1").arg(r + 1));
    year.apply(report);
    year.leavesTable();
    QStringList values;
    for (int c = 1; c <= kFixedCols; ++c)
        values << QStringLiteral("(l.id * %1 + r) %% 1000 / 10.0").arg(c);
    {
        TTransaction fill(year.session.BudgetDb);
        year.exec(QStringLiteral("WITH RECURSIVE n(r) AS (SELECT 4 UNION ALL SELECT r+1 FROM n WHERE r<%1) "
                                 "INSERT INTO hz%2 (UnitId, UnitCode, OutFlag, RecieveFlag, RowNum, xm, %3) "
                                 "SELECT l.id, l.code, 0, 0, r, '项目', %4 FROM leaves l, n")
                      .arg(3 + kFixedRows)
                      .arg(kYear)
                      .arg(fields.join(','), values.join(',').replace("%%", "%")));
        fill.Commit();
    }

    QStringList sums;
    for (const QString &f : fields)
        sums << QStringLiteral("sum(%1)").arg(f);
    // The index range and the full scan: the raw takes the faster.
    const RawAggregate raw(year.yearFile(), "001");
    const QString rawSql = raw.Fastest(
        {QStringLiteral("SELECT RowNum, %1 FROM hz%2 WHERE (UnitCode>=? AND UnitCode<?) GROUP BY RowNum")
             .arg(sums.join(','))
             .arg(kYear),
         QStringLiteral("SELECT RowNum, %1 FROM hz%2 WHERE (+UnitCode>=? AND +UnitCode<?) GROUP BY "
                        "RowNum")
             .arg(sums.join(','))
             .arg(kYear)});
    bench::Paired pair(state);
    for (auto _ : state) {
        bool ok = true;
        pair.Round(
            [&] {
                TCell5 cell;
                TEntrySheet sheet(cell, year.session);
                sheet.FSumMode = 1;
                sheet.FUnitIds = {year.rootId};
                sheet.FUnitCodes = {"001"};
                sheet.SelectReport(Node(report, 0, "hz", 4));
                ok = BuildSummarySheet(sheet);
                if (ok)
                    FillFixedSummary(sheet);
                ok = ok && cell.GetCellDouble(2, 4) != 0 && sheet.FRowCount == kFixedRows;
            },
            [&] { raw.Run(rawSql); });
        if (!ok)
            return bench::Fail(state, "sums missing");
    }
    pair.Report();
    state.counters["raw_is_scan"] = rawSql.contains("+UnitCode") ? 1 : 0;
}
BENCHMARK(BM_FixedSummary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

void BM_ListSummary(benchmark::State &state)
{
    SummaryYear year;
    const entryfixture::ListReport list =
        entryfixture::AddListReport(year.session, year.session.BudgetDb, "ry");
    year.apply(list.id);
    year.leavesTable();
    {
        TTransaction fill(year.session.BudgetDb);
        year.exec(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<%1) "
                           "INSERT INTO ry%2 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, "
                           "jbgz, jt, hj, sfzz, csrq) SELECT l.id, l.code, 0, 0, i, '姓名', '', '处长', "
                           "1000+i, 100, 1100+i, 1, '1980-01-02' FROM leaves l, n")
                .arg(kListRows)
                .arg(kYear));
        fill.Commit();
    }
    const RawAggregate raw(year.yearFile(), "001");
    const QString rawSql = QStringLiteral("SELECT UnitId, sum(jbgz), sum(jt), sum(hj) FROM ry%1 WHERE "
                                          "(UnitCode>=? AND UnitCode<?) GROUP BY UnitId")
                               .arg(kYear);
    const auto summarise = [&] {
        TCell5 cell;
        TEntrySheet sheet(cell, year.session);
        sheet.FSumMode = 1;
        sheet.FUnitIds = {year.rootId};
        sheet.FUnitCodes = {"001"};
        sheet.SelectReport(Node(list.id, 1, "ry", 3));
        sheet.FSheets.resize(1);
        sheet.SelectUnit({QString::number(year.rootId), "001", "根", "01", "True"});
        sheet.ReadUnitRecord();
        sheet.FUnitCodes = {"001"};
        const TSqlPart statement = ListSummaryStatement(sheet);
        sheet.LoadUnitData(statement.Sql, statement.Params);
        return sheet.FRowCount;
    };
    bench::Paired pair(state);
    for (auto _ : state) {
        int rows = 0;
        pair.Round([&] { rows = summarise(); }, [&] { raw.Run(rawSql); });
        if (rows != kUnits)
            return bench::Fail(state, "units missing");
    }
    pair.Report();
    // The peak memory the summary adds, per sheet row (target: 1 KB).
    const double peak = PeakGrowthBytes([&] { summarise(); });
    state.counters["peak_bytes_per_row"] = peak / kUnits;
}
BENCHMARK(BM_ListSummary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
