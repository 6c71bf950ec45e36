// 100,000 inserts in one transaction: through a database's statement
// helpers (bound parameters, savepoint-aware transactions) against raw
// sqlite3 with one prepared statement, alternately in the same run.
#include "Paired.h"
#include "core/Database.h"
#include "platform/HomeFolder.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace
{
constexpr int kRows = 100000;
const char kCreate[] = "create table rpt2026 (Id INTEGER PRIMARY KEY AUTOINCREMENT, UnitId INTEGER, "
                       "UnitCode TEXT, RowNum INTEGER, aa REAL, bb TEXT)";
const char kInsert[] = "insert into rpt2026(UnitId, UnitCode, RowNum, aa, bb) values(?, ?, ?, ?, ?)";

QString freshDatabase(const QTemporaryDir &dir, int round)
{
    const QString path = dir.filePath(QStringLiteral("bench%1.mdb").arg(round));
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

// The raw limit: one prepared statement, UTF-8 text bound as it is.
void InsertRaw(const QString &path)
{
    const QByteArray code = "001002";
    const QByteArray text = QStringLiteral("住房补贴").toUtf8();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
    for (int i = 0; i < kRows; ++i) {
        sqlite3_bind_int64(st, 1, i / 10);
        sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, i % 10);
        sqlite3_bind_double(st, 4, i * 0.5);
        sqlite3_bind_text(st, 5, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// insertRow(db, i) inserts row i through db's helpers, its values made as a
// caller makes them. Each round fills a fresh database through the helpers
// and another by the raw limit; opening and closing are left out of both.
template <typename InsertRow> void insertAgainstRaw(benchmark::State &state, InsertRow insertRow)
{
    QTemporaryDir dir;
    SetHomeFolder(dir.path());
    int round = 0;
    bench::Paired pair(state);
    for (auto _ : state) {
        pair.Round(
            [&](bench::Lap &lap) {
                lap.Pause();
                const QString path = freshDatabase(dir, round++);
                TDatabase db;
                db.Open(path);
                lap.Resume();
                TTransaction fill(db);
                for (int i = 0; i < kRows; ++i)
                    insertRow(db, i);
                fill.Commit();
                lap.Pause();
                db.Close();
                QFile::remove(path);
            },
            [&](bench::Lap &lap) {
                lap.Pause();
                const QString path = freshDatabase(dir, round++);
                lap.Resume();
                InsertRaw(path);
                lap.Pause();
                QFile::remove(path);
            });
    }
    pair.Report();
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertThroughDatabase(benchmark::State &state)
{
    const QString insert = QString::fromLatin1(kInsert);
    const QString code = QStringLiteral("001002");
    const QString text = QStringLiteral("住房补贴");
    insertAgainstRaw(state, [&](TDatabase &db, int i) {
        db.Exec(insert, {i / 10, code, i % 10, i * 0.5, text});
    });
}

// The helpers' own share: the values are built once.
void BM_InsertThroughDatabaseSameParams(benchmark::State &state)
{
    const QString insert = QString::fromLatin1(kInsert);
    const QVariantList params{1, QStringLiteral("001002"), 2, 0.5, QStringLiteral("住房补贴")};
    insertAgainstRaw(state, [&](TDatabase &db, int) { db.Exec(insert, params); });
}
} // namespace

BENCHMARK(BM_InsertThroughDatabaseSameParams)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_InsertThroughDatabase)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

int main(int argc, char **argv)
{
    bench::RunInterleaved(argc, argv);
    return 0;
}
