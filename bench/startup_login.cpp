// Start to the login dialog with 50,000 units and 5,000 cached sheet files:
// program folder, data module with upgrade, main window, cache clearing and
// the login dialog's opening steps.
#include "BenchUnits.h"
#include "app/UntLogin.h"
#include "app/UntMain.h"
#include "app/UntStartup.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{

void Prepare(const QString &home)
{
    SetUpProgramFolder({"bench", "--home", home});
    AppSvr.DataModuleCreate();
    TTransaction fill(kSysConn);
    for (int i = 0; i < 50000; ++i)
        AppSvr.ExecSQL("insert into Unit(CurYear, UnitCode, Name, IDClass) values(2026,?,?,?)",
                       {QStringLiteral("%1").arg(i, 9, 10, QChar('0')), QStringLiteral("单位%1").arg(i), 3},
                       kSysConn);
    fill.Commit();
    gCurYear = 2026;
    CreateYearDatabasesFor(2026, true);
    AppSvr.CloseAll();
    ResetLoginState();
}

void WriteCachedSheets(const QString &home)
{
    for (int year = 2006; year <= 2015; ++year) {
        const QString folder = home + "/" + QString::number(year) + "/cell/";
        QDir().mkpath(folder);
        for (int i = 0; i < 500; ++i) {
            QFile file(folder + QStringLiteral("%1_1_%2.rep").arg(year).arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(256, 'x'));
        }
    }
}

void BM_StartToLoginDialog(benchmark::State &state)
{
    QTemporaryDir dir;
    QTemporaryDir lockDir;
    const QString home = dir.path() + "/home";
    Prepare(home);
    for (auto _ : state) {
        state.PauseTiming();
        WriteCachedSheets(home);
        ResetLoginState();
        state.ResumeTiming();
        bool shown = false;
        TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
            shown = dialog.CBYear->count() > 0;
            return false;
        };
        TStartupOptions options;
        options.Arguments = {"bench", "--home", home};
        options.SplashMs = 0;
        options.LockFolder = lockDir.path();
        TStartupResult result = RunStartup(options);
        benchmark::DoNotOptimize(shown);
        state.PauseTiming();
        AppSvr.CloseAll();
        state.ResumeTiming();
    }
    TFrmMain::LoginRunner = nullptr;
}
BENCHMARK(BM_StartToLoginDialog)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
