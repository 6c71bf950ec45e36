// The unit registry and the picker over a large year, and the data check that
// runs before a department with many leaves is deleted.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Session.h"
#include "core/TreeBuilder.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "tests/units/DataReportFixture.h"
#include "units/UnitStore.h"
#include "units/UntSelUnit.h"
#include "units/UntUnit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>

namespace
{

using bench::FillUnitTree;
using bench::InsertUnit;
using bench::UnitCode;
constexpr int kYear = bench::kUnitYear;

// A program folder with the business year's two databases open, created as
// the year window creates a year, and a clerk's login to it.
struct BenchYear {
    QTemporaryDir dir;
    TSession session;
    BenchYear()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        session.UseDatabases(bench::Databases());
        session.Databases->DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        session = bench::YearSession(kYear);
    }
    ~BenchYear() { session.Databases->CloseAll(); }
};

// The raw limit of a unit tree: raw SQLite stepping the statement the tree
// builder runs for the registry and the picker (its own column list), every
// column read as text.
qint64 RawUnitSelectNs(TConnection systemDb)
{
    static const QByteArray sql = [] {
        TTreeRequest request;
        request.Kind = 2;
        request.Where = QStringLiteral("CurYear=?");
        return TreeStatement(request).toUtf8();
    }();
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(systemDb->Handle(), sql.constData(), int(sql.size()), &st, nullptr);
    sqlite3_bind_int(st, 1, kYear);
    qint64 bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0, n = sqlite3_column_count(st); c < n; ++c) {
            sqlite3_column_text(st, c);
            bytes += sqlite3_column_bytes(st, c);
        }
    sqlite3_finalize(st);
    benchmark::DoNotOptimize(bytes);
    return timer.nsecsElapsed();
}

// Opens a tree window the way the user waits for it (created, shown, its
// pending events processed) and times only that; closing it is not timed.
// One untimed opening first warms the caches, each repetition opens it
// often enough that one slow opening cannot move the median, and the raw
// statement alternates with every opening so that the ratio of medians
// stays comparable across machines and loads.
template <class Window, class Setup>
void TimeTreeWindow(benchmark::State &state, const TSession &session, Setup setup)
{
    auto open = [&] {
        auto window = [&session] {
            // The registry works for a session; the picker needs none.
            if constexpr (std::is_constructible_v<Window, const TSession &>)
                return std::make_unique<Window>(session);
            else
                return std::make_unique<Window>();
        }();
        setup(*window);
        window->show();
        QApplication::processEvents();
        if (window->tvUnit->topLevelItemCount() == 0 || window->tvUnit->topLevelItem(0)->childCount() == 0)
            bench::Fail(state, "the tree was not filled");
        return window;
    };
    open().reset();
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&](bench::Lap &lap) {
                auto window = open();
                lap.Pause();
                window.reset();
                QApplication::processEvents();
            },
            [&session] { RawUnitSelectNs(session.SystemDb); });
    pair.Report();
}

