// Building the unit tree (kind 2) of 20,000 units over 7 levels, against the
// raw limit: SQLite stepping the same statement on the same connection and
// reading every column as text. Each benchmark reports the ratio of the
// medians ("x_raw"); the target is 1.5. A user's first tree is a cold one:
// BM_TreeRowsCold times the first build in a fresh process against the
// first raw stepping in another; the others time warm repeats.
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/TreeBuilder.h"
#include "core/TreeBuilderWidget.h"
#include "platform/Allocator.h"
#include "platform/HomeFolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace
{

constexpr int kUnits = 20000;

// The set of databases the program works on, as the program holds it.
TDatabases &ProgramDatabases()
{
    return bench::Databases();
}

TTreeRequest UnitRequest(const TDatabase &system)
{
    TTreeRequest request;
    request.Kind = 2;
    request.Where = QStringLiteral("CurYear=?");
    request.Params = {bench::kUnitYear};
    request.ConnStr = system.FileName();
    return request;
}

// One program folder with the units for every benchmark of the run.
struct TreeHome {
    QTemporaryDir dir;
    TTreeRequest request;
    TreeHome()
    {
        SetUpProgramFolder({"bench", "--home", home()});
        ProgramDatabases().DataModuleCreate();
        TTransaction fill(ProgramDatabases().ADOConn);
        bench::FillUnitTree(kUnits);
        fill.Commit();
        request = UnitRequest(ProgramDatabases().ADOConn);
    }
    QString home() const { return dir.path() + "/home"; }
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
            if (StepRaw(ProgramDatabases().ADOConn.Handle(), sql) != kUnits)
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

const char *const kColdArg = "--pm-cold";

// The child's side of BM_TreeRowsCold: opens the folder as the program does
// and times its first tree rows ("ours") or its first raw stepping ("raw");
// prints the nanoseconds.
int RunCold(const QString &side, const QString &home)
{
    SetUpProgramFolder({"bench", "--home", home});
    TDatabases &databases = ProgramDatabases();
    if (!databases.DataModuleCreate())
        return 1;
    const TTreeRequest request = UnitRequest(databases.ADOConn);
    const QByteArray sql = TreeStatement(request).toUtf8();
    QElapsedTimer timer;
    timer.start();
    const qint64 rows =
        side == u"raw" ? StepRaw(databases.ADOConn.Handle(), sql) : BuildTreeRows(request).Count();
    const qint64 ns = timer.nsecsElapsed();
    if (rows != kUnits)
        return 1;
    printf("PM-COLD-NS %lld\n", static_cast<long long>(ns));
    databases.CloseAll();
    return 0;
}

double ColdNs(const QString &side)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kColdArg), side, Home().home()});
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        throw std::runtime_error("the cold child failed");
    const QByteArray out = child.readAllStandardOutput();
    const int at = int(out.indexOf("PM-COLD-NS "));
    if (at < 0)
        throw std::runtime_error("the cold child reported no time");
    return out.mid(at + 11).trimmed().toDouble();
}

// The first tree rows of a fresh process against the first raw stepping of
// another, each child timing only its own first call.
void BM_TreeRowsCold(benchmark::State &state)
{
    Home();
    ProgramDatabases().CloseAll(); // the children open the folder themselves
    bench::Paired pair(state);
    long round = 0;
    for (auto _ : state) {
        bench::Lap ours, raw;
        const bool oursFirst = round++ % 2 == 0;
        const double a = ColdNs(oursFirst ? QStringLiteral("ours") : QStringLiteral("raw"));
        const double b = ColdNs(oursFirst ? QStringLiteral("raw") : QStringLiteral("ours"));
        ours.Wall = oursFirst ? a : b;
        raw.Wall = oursFirst ? b : a;
        pair.Add(ours, raw);
    }
    pair.Report(0.5, false);
    SetUpProgramFolder({"bench", "--home", Home().home()});
    ProgramDatabases().DataModuleCreate();
}
BENCHMARK(BM_TreeRowsCold)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], kColdArg) == 0) {
        FixAllocatorThresholds(); // as the program starts
        QCoreApplication app(argc, argv);
        return RunCold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    return bench::RunWidgetBenchmarks(argc, argv);
}
