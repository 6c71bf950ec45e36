#include "platform/sheet/TCell5.h"

#include <QCoreApplication>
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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
