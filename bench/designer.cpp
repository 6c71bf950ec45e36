// The designer's writes at realistic size: a fixed-row template of 40 columns
// by 300 rows with a formula in every data cell, saved in a database holding
// 60 such templates, and the same template copied from another year. Each is
// set against the raw limit: the same rows written by plain SQLite prepared
// statements in one transaction, alternately in the same run.
#include "Paired.h"

#include "bench/BenchSession.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"
#include "templates/Designer.h"
#include "templates/LoadStyle.h"
#include "templates/Render.h"
#include "templates/TemplateStore.h"
#include "tests/templates/TemplateFixture.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace
{
constexpr int kYear = 2026;
// Years id the templates are saved under.
constexpr int kYearId = 1;

// The login the templates are made under.
TSession DesignSession()
{
    TSession session;
    session.UseDatabases(bench::Databases());
    session.Year = kYear;
    session.YearId = kYearId;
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
constexpr int kCols = 40; // column 1 holds the row captions
constexpr int kRows = 300;
constexpr int kStartRow = 4;

// One fixed-row template; every data cell holds a formula over the cell below
// it (the last row: over the first row of the next column), so the formulas
// chain without a cycle.
// (Most cells have two terms.)
int AddFormulaTemplate(const QString &caption)
{
    using namespace fixture;
    const int tailRow = kStartRow + kRows;
    const int id = AddReport(DesignSession(), caption, QStringLiteral("大表"), 0, kStartRow, tailRow,
                             tailRow + 2, kCols + 1);
    for (int row = 1; row < tailRow + 2; ++row)
        AddSize(Db(), id, 1, row, 20);
    for (int col = 1; col <= kCols; ++col)
        AddSize(Db(), id, 2, col, 80);
    AddHeadTail(Db(), id, {true, 1, 1, kCols, 1, QString(), true, {}, {}, 2});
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
    QList<int> colIds;
    for (int col = 1; col <= kCols; ++col)
        colIds << AddColumn(Db(), id,
                            {QStringLiteral("c%1").arg(col), col == 1 ? 2 : 4, col,
                             QStringLiteral("栏目%1").arg(col), col == 1 ? 50 : 0, 0, col == 1});
    QList<int> rowIds;
    for (int r = 0; r < kRows; ++r)
        rowIds << AddFixedRow(Db(), id, colIds[0], kStartRow + r, QStringLiteral("项目%1").arg(r + 1));
    for (int r = 0; r < kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
            // The end of the chain is the one plain cell.
            if (r + 1 == kRows && c + 1 == kCols) {
                AddFormCell(Db(), id, colIds[c], rowIds[r], 1);
                continue;
            }
            const int form = AddFormCell(Db(), id, colIds[c], rowIds[r], 4, {}, {}, 1);
            // A term's method joins it to the next one: the last has none.
            const QString join = r + 2 < kRows ? QStringLiteral("+") : QString();
            if (r + 1 < kRows)
                AddCellTerm(Db(), id, form, 1, 0, colIds[c], rowIds[r + 1], {}, join);
            else if (c + 1 < kCols)
                AddCellTerm(Db(), id, form, 1, 0, colIds[c + 1], rowIds[0], {}, join);
            if (r + 2 < kRows)
                AddCellTerm(Db(), id, form, 2, 0, colIds[c], rowIds[r + 2], {}, {});
        }
    return id;
}

struct BenchHome {
    QTemporaryDir dir;
    int reportId = 0;
    int copyTarget = 0;
    QString sourceFile = QStringLiteral("2025Y_Querrin.mdb");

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
        reportId = AddFormulaTemplate(QStringLiteral("big"));
        for (int i = 0; i < 59; ++i)
            AddFormulaTemplate(QStringLiteral("other") + QChar(u'a' + i / 26) + QChar(u'a' + i % 26));
        copyTarget = fixture::AddReport(DesignSession(), QStringLiteral("target"), QStringLiteral("目标"), 0,
                                        6, 7, 10, 16);
        fill.Commit();
        Db()->Close();
        QFile::copy(yearly, folder + sourceFile); // last year's file, same templates
        Databases().ConnectDatabase(yearly, QString(), *Db());
    }
};

BenchHome &Home()
{
    static BenchHome home;
    return home;
}

// Raw limit: the rows a save writes (ReportForm and FormCanculate dominate),
// written with two prepared statements in one transaction.
void RawLimitRound()
{
    sqlite3 *db = Db()->Handle();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "DELETE FROM ReportForm WHERE ReportId=-1; DELETE FROM FormCanculate WHERE CurReportId=-1",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *form = nullptr;
    sqlite3_stmt *term = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO ReportForm (ReportId, ColId, RowId, EditType, EditCondition, ShowStr, "
                       "IsCanculate, CanculateType) VALUES (-1, ?, ?, 4, '', '', 1, 1)",
                       -1, &form, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO FormCanculate (FormId, CurReportId, SeqNum, QuateReportId, QuateColId, "
                       "QuateRowId, SingleMethod, Method) VALUES (?, -1, ?, 0, ?, ?, '', '+')",
                       -1, &term, nullptr);
    for (int r = 0; r < kRows; ++r)
        for (int c = 1; c < kCols; ++c) {
            sqlite3_bind_int(form, 1, c);
            sqlite3_bind_int(form, 2, r);
            sqlite3_step(form);
            sqlite3_reset(form);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
            for (int seq = 1; seq <= 2; ++seq) {
                sqlite3_bind_int64(term, 1, id);
                sqlite3_bind_int(term, 2, seq);
                sqlite3_bind_int(term, 3, c);
                sqlite3_bind_int(term, 4, r);
                sqlite3_step(term);
                sqlite3_reset(term);
            }
        }
    sqlite3_finalize(form);
    sqlite3_finalize(term);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

DesignLayout Draw(TCell5 &cell, FieldList &fields)
{
    DesignLayout l;
    int first = 0;
    if (!LoadReportToCellFile(cell, Home().reportId, true, first, l.StartRow, l.TailRow, &fields, Db(), 0,
                              ReportSheetFileName(kYear, TBudgetType::Budget, Home().reportId)))
        throw std::runtime_error("drawing failed");
    l.ReportId = Home().reportId;
    l.RepType = 0;
    return l;
}

void BM_SaveFormulaTemplate(benchmark::State &state)
{
    TCell5 cell;
    FieldList fields;
    const DesignLayout layout = Draw(cell, fields);
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round(
            [&] {
                if (const auto problem = CheckFormulas(cell, layout, fields))
                    throw std::runtime_error(
                        "the check refused the template: " + problem->Message.toStdString() + " at " +
                        std::to_string(problem->Col) + "," + std::to_string(problem->Row));
                SaveTemplate(Db(), cell, layout, kYearId);
            },
            RawLimitRound);
    pair.Report();
}
BENCHMARK(BM_SaveFormulaTemplate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

void BM_CopyFromAnotherYear(benchmark::State &state)
{
    bench::Paired pair(state);
    for (auto _ : state)
        pair.Round([] { CopyTemplateStyle(Db(), Home().sourceFile, Home().reportId, Home().copyTarget); },
                   RawLimitRound);
    pair.Report();
}
BENCHMARK(BM_CopyFromAnotherYear)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Home(); // the templates are written before any timing starts
    bench::RunInterleaved(argc, argv);
    Databases().CloseAll();
    return 0;
}
