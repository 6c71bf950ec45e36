#include "platform/sheet/TCell5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace
{

constexpr int Cols = 40;
constexpr int Rows = 300;

// A report sheet as data entry leaves it: every cell a value, a tag, four
// borders and a three-term formula over its neighbours of the row above.
void Fill(TCell5 &cell)
{
    cell.SetCalcManaually(true);
    cell.SetColCount(Cols + 1, 0);
    cell.SetRowCount(Rows + 1, 0);
    QStringList tags; // a column's cells share the tag text, as on a report sheet
    for (int c = 0; c <= Cols; ++c)
        tags << QStringLiteral("3|True|1|%1|x||True|").arg(c);
    for (int r = 1; r <= Rows; ++r)
        for (int c = 1; c <= Cols; ++c) {
            cell.SetCellDouble(c, r, 0, r * 0.5 + c);
            cell.SetCellTag(c, r, 0, tags[c]);
            for (int side = 0; side < 4; ++side)
                cell.SetCellBorder(c, r, 0, side, 2);
            if (r > 1) {
                const int left = c > 1 ? c - 1 : c, right = c < Cols ? c + 1 : c;
                cell.SetCellFormula(c, r, 0,
                                    cell.GetCellName(left, r - 1) + u'+' + cell.GetCellName(c, r - 1) + u'-' +
                                        cell.GetCellName(right, r - 1));
            }
        }
}

void BM_FillSheet(benchmark::State &state)
{
    for (auto _ : state) {
        TCell5 cell;
        Fill(cell);
        benchmark::DoNotOptimize(cell.GetRowCount(0));
    }
}
BENCHMARK(BM_FillSheet)->Unit(benchmark::kMillisecond);

void BM_Recalculate5000(benchmark::State &state)
{
    TCell5 cell;
    cell.SetCalcManaually(true);
    cell.SetColCount(51, 0);
    cell.SetRowCount(102, 0);
    for (int c = 1; c <= 50; ++c)
        cell.SetCellDouble(c, 1, 0, c);
    for (int r = 2; r <= 101; ++r)
        for (int c = 1; c <= 50; ++c)
            cell.SetCellFormula(c, r, 0,
                                cell.GetCellName(c, r - 1) + "+" + cell.GetCellName(c % 50 + 1, r - 1) + "-" +
                                    cell.GetCellName(1, r - 1));
    for (auto _ : state) {
        cell.CalculateAll(0);
        benchmark::DoNotOptimize(cell.GetCellDouble(50, 101, 0));
    }
    state.counters["evaluations/s"] =
        benchmark::Counter(5000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Recalculate5000)->Unit(benchmark::kMicrosecond);

void BM_SaveAndLoad(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.rep");
    TCell5 cell;
    Fill(cell);
    TCell5 target;
    for (auto _ : state) {
        cell.SaveFile(path, 0, 0);
        target.OpenFile(path, 0, 0);
        benchmark::DoNotOptimize(target.GetRowCount(0));
    }
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond);

// Writing a cached 40x300 sheet file against its raw limit: the same number
// of bytes written through the same temporary-file-and-rename path. The
// "ratio" counter of BM_SaveSheet is its time over BM_SaveSheetRawLimit's
// (target: within 2).
qint64 SavedSheetSize()
{
    static const qint64 size = [] {
        QTemporaryDir dir;
        TCell5 cell;
        Fill(cell);
        cell.SaveFile(dir.filePath("sheet.rep"), 0, 0);
        return QFile(dir.filePath("sheet.rep")).size();
    }();
    return size;
}

void BM_SaveSheetRawLimit(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("raw.rep");
    const QByteArray bytes(SavedSheetSize(), 'x');
    for (auto _ : state) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            state.SkipWithError("cannot write");
    }
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_SaveSheetRawLimit)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_SaveSheet(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.rep");
    TCell5 cell;
    Fill(cell);
    // The raw limit measured here, in this binary, right before.
    const QByteArray bytes(SavedSheetSize(), 'x');
    const auto rawOnce = [&] {
        QSaveFile file(dir.filePath("raw.rep"));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.commit();
    };
    QElapsedTimer timer;
    constexpr int RawRounds = 20;
    timer.start();
    for (int i = 0; i < RawRounds; ++i)
        rawOnce();
    const double raw = timer.nsecsElapsed() / 1e9 / RawRounds;
    timer.restart();
    qint64 rounds = 0;
    for (auto _ : state) {
        if (!cell.SaveFile(path, 0, 0))
            state.SkipWithError("cannot save");
        ++rounds;
    }
    const double ours = timer.nsecsElapsed() / 1e9 / double(std::max<qint64>(rounds, 1));
    state.counters["raw_ms"] = raw * 1e3;
    state.counters["ratio"] = ours / raw;
}
BENCHMARK(BM_SaveSheet)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
