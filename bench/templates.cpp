// Drawing and applying report templates of realistic size: 40 columns by 300
// fixed rows with merged, bordered head rows.

#include "Paired.h"
#include "PlainSheetFile.h"
#include "RawFiles.h"
#include "bench/BenchSession.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "platform/Allocator.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/templates/TemplateFixture.h"

#include <benchmark/benchmark.h>
#include <optional>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
// The login the templates are made under: year 2026, the first year of the
// folder.
TSession DesignSession()
{
    TSession session;
    session.UseDatabases(bench::Databases());
    session.Year = 2026;
    session.YearId = 1;
    return session;
}

// The year's budget database and the set of databases of that login.
TConnection Db()
{
    return DesignSession().BudgetDb;
}

TDatabases &Databases()
{
    return *DesignSession().Databases;
}

constexpr int kCols = 40;
constexpr int kRows = 300;

// Writes one fixed-row template and returns its id.
int AddBigTemplate(const QString &caption)
{
    using namespace fixture;
    const int startRow = 4;
    const int tailRow = startRow + kRows;
    const int id = AddReport(DesignSession(), caption, QStringLiteral("大表"), 0, startRow, tailRow,
                             tailRow + 3, kCols + 1);
    for (int row = 1; row < tailRow + 3; ++row)
        AddSize(Db(), id, 1, row, 20);
    for (int col = 1; col <= kCols; ++col)
        AddSize(Db(), id, 2, col, 80);

    AddHeadTail(Db(), id, {true, 1, 1, kCols, 1, QString(), true, {}, {}, 2});
    for (int col = 1; col <= kCols; col += 4)
        AddHeadTail(Db(), id,
                    {true,
                     col,
                     2,
                     col + 3,
                     2,
                     QStringLiteral("分组%1").arg(col),
                     false,
                     {},
                     QStringLiteral("0|1|2|3"),
                     2});
    for (int col = 1; col <= kCols; ++col)
        AddHeadTail(Db(), id,
                    {true,
                     col,
                     3,
                     col,
                     3,
                     QStringLiteral("栏目%1").arg(col),
                     false,
                     {},
                     QStringLiteral("0|1|2|3"),
                     2});
    AddHeadTail(Db(), id, {false, 1, tailRow, 4, tailRow, QStringLiteral("制表人："), false, {}, {}, 2});

    QList<int> colIds;
    for (int col = 1; col <= kCols; ++col)
        colIds << AddColumn(Db(), id,
                            {QStringLiteral("c%1").arg(col), col == 1 ? 2 : 4, col,
                             QStringLiteral("栏目%1").arg(col), col == 1 ? 50 : 0, 0, col == 1});
    QList<int> rowIds;
    for (int r = 0; r < kRows; ++r)
        rowIds << AddFixedRow(Db(), id, colIds[0], startRow + r, QStringLiteral("项目%1").arg(r + 1));
    for (int r = 0; r < kRows; ++r) {
        for (int c = 1; c < kCols; ++c) {
            const bool formula = c == kCols - 1 && r >= 2;
            const int form = AddFormCell(Db(), id, colIds[c], rowIds[r], formula ? 4 : (c % 7 == 0 ? 2 : 1),
                                         c % 7 == 0 ? QStringLiteral("(IsAtBJ=True)") : QString(), QString(),
                                         formula ? 1 : 0);
            if (formula) {
                AddCellTerm(Db(), id, form, 1, 0, colIds[c - 1], rowIds[r - 1], QString(),
                            QStringLiteral("+"));
                AddCellTerm(Db(), id, form, 2, 0, colIds[c - 1], rowIds[r - 2], QString(), QString());
            }
        }
    }
    return id;
}

struct BenchHome {
    QTemporaryDir dir;
    int reportId = 0;
    QList<int> applyIds;

    BenchHome()
    {
        const QString folder = WithTrailingSlash(dir.path());
        SetHomeFolder(folder);
        QString error;
        if (!SeedProgramFolder(folder, &error) || !Databases().DataModuleCreate())
            throw std::runtime_error("cannot seed the program folder");
        const QString yearly = folder + QStringLiteral("2026Y_Querrin.mdb");
        QFile::copy(folder + kTemplateDbName, yearly);
        if (!Databases().ConnectDatabase(yearly, QString(), *Db()))
            throw std::runtime_error("cannot open the yearly database");
        TTransaction fill(Db());
        reportId = AddBigTemplate(QStringLiteral("big"));
        for (int i = 0; i < 60; ++i)
            applyIds << AddBigTemplate(QStringLiteral("apply") + QChar(u'a' + i / 26) + QChar(u'a' + i % 26));
        fill.Commit();
    }
};

BenchHome &Home()
{
    static BenchHome home;
    return home;
}

