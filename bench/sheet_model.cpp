// The sheet component at report size (40 columns x 300 rows), each
// operation against its raw limit, alternately in the same run.
#include "Paired.h"
#include "RawFiles.h"
#include "platform/sheet/TCell5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <vector>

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

// The raw limit of filling: the same values, shared tags, borders and
// formula texts stored in a plain array of cells.
struct PlainCell {
    double value = 0;
    QString tag;
    char borders[4] = {};
    QString formula;
};

void FillPlain(std::vector<PlainCell> &cells)
{
    cells.assign(size_t((Cols + 1) * (Rows + 1)), {});
    QStringList tags;
    for (int c = 0; c <= Cols; ++c)
        tags << QStringLiteral("3|True|1|%1|x||True|").arg(c);
    const auto name = [](int c, int r) { return QString(QChar(u'A' + (c - 1) % 26)) + QString::number(r); };
    for (int r = 1; r <= Rows; ++r)
        for (int c = 1; c <= Cols; ++c) {
            PlainCell &cell = cells[size_t(r * (Cols + 1) + c)];
            cell.value = r * 0.5 + c;
            cell.tag = tags[c];
            for (char &b : cell.borders)
                b = 2;
            if (r > 1) {
                const int left = c > 1 ? c - 1 : c, right = c < Cols ? c + 1 : c;
                cell.formula = name(left, r - 1) + u'+' + name(c, r - 1) + u'-' + name(right, r - 1);
            }
        }
}

void BM_FillSheet(benchmark::State &state)
{
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [] {
                TCell5 cell;
                Fill(cell);
                benchmark::DoNotOptimize(cell.GetRowCount(0));
            },
            [] {
                std::vector<PlainCell> cells;
                FillPlain(cells);
                benchmark::DoNotOptimize(cells.data());
            });
    pair.Report();
}
BENCHMARK(BM_FillSheet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// 5,000 formulas of three terms each over the row above, recalculated; the
// raw limit computes the same sums over a plain array in row order.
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
    std::vector<double> plain(size_t(102 * 51));
    for (int c = 1; c <= 50; ++c)
        plain[size_t(51 + c)] = c;
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                cell.CalculateAll(0);
                benchmark::DoNotOptimize(cell.GetCellDouble(50, 101, 0));
            },
            [&] {
                for (int r = 2; r <= 101; ++r)
                    for (int c = 1; c <= 50; ++c)
                        plain[size_t(r * 51 + c)] = plain[size_t((r - 1) * 51 + c)] +
                                                    plain[size_t((r - 1) * 51 + c % 50 + 1)] -
                                                    plain[size_t((r - 1) * 51 + 1)];
                benchmark::DoNotOptimize(plain[size_t(101 * 51 + 50)]);
            });
    pair.Report();
    state.counters["evaluations/s"] =
        benchmark::Counter(5000.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Recalculate5000)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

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

// The raw limit of writing a sheet file: the same number of bytes written
// to a new file renamed over the old one, with the sheet files' durability
// (no flush to disk: see RawFiles.h).
void WriteRaw(const QString &path, const QByteArray &bytes)
{
    bench::ReplaceWithBytes(path, bytes);
}

// Saving and opening again against writing and reading the same bytes.
void BM_SaveAndLoad(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.rep");
    const QString rawPath = dir.filePath("raw.rep");
    TCell5 cell;
    Fill(cell);
    TCell5 target;
    const QByteArray bytes(SavedSheetSize(), 'x');
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                cell.SaveFile(path, 0, 0);
                target.OpenFile(path, 0, 0);
                benchmark::DoNotOptimize(target.GetRowCount(0));
            },
            [&] {
                WriteRaw(rawPath, bytes);
                QFile file(rawPath);
                file.open(QIODevice::ReadOnly);
                benchmark::DoNotOptimize(file.readAll().size());
            });
    pair.Report();
}
BENCHMARK(BM_SaveAndLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Writing a cached 40x300 sheet file against writing its bytes (target: 2).
void BM_SaveSheet(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("sheet.rep");
    TCell5 cell;
    Fill(cell);
    const QByteArray bytes(SavedSheetSize(), 'x');
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                if (!cell.SaveFile(path, 0, 0))
                    state.SkipWithError("cannot save");
            },
            [&] { WriteRaw(dir.filePath("raw.rep"), bytes); });
    pair.Report();
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_SaveSheet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bench::RunInterleaved(argc, argv);
    return 0;
}
