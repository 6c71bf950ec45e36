// Enciphering and deciphering a 50 MB GBK text file line by line, with the
// growth of the process's peak memory over the run, against reading and
// rewriting the same bytes twice, alternately in the same run.
#include "core/Cipher.h"
#include "Paired.h"
#include "platform/Gbk.h"
#include "platform/HomeFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <stdexcept>
#include <stdio.h>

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

// The raw limit of one pass: the file read in 1 MB blocks, each block
// rewritten by a byte-wise xor into a new file that then replaces it.
void RawPass(const QString &path)
{
    QFile in(path);
    QFile out(path + QStringLiteral(".raw"));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot open the raw files");
    QByteArray block;
    while (!(block = in.read(1 << 20)).isEmpty()) {
        for (char &c : block)
            c = char(c ^ 0x5a);
        out.write(block);
    }
    in.close();
    out.close();
    ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(path).constData());
}

void BM_CipherFile(benchmark::State &state)
{
    QTemporaryDir dir;
    SetHomeFolder(dir.path()); // no Pellmarsh.ini: the default key
    const QString path = dir.filePath(QStringLiteral("Unit.txt"));
    const QString rawPath = dir.filePath(QStringLiteral("Raw.txt"));
    writeTextFile(path);
    writeTextFile(rawPath);
    const qint64 size = QFile(path).size();
    const long before = peakRssKb();
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                if (!EncryptTextFile(path) || !DecryptTextFile(path))
                    state.SkipWithError("cipher failed");
            },
            [&] {
                RawPass(rawPath);
                RawPass(rawPath);
            });
    pair.Report();
    state.SetBytesProcessed(state.iterations() * size * 2);
    state.counters["peak_rss_growth_MB"] = double(peakRssKb() - before) / 1024.0;
}
} // namespace

BENCHMARK(BM_CipherFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

int main(int argc, char **argv)
{
    bench::RunInterleaved(argc, argv);
    return 0;
}