void Draw(TCell5 &cell, bool design)
{
    int first = 0, startRow = 0, tailRow = 0;
    FieldList list;
    if (!LoadReportToCellFile(cell, Home().reportId, design, first, startRow, tailRow,
                              design ? &list : nullptr, Db(), 0,
                              ReportSheetFileName(2026, TBudgetType::Budget, Home().reportId)))
        throw std::runtime_error("drawing failed");
}

void BM_RenderDesign(benchmark::State &state)
{
    TCell5 cell;
    for (auto _ : state)
        Draw(cell, true);
}
BENCHMARK(BM_RenderDesign)->Unit(benchmark::kMillisecond);

void BM_RenderDataCold(benchmark::State &state)
{
    TCell5 cell;
    const QString file = ReportSheetFileName(2026, TBudgetType::Budget, Home().reportId);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(file);
        state.ResumeTiming();
        Draw(cell, false);
    }
}
BENCHMARK(BM_RenderDataCold)->Unit(benchmark::kMillisecond);

// Drawing the data sheet from its cached file against a plain read and
// decode of the same bytes into a flat array of cells (PlainSheetFile.h):
// the rest is what the sheet component's reader and the drawing add, the
// checks that the cache still fits its template included. Goal: under 5 ms.
void BM_RenderDataFromCache(benchmark::State &state)
{
    TCell5 cell;
    Draw(cell, false); // writes the cache
    const QString file = ReportSheetFileName(2026, TBudgetType::Budget, Home().reportId);
    bench::PlainSheetReader reader;
    bench::PlainSheet plain;
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round([&] { Draw(cell, false); }, [&] { reader.Read(file, plain); });
    pair.Report();
    state.counters["cells"] = double(plain.cells.size());
}
BENCHMARK(BM_RenderDataFromCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(50);

// Writing the cached sheet file of the big template against writing the same
// number of bytes to a file (target: 2).
void BM_WriteSheetFile(benchmark::State &state)
{
    TCell5 cell;
    Draw(cell, false);
    QTemporaryDir dir;
    const QString sheetFile = dir.filePath(QStringLiteral("sheet.rep"));
    const QString rawFile = dir.filePath(QStringLiteral("raw.rep"));
    if (cell.SaveFile(sheetFile, 0, 0) != 1)
        throw std::runtime_error("cannot write the sheet file");
    QByteArray bytes(QFileInfo(sheetFile).size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 + (i >> 9));
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                if (cell.SaveFile(sheetFile, 0, 0) != 1)
                    throw std::runtime_error("cannot write the sheet file");
            },
            [&] { bench::ReplaceWithBytes(rawFile, bytes); });
    pair.Report();
    state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_WriteSheetFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);

// The template rows the applying must read: every template's cells, fixed
// rows and formula terms, stepped by plain prepared statements with every
// column read.
class TemplateRowReader
{
public:
    explicit TemplateRowReader(sqlite3 *db)
    {
        static const char *const sql[] = {
            "SELECT Id, ColId, RowId, EditType, EditCondition, ShowStr, IsCanculate, CanculateType "
            "FROM ReportForm WHERE ReportId=? ORDER BY Id",
            "SELECT r.RowId, r.ColId, r.ShowStr, r.RowNum, c.ColNum FROM ReportFiexedRow r LEFT JOIN "
            "ReportCol c ON c.Id=r.ColId WHERE r.ReportId=? ORDER BY r.RowNum, r.RowId",
            "SELECT FormId, QuateColId, QuateRowId, Method FROM FormCanculate WHERE CurReportId=? "
            "ORDER BY FormId, SeqNum"};
        for (const char *text : sql) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, text, -1, &st, nullptr) != SQLITE_OK) {
                const std::string error = sqlite3_errmsg(db);
                sqlite3_finalize(st);
                Finalize();
                throw std::runtime_error(error);
            }
            m_statements.push_back(st);
        }
    }
    ~TemplateRowReader() { Finalize(); }
    TemplateRowReader(const TemplateRowReader &) = delete;
    TemplateRowReader &operator=(const TemplateRowReader &) = delete;

    qint64 Read(int reportId)
    {
        qint64 sink = 0;
        for (sqlite3_stmt *st : m_statements) {
            sqlite3_bind_int(st, 1, reportId);
            while (sqlite3_step(st) == SQLITE_ROW)
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    sink += sqlite3_column_type(st, c) == SQLITE_TEXT
                                ? sqlite3_column_bytes(st, c) + (sqlite3_column_text(st, c) ? 1 : 0)
                                : sqlite3_column_int64(st, c);
            sqlite3_reset(st);
        }
        return sink;
    }

private:
    void Finalize()
    {
        for (sqlite3_stmt *st : m_statements)
            sqlite3_finalize(st);
        m_statements.clear();
    }
    std::vector<sqlite3_stmt *> m_statements;
};

