// A list report of 10,000 rows exported to .xlsx against `zip -6` of the very
// XML parts the export wrote, alternately in the same run (target: 1.8).
#include "Paired.h"
#include "platform/sheet/SheetXlsx.h"
#include "platform/sheet/TCell5.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <zip.h>

#include <stdexcept>

using namespace sheet;

namespace
{

// A list report of `rows` data rows: serial number, name, eight amounts with
// two decimals, thin borders, and a total formula row.
void fillListReport(TCell5 &cell, int rows)
{
    const int cols = 10;
    cell.SetColCount(cols + 1, 0);
    // Row 0 counts too, so the size is one more than the last row used: with 10,000 rows the data
    // fills rows 3 to 10,002, the total stands in row 10,003 and the count is 10,004.
    cell.SetRowCount(rows + 4, 0);
    cell.MergeCells(1, 1, cols, 1, 0);
    cell.SetCellString(1, 1, 0, QStringLiteral("住房改革支出决算表"));
    for (int c = 1; c <= cols; ++c)
        cell.SetCellString(c, 2, 0, QStringLiteral("栏目%1").arg(c));
    for (int r = 3; r < rows + 3; ++r) {
        // The first data row is 3, so the serial numbers start at 1.
        cell.SetCellDouble(1, r, 0, r - 2);
        cell.SetCellString(2, r, 0, QStringLiteral("职工%1").arg(r));
        for (int c = 3; c <= cols; ++c) {
            cell.SetCellDecimals(c, r, 0, 2);
            cell.SetCellDouble(c, r, 0, r * 1.25 + c);
        }
    }
    // Columns 1 and 2 hold the serial number and the name and get no total. The range ends at rows
    // + 2, the last data row, so the formula never takes in its own cell.
    for (int c = 3; c <= cols; ++c)
        cell.SetCellFormula(
            c, rows + 3, 0,
            QStringLiteral("sum(%1:%2)").arg(cell.GetCellName(c, 3), cell.GetCellName(c, rows + 2)));
    cell.DrawRangeBorder(1, 2, cols, rows + 3, RangeGrid, 2, -1, 0);
}

// The parts (name, bytes) of a zip file.
QList<QPair<QByteArray, QByteArray>> ReadParts(const QString &file)
{
    QList<QPair<QByteArray, QByteArray>> parts;
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY, &error);
    if (!archive)
        throw std::runtime_error("cannot open the exported workbook");
    for (zip_int64_t i = 0, n = zip_get_num_entries(archive, 0); i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        // st.size is the unpacked size. The buffer may start uninitialized because a read that
        // does not deliver exactly that many bytes throws.
        QByteArray bytes(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t *entry = zip_fopen_index(archive, zip_uint64_t(i), 0);
        if (!entry || zip_fread(entry, bytes.data(), st.size) != zip_int64_t(st.size))
            throw std::runtime_error("cannot read a part of the exported workbook");
        zip_fclose(entry);
        // The name belongs to the archive, so it is copied into a QByteArray before the archive is
        // closed.
        parts.append({QByteArray(st.name), bytes});
    }
    zip_discard(archive);
    return parts;
}

// The raw limit: the very XML parts of the workbook, made beforehand, deflated
// at level 6 (as `zip -6`) into a zip file.
void ZipParts(const QString &file, const QList<QPair<QByteArray, QByteArray>> &parts)
{
    QFile::remove(file);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(file).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create the raw zip");
    for (const auto &[name, bytes] : parts) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, so
        // the parts must stay alive and unchanged until zip_close.
        zip_source_t *source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_OVERWRITE);
        if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6) != 0)
            throw std::runtime_error("cannot add a part to the raw zip");
    }
    // The entries are only queued until here; zip_close does the deflating and writing, so most of
    // the raw cost and any disk error arise in this call.
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write the raw zip");
}

void BM_ExportRowsToXlsx(benchmark::State &state)
{
    TCell5 cell;
    fillListReport(cell, int(state.range(0)));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rows.xlsx"));
    const QString rawFile = dir.filePath(QStringLiteral("raw.zip"));
    if (ExportSheetExcel(cell, file, 0) != 1)
        return state.SkipWithError("export failed");
    // The parts are read back once, before the loop, so the raw side pays for compressing and
    // writing but not for producing the XML.
    const auto parts = ReadParts(file);
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                if (ExportSheetExcel(cell, file, 0) != 1)
                    state.SkipWithError("export failed");
            },
            [&] { ZipParts(rawFile, parts); });
    pair.Report();
    // Counts data rows only: 10 iterations of 10,000 rows give 100,000 items, without title,
    // headings or total.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportRowsToXlsx)->Arg(10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    bench::RunInterleaved(argc, argv);
    return 0;
}
