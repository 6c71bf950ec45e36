// What a user waits for from starting the program to the login dialog on the
// screen, with 50,000 units and 5,000 cached sheet files: program folder,
// splash, databases with upgrade, main window with cache clearing, and the
// login dialog's opening steps until the dialog is exposed. The splash's own
// wait is left out and reported apart; the raw limit (a bare dialog of the
// same lists, read by raw SQLite, after the cached folders are moved away)
// runs alternately in the same binary.
// The benchmark fails when the dialog did not appear with its lists filled.
#include "BenchUnits.h"
#include "app/UntLogin.h"
#include "app/UntMain.h"
#include "app/UntStartup.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "platform/UntMessageBoxes.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// The set of databases the program's start works on, as the program holds it.
TDatabases &ProgramDatabases()
{
    return bench::Databases();
}

void Prepare(const QString &home)
{
    SetUpProgramFolder({"bench", "--home", home});
    TDatabases &databases = ProgramDatabases();
    databases.DataModuleCreate();
    TDatabase &db = databases.ADOConn;
    TTransaction fill(db);
    for (int i = 0; i < 50000; ++i)
        db.Exec("insert into Unit(CurYear, UnitCode, Name, IDClass) values(2026,?,?,?)",
                {QStringLiteral("%1").arg(i, 9, 10, QChar('0')), QStringLiteral("单位%1").arg(i), 3});
    fill.Commit();
    CreateYearDatabasesFor(databases, 2026, true);
    databases.CloseAll();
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

// The least a start must do before a login dialog can show its lists: move
// the cached sheet folders out of the way (no stale sheet may be used), read
// the user names and years by raw SQLite, and show a bare dialog with two
// lists filled, until it is exposed.
void RawStart(const QString &home, int round)
{
    for (int year = 2006; year <= 2015; ++year) {
        const QByteArray folder = QFile::encodeName(home + "/" + QString::number(year) + "/cell");
        const QByteArray away = folder + ".raw" + QByteArray::number(round);
        ::rename(folder.constData(), away.constData());
    }
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(home + "/" + kSystemDbName).constData(), &db, SQLITE_OPEN_READONLY,
                    nullptr);
    QDialog dialog;
    QComboBox users(&dialog), years(&dialog);
    years.move(0, 40);
    QComboBox *boxes[] = {&users, &years};
    int box = 0;
    for (const char *sql :
         {"select Name from Users order by ID", "select CurYear from Years order by CurYear"}) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            boxes[box]->addItem(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)),
                                                  sqlite3_column_bytes(st, 0)));
        sqlite3_finalize(st);
        ++box;
    }
    sqlite3_close(db);
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog) || users.count() == 0 || years.count() == 0)
        throw std::runtime_error("the bare dialog did not appear");
}

void RemoveRawLeftovers(const QString &home, int round)
{
    for (int year = 2006; year <= 2015; ++year)
        QDir(home + "/" + QString::number(year) + "/cell.raw" + QString::number(round)).removeRecursively();
}

void BM_StartToLoginDialog(benchmark::State &state)
{
    QTemporaryDir dir;
    QTemporaryDir lockDir;
    const QString home = dir.path() + "/home";
    Prepare(home);
    double splashNs = 0;
    int round = 0;
    bench::Paired pair(state);
    for (auto _ : state) {
        ++round;
        WriteCachedSheets(home);
        bench::Lap raw;
        bench::Lap ours;
        const auto runRaw = [&] {
            raw.Start();
            RawStart(home, round);
            raw.Pause();
            RemoveRawLeftovers(home, round);
            WriteCachedSheets(home);
        };
        if (round % 2 == 0)
            runRaw();

        QElapsedTimer wait;
        qint64 shownAfter = -1;
        double cpuShown = 0;
        TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
            // As exec() would: the dialog is on the screen when it is exposed.
            dialog.show();
            if (QTest::qWaitForWindowExposed(&dialog) && dialog.cmbUser->count() > 0 &&
                dialog.CBYear->count() > 0) {
                shownAfter = wait.nsecsElapsed();
                cpuShown = bench::NowNs(CLOCK_THREAD_CPUTIME_ID);
            }
            return false;
        };
        TStartupOptions options; // the real splash wait
        options.Arguments = {"bench", "--home", home};
        options.LockFolder = lockDir.path();
        const double cpuStart = bench::NowNs(CLOCK_THREAD_CPUTIME_ID);
        wait.start();
        TStartupResult result = RunStartup(options, ProgramDatabases());
        ProgramDatabases().CloseAll();
        if (shownAfter < 0) {
            bench::Fail(state, "the login dialog did not appear");
            break;
        }
        // The splash's wait is left out: it is the splash's own minimum.
        ours.Wall = double(shownAfter - result.SplashWaitNs);
        ours.Cpu = cpuShown - cpuStart;
        splashNs += double(result.SplashWaitNs);
        if (round % 2 == 1)
            runRaw();
        pair.Add(ours, raw);
    }
    TFrmMain::LoginRunner = nullptr;
    pair.Report();
    if (state.iterations() > 0)
        state.counters["splash_ms"] = splashNs / double(state.iterations()) / 1e6;
}
BENCHMARK(BM_StartToLoginDialog)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

