// Building the unit tree (kind 2) of 20,000 units over 7 levels, against the
// raw limit: SQLite stepping the same statement and reading every column.
// Each benchmark reports its time as a ratio of that limit ("x_raw").
#include "BenchUnits.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/TreeBuilder.h"
#include "core/TreeBuilderWidget.h"
#include "platform/HomeFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <vector>

namespace
{

constexpr int kUnits = 20000;

// One program folder with the units for every benchmark of the run.
struct TreeHome {
    QTemporaryDir dir;
    TTreeRequest request;
    TreeHome()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home"});
        AppSvr.DataModuleCreate();
        gConnString = AppSvr.ADOConn.FileName();
        TTransaction fill(kSysConn);
        bench::FillUnitTree(kUnits);
        fill.Commit();
        request.Kind = 2;
        request.Where = QStringLiteral("CurYear=?");
        request.Params = {bench::kUnitYear};
    }
};

TreeHome &Home()
{
    static TreeHome home;
    return home;
}

// Steps the tree's statement on a handle of its own and reads every column
// as text: the least any tree builder must do. Returns the rows read.
int StepRaw(sqlite3 *db, const QByteArray &sql)
{
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st, nullptr);
    sqlite3_bind_int(st, 1, bench::kUnitYear);
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

// Median time of the raw stepping in milliseconds, measured once per run.
double RawMs()
{
    static const double ms = [] {
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(AppSvr.ADOConn.FileName()).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr);
        const QByteArray sql = TreeStatement(Home().request).toUtf8();
        std::vector<double> times;
        for (int i = 0; i < 15; ++i) {
            QElapsedTimer timer;
            timer.start();
            StepRaw(db, sql);
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        sqlite3_close(db);
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }();
    return ms;
}

void ReportRatio(benchmark::State &state, double totalMs)
{
    state.counters["x_raw"] = totalMs / double(state.iterations()) / RawMs();
}

void BM_RawSelect(benchmark::State &state)
{
    Home();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(AppSvr.ADOConn.FileName()).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    const QByteArray sql = TreeStatement(Home().request).toUtf8();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (StepRaw(db, sql) != kUnits)
            bench::Fail(state, "the statement did not read every unit");
        totalMs += double(timer.nsecsElapsed()) / 1e6;
    }
    sqlite3_close(db);
    ReportRatio(state, totalMs);
}
BENCHMARK(BM_RawSelect)->Unit(benchmark::kMillisecond);

// The rows of the tree (what the registry's and the picker's trees are built from).
void BM_TreeRows(benchmark::State &state)
{
    Home();
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const TTreeRows rows = BuildTreeRows(Home().request);
        if (int(rows.Nodes.size()) != kUnits)
            bench::Fail(state, "the tree lacks units");
        totalMs += double(timer.nsecsElapsed()) / 1e6;
    }
    ReportRatio(state, totalMs);
}
BENCHMARK(BM_TreeRows)->Unit(benchmark::kMillisecond);

// The whole tree widget filled again, as the registry and the picker do.
void BM_UnitTreeKind2(benchmark::State &state)
{
    Home();
    QTreeWidget tree;
    double totalMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        FillTreeFromTable(&tree, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", QString(), false, false,
                          {bench::kUnitYear});
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        if (tree.topLevelItem(0)->childCount() == 0)
            bench::Fail(state, "the tree is empty");
    }
    ReportRatio(state, totalMs);
}
BENCHMARK(BM_UnitTreeKind2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
