// What a user waits for from starting the program to the login dialog on the
// screen, with 50,000 units and 5,000 cached sheet files: program folder,
// splash, data module with upgrade, main window with cache clearing, and the
// login dialog's opening steps until the dialog is exposed. The splash's own
// wait is reported apart, and the raw limit (raw SQLite reading what the
// dialog lists, unlink of the cached files) is measured in the same binary.
// The benchmark fails when the dialog did not appear with its lists filled.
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
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <dirent.h>
#include <unistd.h>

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

// The least the start must do before the dialog can show its lists: read
// the user names and years, and remove the cached sheet files.
qint64 RawStartNs(const QString &home)
{
    QElapsedTimer timer;
    timer.start();
    for (int year = 2006; year <= 2015; ++year) {
        const QByteArray folder = QFile::encodeName(home + "/" + QString::number(year) + "/cell/");
        if (DIR *dir = opendir(folder.constData())) {
            while (dirent *entry = readdir(dir))
                if (entry->d_name[0] != '.')
                    unlink((folder + entry->d_name).constData());
            closedir(dir);
        }
    }
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(home + "/" + kSystemDbName).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    int rows = 0;
    for (const char *sql :
         {"select Name from Users order by ID", "select CurYear from Years order by CurYear"}) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            rows += sqlite3_column_bytes(st, 0) >= 0;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(rows);
    return timer.nsecsElapsed();
}

void BM_StartToLoginDialog(benchmark::State &state)
{
    QTemporaryDir dir;
    QTemporaryDir lockDir;
    const QString home = dir.path() + "/home";
    Prepare(home);
    double splashNs = 0;
    double waitNs = 0;
    double rawNs = 0;
    for (auto _ : state) {
        WriteCachedSheets(home);
        rawNs += double(RawStartNs(home));
        WriteCachedSheets(home);
        ResetLoginState();

        QElapsedTimer wait;
        qint64 shownAfter = -1;
        TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
            // As exec() would: the dialog is on the screen when it is exposed.
            dialog.show();
            if (QTest::qWaitForWindowExposed(&dialog) && dialog.cmbUser->count() > 0 &&
                dialog.CBYear->count() > 0)
                shownAfter = wait.nsecsElapsed();
            return false;
        };
        TStartupOptions options; // the real splash wait
        options.Arguments = {"bench", "--home", home};
        options.LockFolder = lockDir.path();
        wait.start();
        TStartupResult result = RunStartup(options);
        AppSvr.CloseAll();
        if (shownAfter < 0) {
            bench::Fail(state, "the login dialog did not appear");
            break;
        }
        state.SetIterationTime(double(shownAfter) / 1e9);
        waitNs += double(shownAfter);
        splashNs += double(result.SplashWaitNs);
    }
    TFrmMain::LoginRunner = nullptr;
    const double n = double(state.iterations());
    if (n > 0 && rawNs > 0) {
        state.counters["splash_ms"] = splashNs / n / 1e6;
        state.counters["work_ms"] = (waitNs - splashNs) / n / 1e6;
        state.counters["raw_ms"] = rawNs / n / 1e6;
        state.counters["work/raw"] = (waitNs - splashNs) / rawNs;
    }
}
BENCHMARK(BM_StartToLoginDialog)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
