// Enciphering and deciphering a 50 MB GBK text file line by line, with the
// growth of the process's peak memory over the run.
#include "core/Cipher.h"
#include "platform/Gbk.h"
#include "platform/HomeFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace
{
constexpr qint64 kFileBytes = 50LL * 1024 * 1024;

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeTextFile(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray line = ToGbk(QStringLiteral(
        "\"110101001\",\"北京市财政局住房改革支出\",12345.67,\"True\",\"2026-01-01\",\"处长\"\r\n"));
    qint64 written = 0;
    QByteArray block;
    while (block.size() < (1 << 20))
        block += line;
    while (written < kFileBytes)
        written += file.write(block);
}

void BM_CipherFile(benchmark::State &state)
{
    QTemporaryDir dir;
    SetHomeFolder(dir.path()); // no Pellmarsh.ini: the default key
    const QString path = dir.filePath(QStringLiteral("Unit.txt"));
    writeTextFile(path);
    const qint64 size = QFile(path).size();
    const long before = peakRssKb();
    for (auto _ : state) {
        if (!EncryptTextFile(path) || !DecryptTextFile(path))
            state.SkipWithError("cipher failed");
    }
    state.SetBytesProcessed(state.iterations() * size * 2);
    state.counters["peak_rss_growth_MB"] = double(peakRssKb() - before) / 1024.0;
}
} // namespace

BENCHMARK(BM_CipherFile)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
