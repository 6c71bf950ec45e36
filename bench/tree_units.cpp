// Building the unit tree (kind 2) of 20,000 units over 7 levels, against the
// raw limit: SQLite stepping the same statement on the same connection and
// reading every column as text. Each benchmark reports the ratio of the
// medians ("x_raw"); the target is 1.5.
#include "BenchUnits.h"
#include "core/AppSvr.h"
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
        TTransaction fill(kSysConn);
        bench::FillUnitTree(kUnits);
        fill.Commit();
        request.Kind = 2;
        request.Where = QStringLiteral("CurYear=?");
        request.Params = {bench::kUnitYear};
        request.ConnStr = AppSvr.ADOConn.FileName();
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

// Times `work` beside the raw stepping of the same statement on the same
// connection, alternately, so that the ratio holds under a varying load.
template <class Work> void TimeAgainstRaw(benchmark::State &state, Work work)
{
    Home();
    const QByteArray sql = TreeStatement(Home().request).toUtf8();
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(work, [&] {
            if (StepRaw(AppSvr.ADOConn.Handle(), sql) != kUnits)
                bench::Fail(state, "the statement did not read every unit");
        });
    pair.Report();
}

// The rows of the tree (what the registry's and the picker's trees are built from).
void BM_TreeRows(benchmark::State &state)
{
    TimeAgainstRaw(state, [&] {
        const TTreeRows rows = BuildTreeRows(Home().request);
        if (rows.Count() != kUnits)
            bench::Fail(state, "the tree lacks units");
    });
}
BENCHMARK(BM_TreeRows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10)->Repetitions(5);

// The whole tree widget filled again, as the registry and the picker do.
void BM_UnitTreeKind2(benchmark::State &state)
{
    QTreeWidget tree;
    const QString file = Home().request.ConnStr;
    TimeAgainstRaw(state, [&] {
        FillTreeFromTable(&tree, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", file, false, false,
                          {bench::kUnitYear});
        if (tree.topLevelItem(0)->childCount() == 0)
            bench::Fail(state, "the tree is empty");
    });
}
BENCHMARK(BM_UnitTreeKind2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10)->Repetitions(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
