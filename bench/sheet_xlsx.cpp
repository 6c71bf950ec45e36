#include "platform/sheet/SheetXlsx.h"
#include "platform/sheet/TCell5.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace sheet;

namespace
{

// A list report of `rows` data rows: serial number, name, eight amounts with
// two decimals, thin borders, and a total formula row.
void fillListReport(TCell5 &cell, int rows)
{
    const int cols = 10;
    cell.SetColCount(cols + 1, 0);
    cell.SetRowCount(rows + 4, 0);
    cell.MergeCells(1, 1, cols, 1, 0);
    cell.SetCellString(1, 1, 0, QStringLiteral("住房改革支出决算表"));
    for (int c = 1; c <= cols; ++c)
        cell.SetCellString(c, 2, 0, QStringLiteral("栏目%1").arg(c));
    for (int r = 3; r < rows + 3; ++r) {
        cell.SetCellDouble(1, r, 0, r - 2);
        cell.SetCellString(2, r, 0, QStringLiteral("职工%1").arg(r));
        for (int c = 3; c <= cols; ++c) {
            cell.SetCellDecimals(c, r, 0, 2);
            cell.SetCellDouble(c, r, 0, r * 1.25 + c);
        }
    }
    for (int c = 3; c <= cols; ++c)
        cell.SetCellFormula(
            c, rows + 3, 0,
            QStringLiteral("sum(%1:%2)").arg(cell.GetCellName(c, 3), cell.GetCellName(c, rows + 2)));
    cell.DrawRangeBorder(1, 2, cols, rows + 3, RangeGrid, 2, -1, 0);
}

void BM_ExportRowsToXlsx(benchmark::State &state)
{
    TCell5 cell;
    fillListReport(cell, int(state.range(0)));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.xlsx"));
    for (auto _ : state) {
        if (ExportSheetExcel(cell, file, 0) != 1)
            state.SkipWithError("export failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportRowsToXlsx)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
