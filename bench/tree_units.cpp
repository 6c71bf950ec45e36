// Building the unit tree (kind 2) of 20,000 units over 7 levels.
#include "BenchUnits.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/TreeBuilderWidget.h"
#include "platform/HomeFolder.h"

#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

namespace
{

void BM_UnitTreeKind2(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    SetUpProgramFolder({"bench", "--home", home});
    AppSvr.DataModuleCreate();
    gConnString = AppSvr.ADOConn.FileName();
    TTransaction fill(kSysConn);
    bench::FillUnitTree(20000);
    fill.Commit();
    QTreeWidget tree;
    for (auto _ : state) {
        FillTreeFromTable(&tree, 2, 1, 1, QStringLiteral("预算单位"), "CurYear=?", QString(), false, false,
                          {2026});
        benchmark::DoNotOptimize(tree.topLevelItem(0)->childCount());
    }
    AppSvr.CloseAll();
}
BENCHMARK(BM_UnitTreeKind2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