void BM_RegistryTree(benchmark::State &state)
{
    BenchYear year;
    TTransaction fill(year.session.SystemDb);
    FillUnitTree(20000);
    fill.Commit();
    TimeTreeWindow<TfrmUnit>(state, year.session, [](TfrmUnit &) {});
}
// The median of 5 repetitions of 10 openings: steady to a few per cent, so
// that a 20% slower registry shows.
BENCHMARK(BM_RegistryTree)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PickerTree(benchmark::State &state)
{
    BenchYear year;
    TTransaction fill(year.session.SystemDb);
    FillUnitTree(20000);
    fill.Commit();
    const int single = int(state.range(0));
    TimeTreeWindow<TFrmSelUnit>(state, year.session, [single](TFrmSelUnit &picker) {
        picker.SelectScope = "Leaf";
        picker.SingleSelect = single;
        picker.TreeKind = 1;
    });
}
BENCHMARK(BM_PickerTree)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A department of 2,000 leaves without data; 30 applied reports in each
// yearly database, 100,000 rows each: zero rows of the department's leaves
// in the fixed-row reports, the rest of other departments' units.
void BM_DeleteDepartmentDataCheck(benchmark::State &state)
{
    BenchYear year;
    TTransaction fill(year.session.SystemDb);
    InsertUnit("001", QString(), QString(), 1, false);
    QStringList leaves;
    for (int i = 1; i <= 40; ++i) {
        const QString mid = UnitCode("001", i);
        InsertUnit(mid, "001", QStringLiteral("单位001"), 2, false);
        for (int j = 1; j <= 50; ++j) {
            leaves << UnitCode(mid, j);
            InsertUnit(leaves.last(), mid, QString(), 3, true);
        }
    }
    QStringList others;
    for (int d = 2; d <= 11; ++d) {
        const QString dept = UnitCode(QString(), d);
        InsertUnit(dept, QString(), QString(), 1, false);
        for (int i = 1; i <= 500; ++i) {
            others << UnitCode(dept, i);
            InsertUnit(others.last(), dept, QString(), 2, true);
        }
    }
    fill.Commit();

    const QList<std::pair<TBudgetType, TConnection>> yearDbs{
        {TBudgetType::Budget, year.session.BudgetDb}, {TBudgetType::FinalAccounts, year.session.FinalDb}};
    for (const auto &[type, db] : yearDbs) {
        TTransaction fill(db);
        for (int r = 0; r < 30; ++r) {
            const bool fixed = r % 2 == 0;
            const QString table = QStringLiteral("rep%1t%2").arg(r).arg(StoredBudgetType(type));
            QMap<QString, int> columns{{"xm", 2}};
            for (int c = 1; c <= 8; ++c)
                columns[QStringLiteral("je%1").arg(c)] = c <= 6 ? 4 : 2;
            fixture::AddDataReport(year.session.YearId, db, type, table, table, fixed ? 0 : 1, columns);
            int rows = 0;
            if (fixed)
                for (; rows < leaves.size(); ++rows)
                    db->Exec(QStringLiteral("insert into %1(UnitCode, xm, je1, je2, je3, je4, je5, je6, je7, "
                                            "je8) values(?,'合计',0,0,0,0,0,0,'','')")
                                 .arg(table),
                             {leaves[rows]});
            for (int k = 0; rows < 100000; ++rows, ++k)
                db->Exec(QStringLiteral("insert into %1(UnitCode, xm, je1, je7) values(?,'合计',?,'x')")
                             .arg(table),
                         {others[k % others.size()], k});
        }
        fill.Commit();
    }

    // The raw limit: one existence probe per report table over the
    // department's code range, by raw SQLite on the year's handles.
    const auto raw = [&yearDbs] {
        int found = 0;
        for (const auto &[type, db] : yearDbs)
            for (int r = 0; r < 30; ++r) {
                const QByteArray sql =
                    QStringLiteral("SELECT EXISTS(SELECT 1 FROM rep%1t%2 WHERE UnitCode>='001' "
                                   "AND UnitCode<'002')")
                        .arg(r)
                        .arg(StoredBudgetType(type))
                        .toUtf8();
                sqlite3_stmt *st = nullptr;
                sqlite3_prepare_v2(db->Handle(), sql.constData(), -1, &st, nullptr);
                if (sqlite3_step(st) == SQLITE_ROW)
                    found += sqlite3_column_int(st, 0);
                sqlite3_finalize(st);
            }
        benchmark::DoNotOptimize(found);
    };
    const TSession &session = year.session;
    bench::Paired pair(state);
    for (auto _ : state) {
        units::DataPresence presence = units::DataPresence::None;
        pair.Round([&] { presence = units::UnitDataPresence(session, "001", true); }, raw);
        if (presence != units::DataPresence::None)
            state.SkipWithError("the department should hold no data");
    }
    pair.Report();
}
BENCHMARK(BM_DeleteDepartmentDataCheck)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