// What applying the 60 templates cannot avoid, with the statements and the
// sheet files' bytes made beforehand: each template's rows read, its tables
// created and the template marked applied in one transaction, and its sheet
// file written by plain writes. The sheet file is made from the template, so
// the reading belongs to the least the applying can cost; `no_read_ms` times
// the same raw without it.
struct RawApply {
    QList<QStringList> statements;
    QList<QByteArray> sheets;
    QTemporaryDir dir;

    RawApply()
    {
        TCell5 cell;
        for (int id : Home().applyIds) {
            QString error;
            statements << ReportTableStatements(id, Db(), &error);
            if (!error.isEmpty())
                throw std::runtime_error(error.toStdString());
            int first = 0, startRow = 0, tailRow = 0;
            const QString file = dir.filePath(QString::number(id));
            if (!LoadReportToCellFile(cell, id, false, first, startRow, tailRow, nullptr, Db(), 0, file))
                throw std::runtime_error("cannot draw the template");
            QFile read(file);
            read.open(QIODevice::ReadOnly);
            sheets << read.readAll();
        }
    }

    // lap (when given) is paused before the rollback, which the program's
    // side leaves out of its timing as well.
    qint64 Run(bool readTemplates, bench::Lap *lap = nullptr) const
    {
        sqlite3 *db = Db()->Handle();
        std::optional<TemplateRowReader> reader;
        if (readTemplates)
            reader.emplace(db);
        qint64 sink = 0;
        sqlite3_exec(db, "SAVEPOINT raw", nullptr, nullptr, nullptr);
        sqlite3_stmt *mark = nullptr;
        sqlite3_prepare_v2(db, "UPDATE ReportM SET IsApply=1 WHERE Id=?", -1, &mark, nullptr);
        for (int i = 0; i < statements.size(); ++i) {
            if (reader)
                sink += reader->Read(Home().applyIds[i]);
            for (const QString &sql : statements[i])
                if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_bind_int(mark, 1, Home().applyIds[i]);
            sqlite3_step(mark);
            sqlite3_reset(mark);
            const QByteArray name = QFile::encodeName(dir.filePath(QStringLiteral("raw%1.rep").arg(i)));
            // Removed first: truncating a file that holds unwritten pages
            // makes ext4 push them out on close, which the program's
            // write-and-rename never waits for.
            ::unlink(name.constData());
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, sheets[i].constData(), size_t(sheets[i].size())) != sheets[i].size() ||
                ::close(fd) != 0)
                throw std::runtime_error("cannot write a raw sheet file");
        }
        sqlite3_finalize(mark);
        if (lap)
            lap->Pause();
        // Rolled back, as the program's round is, so that the next round
        // creates the tables again.
        sqlite3_exec(db, "ROLLBACK TO raw", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "RELEASE raw", nullptr, nullptr, nullptr);
        return sink;
    }
};

// Median wall time of the raw without the templates' reading, and of the
// reading alone, so that both shares show beside the pair.
std::pair<double, double> RawSharesMs(const RawApply &raw)
{
    std::vector<double> noRead, read;
    volatile qint64 sink = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        sink = sink + raw.Run(false);
        noRead.push_back(double(timer.nsecsElapsed()));
        TemplateRowReader reader(Db()->Handle());
        timer.restart();
        for (int id : Home().applyIds)
            sink = sink + reader.Read(id);
        read.push_back(double(timer.nsecsElapsed()));
    }
    return {bench::Quantile(noRead, 0.5) / 1e6, bench::Quantile(read, 0.5) / 1e6};
}

// The 60 templates applied in one transaction (rolled back after each round)
// against RawApply; targets: 1.5 and under 2 s.
void BM_Apply60InOneTransaction(benchmark::State &state)
{
    static const RawApply raw;
    TCell5 cell; // no window
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&](bench::Lap &lap) {
                std::optional<TTransaction> round;
                round.emplace(Db());
                for (int id : Home().applyIds) {
                    QString error;
                    if (!ApplyReport(id, cell, ReportSheetFileName(2026, TBudgetType::Budget, id), Db(),
                                     &error))
                        throw std::runtime_error(error.toStdString());
                }
                lap.Pause();
                round.reset(); // rolled back: the next round applies them again
            },
            [&](bench::Lap &lap) { raw.Run(true, &lap); });
    pair.Report();
    const auto [noReadMs, readMs] = RawSharesMs(raw);
    state.counters["no_read_ms"] = noReadMs;
    state.counters["read_ms"] = readMs;
}
BENCHMARK(BM_Apply60InOneTransaction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
} // namespace

int main(int argc, char **argv)
{
    // As the program starts: its large blocks are mapped and given back.
    FixAllocatorThresholds();
    QCoreApplication app(argc, argv);
    Home(); // the templates are written before any timing starts
    bench::RunInterleaved(argc, argv);
    Databases().CloseAll();
    return 0;
}