// The same start timed from the process's own start: this binary started
// again, once to run the program's start (as main() does: translator, message
// layer, start-up) and once to show the raw's bare dialog of the same lists.
// Loading the libraries and starting Qt count on both sides. The child says
// when its dialog was exposed (CLOCK_MONOTONIC, shared by all processes), its
// CPU time until then and the splash's wait, and ends on the spot.
const char *const kChildStart = "--child-start";
const char *const kChildBare = "--child-bare";

[[noreturn]] void ChildSays(qint64 splashNs)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e9 +
                       (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e3;
    std::printf("%.0f %.0f %lld\n", bench::NowNs(CLOCK_MONOTONIC), cpu, static_cast<long long>(splashNs));
    std::fflush(stdout);
    _exit(0);
}

int ChildMain(int argc, char **argv)
{
    // bench --child-start|--child-bare HOME LOCKDIR ROUND
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString home = QString::fromLocal8Bit(argv[2]);
    if (std::strcmp(argv[1], kChildBare) == 0) {
        RawStart(home, std::atoi(argv[4]));
        ChildSays(0);
    }
    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);
    InstallQtMessageBoxes();
    double exposedAt = -1, cpuAt = 0;
    TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
        dialog.show();
        if (QTest::qWaitForWindowExposed(&dialog) && dialog.cmbUser->count() > 0 &&
            dialog.CBYear->count() > 0) {
            exposedAt = bench::NowNs(CLOCK_MONOTONIC);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            cpuAt = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e9 +
                    (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e3;
        }
        return false;
    };
    TStartupOptions options;
    options.Arguments = {"bench", "--home", home};
    options.LockFolder = QString::fromLocal8Bit(argv[3]);
    TStartupResult result = RunStartup(options, ProgramDatabases());
    if (exposedAt < 0)
        return 3;
    std::printf("%.0f %.0f %lld\n", exposedAt, cpuAt, static_cast<long long>(result.SplashWaitNs));
    std::fflush(stdout);
    _exit(0);
}

// One child run: its wall time from just before the start to the dialog on
// the screen, the splash's wait left out, and its CPU time until then.
bool RunChild(const char *mode, const QString &home, const QString &lockDir, int round, bench::Lap &lap)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double startedAt = bench::NowNs(CLOCK_MONOTONIC);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(mode), home, lockDir, QString::number(round)});
    if (!child.waitForFinished(60000) || child.exitCode() != 0)
        return false;
    const QList<QByteArray> said = child.readAllStandardOutput().trimmed().split(' ');
    if (said.size() != 3)
        return false;
    lap.Wall = said[0].toDouble() - startedAt - said[2].toDouble();
    lap.Cpu = said[1].toDouble();
    return true;
}

void BM_ProcessStartToLoginDialog(benchmark::State &state)
{
    QTemporaryDir dir;
    QTemporaryDir lockDir;
    const QString home = dir.path() + "/home";
    Prepare(home);
    int round = 0;
    bench::Paired pair(state);
    for (auto _ : state) {
        ++round;
        bench::Lap raw, ours;
        const auto runRaw = [&] {
            WriteCachedSheets(home);
            const bool ok = RunChild(kChildBare, home, lockDir.path(), round, raw);
            RemoveRawLeftovers(home, round);
            return ok;
        };
        if (round % 2 == 0 && !runRaw()) {
            bench::Fail(state, "the bare dialog did not appear");
            break;
        }
        WriteCachedSheets(home);
        if (!RunChild(kChildStart, home, lockDir.path(), round, ours)) {
            bench::Fail(state, "the login dialog did not appear");
            break;
        }
        if (round % 2 == 1 && !runRaw()) {
            bench::Fail(state, "the bare dialog did not appear");
            break;
        }
        pair.Add(ours, raw);
    }
    pair.Report();
}
BENCHMARK(BM_ProcessStartToLoginDialog)->Unit(benchmark::kMillisecond)->Iterations(7)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && (std::strcmp(argv[1], kChildStart) == 0 || std::strcmp(argv[1], kChildBare) == 0))
        return ChildMain(argc, argv);
    return bench::RunWidgetBenchmarks(argc, argv);
}
