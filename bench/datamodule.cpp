// 100,000 inserts in one transaction: through the data module (bound
// parameters, savepoint-aware transactions) against raw sqlite3 with one
// prepared statement.
#include "core/AppSvr.h"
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

// makeParams builds the bound values of row i, as a caller does.
template <typename MakeParams> void insertThroughAppSvr(benchmark::State &state, MakeParams makeParams)
{
    QTemporaryDir dir;
    SetHomeFolder(dir.path());
    int round = 0;
    const QString insert = QString::fromLatin1(kInsert);
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshDatabase(dir, round++);
        AppSvr.ConnectDatabase(path, QStringLiteral("admin"), AppSvr.ADOConn_Yu);
        state.ResumeTiming();
        TTransaction fill(kBudgetConn);
        for (int i = 0; i < kRows; ++i)
            AppSvr.ExecSQL(insert, makeParams(i), kBudgetConn);
        fill.Commit();
    }
    AppSvr.CloseAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertThroughAppSvr(benchmark::State &state)
{
    const QString code = QStringLiteral("001002");
    const QString text = QStringLiteral("住房补贴");
    insertThroughAppSvr(state, [&](int i) { return QVariantList{i / 10, code, i % 10, i * 0.5, text}; });
}

// The data module's own share: the values are built once.
void BM_InsertThroughAppSvrSameParams(benchmark::State &state)
{
    const QVariantList params{1, QStringLiteral("001002"), 2, 0.5, QStringLiteral("住房补贴")};
    insertThroughAppSvr(state, [&](int) -> const QVariantList & { return params; });
}

void BM_InsertRawSqlite(benchmark::State &state)
{
    const int flags = int(state.range(0));
    QTemporaryDir dir;
    int round = 0;
    const QByteArray code = "001002";
    const QByteArray text = QStringLiteral("住房补贴").toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshDatabase(dir, round++);
        sqlite3 *db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | flags, nullptr);
        state.ResumeTiming();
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
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
} // namespace

BENCHMARK(BM_InsertRawSqlite)
    ->Arg(0)
    ->Arg(SQLITE_OPEN_SHAREDCACHE | SQLITE_OPEN_NOMUTEX)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertThroughAppSvrSameParams)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertThroughAppSvr)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
