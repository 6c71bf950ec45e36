// Building the unit tree (kind 2) of 20,000 units over 7 levels.
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/TreeBuilderWidget.h"
#include "platform/HomeFolder.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

namespace
{

// 20,000 units: each level-k unit has children until the count is reached,
// codes three digits per level.
void FillUnits(int count)
{
    AppSvr.BeginTrans(kSysConn);
    int made = 0;
    std::function<void(const QString &, int)> grow = [&](const QString &parent, int level) {
        for (int i = 1; i <= 4 && made < count; ++i) {
            const QString code = parent + QStringLiteral("%1").arg(i, 3, 10, QChar('0'));
            AppSvr.ExecSQL(
                "insert into Unit(CurYear, UnitCode, ParenCode, Name, IDClass, IsDept, IsLeaf) "
                "values(2026,?,?,?,?,?,?)",
                {code, parent, QStringLiteral("单位") + code, level, level == 1 ? 1 : 0, level == 7 ? 1 : 0},
                kSysConn);
            ++made;
            if (level < 7)
                grow(code, level + 1);
        }
    };
    for (int dept = 1; made < count; ++dept) {
        const QString code = QStringLiteral("%1").arg(dept, 3, 10, QChar('0'));
        AppSvr.ExecSQL("insert into Unit(CurYear, UnitCode, Name, IDClass, IsDept) values(2026,?,?,1,1)",
                       {code, QStringLiteral("部门") + code}, kSysConn);
        ++made;
        grow(code, 2);
    }
    AppSvr.EndTrans(true, kSysConn);
}

void BM_UnitTreeKind2(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString home = dir.path() + "/home";
    SetUpProgramFolder({"bench", "--home", home});
    AppSvr.DataModuleCreate();
    gConnString = AppSvr.ADOConn.FileName();
    FillUnits(20000);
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
