// Drawing and applying report templates of realistic size: 40 columns by 300
// fixed rows with merged, bordered head rows.

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace
{
constexpr int kConn = 1;
constexpr int kCols = 40;
constexpr int kRows = 300;

void Exec(const QString &sql, const QVariantList &params = {})
{
    if (!AppSvr.ExecSQL(sql, params, kConn))
        throw std::runtime_error(sql.toStdString());
}

// Writes one fixed-row template and returns its id.
int AddBigTemplate(const QString &caption)
{
    const int startRow = 4;
    const int tailRow = startRow + kRows;
    Exec(QStringLiteral(
             "INSERT INTO ReportM (YearId, Caption, ShowStr, RepType, BudgetType, StartRow, TailRow, "
             "RowNum, ColNum, TableName) VALUES (?, ?, ?, 0, 1, ?, ?, ?, ?, ?)"),
         {gYearId, caption, QStringLiteral("大表"), startRow, tailRow, tailRow + 3, kCols + 1,
          caption + QString::number(gCurYear)});
    const int id = int(AppSvr.LastInsertId(kConn));
    const struct {
        const char *name;
        int type;
    } hidden[] = {{"UnitId", 1},      {"UnitCode", 2}, {"OutFlag", 1},
                  {"RecieveFlag", 1}, {"Id", 5},       {"RowNum", 1}};
    for (const auto &h : hidden)
        Exec(QStringLiteral("INSERT INTO ReportHiddenField (ReportId, FName, FieldType) VALUES (?, ?, ?)"),
             {id, QString::fromLatin1(h.name), h.type});
    for (int row = 1; row < tailRow + 3; ++row)
        Exec(QStringLiteral("INSERT INTO ReportRowCol VALUES (?, 1, ?, 20)"), {id, row});
    for (int col = 1; col <= kCols; ++col)
        Exec(QStringLiteral("INSERT INTO ReportRowCol VALUES (?, 2, ?, 80)"), {id, col});

    const QString headTail = QStringLiteral(
        "INSERT INTO ReportHeadTail (ReportId, HeadOrTail, Col, Row, StartCol, StartRow, EndCol, "
        "EndRow, IsTitle, ShowType, ShowStr, FontStyle, FontSize, Align, LineType, LineSize) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 2, 12, 36, ?, 2)");
    Exec(headTail, {id, 1, 1, 1, 1, 1, kCols, 1, 1, QString(), QString()});
    for (int col = 1; col <= kCols; col += 4)
        Exec(headTail, {id, 1, col, 2, col, 2, col + 3, 2, 0, QStringLiteral("分组%1").arg(col),
                        QStringLiteral("0|1|2|3")});
    for (int col = 1; col <= kCols; ++col)
        Exec(headTail, {id, 1, col, 3, col, 3, col, 3, 0, QStringLiteral("栏目%1").arg(col),
                        QStringLiteral("0|1|2|3")});
    Exec(headTail, {id, 0, 1, tailRow, 1, tailRow, 4, tailRow, 0, QStringLiteral("制表人："), QString()});

    QList<int> colIds;
    for (int col = 1; col <= kCols; ++col) {
        Exec(QStringLiteral(
                 "INSERT INTO ReportCol (ReportId, FName, FieldType, SizeNum, Caption, IsFiexedCol, "
                 "EditType, ColNum) VALUES (?, ?, ?, ?, ?, ?, 1, ?)"),
             {id, QStringLiteral("c%1").arg(col), col == 1 ? 2 : 4, col == 1 ? 50 : 0,
              QStringLiteral("栏目%1").arg(col), col == 1 ? 1 : 0, col});
        colIds << int(AppSvr.LastInsertId(kConn));
    }
    QList<int> rowIds;
    for (int r = 0; r < kRows; ++r) {
        Exec(QStringLiteral(
                 "INSERT INTO ReportFiexedRow (ColId, ReportId, ShowStr, RowNum) VALUES (?, ?, ?, ?)"),
             {colIds[0], id, QStringLiteral("项目%1").arg(r + 1), startRow + r});
        rowIds << int(AppSvr.LastInsertId(kConn));
    }
    for (int r = 0; r < kRows; ++r) {
        for (int c = 1; c < kCols; ++c) {
            const bool formula = c == kCols - 1 && r >= 2;
            Exec(QStringLiteral(
                     "INSERT INTO ReportForm (ReportId, ColId, RowId, EditType, EditCondition, ShowStr, "
                     "IsCanculate, CanculateType) VALUES (?, ?, ?, ?, ?, '', ?, ?)"),
                 {id, colIds[c], rowIds[r], formula ? 4 : (c % 7 == 0 ? 2 : 1),
                  c % 7 == 0 ? QStringLiteral("(IsAtBJ=True)") : QString(), formula ? 1 : 0,
                  formula ? 1 : 0});
            if (formula) {
                const int form = int(AppSvr.LastInsertId(kConn));
                Exec(QStringLiteral("INSERT INTO FormCanculate VALUES (?, ?, 1, 0, ?, ?, '', '+')"),
                     {form, id, colIds[c - 1], rowIds[r - 1]});
                Exec(QStringLiteral("INSERT INTO FormCanculate VALUES (?, ?, 2, 0, ?, ?, '', '')"),
                     {form, id, colIds[c - 1], rowIds[r - 2]});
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
        if (!SeedProgramFolder(folder, &error) || !AppSvr.DataModuleCreate())
            throw std::runtime_error("cannot seed the program folder");
        const QString yearly = folder + QStringLiteral("2026Y_Querrin.mdb");
        QFile::copy(folder + kTemplateDbName, yearly);
        if (!AppSvr.ConnectDatabase(yearly, QString(), AppSvr.ADOConn_Yu))
            throw std::runtime_error("cannot open the yearly database");
        gCurYear = 2026;
        gYearId = 1;
        gBudgetType = 0;
        AppSvr.BeginTrans(kConn);
        reportId = AddBigTemplate(QStringLiteral("big"));
        for (int i = 0; i < 60; ++i)
            applyIds << AddBigTemplate(QStringLiteral("apply") + QChar(u'a' + i / 26) + QChar(u'a' + i % 26));
        AppSvr.EndTrans(true, kConn);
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
    if (!LoadReportToCell(cell, Home().reportId, design, first, startRow, tailRow, design ? &list : nullptr,
                          1, 0))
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
    const QString file = ReportSheetFileName(2026, 1, Home().reportId);
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(file);
        state.ResumeTiming();
        Draw(cell, false);
    }
}
BENCHMARK(BM_RenderDataCold)->Unit(benchmark::kMillisecond);

void BM_RenderDataFromCache(benchmark::State &state)
{
    TCell5 cell;
    Draw(cell, false); // writes the cache
    for (auto _ : state)
        Draw(cell, false);
}
BENCHMARK(BM_RenderDataFromCache)->Unit(benchmark::kMillisecond);

void BM_Apply60InOneTransaction(benchmark::State &state)
{
    TCell5 cell; // no window
    for (auto _ : state) {
        AppSvr.BeginTrans(kConn);
        for (int id : Home().applyIds) {
            QString error;
            if (!ApplyReport(id, cell, ReportSheetFileName(2026, 1, id), 1, &error))
                throw std::runtime_error(error.toStdString());
        }
        state.PauseTiming();
        AppSvr.EndTrans(false, kConn); // the next round applies them again
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Apply60InOneTransaction)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Home(); // the templates are written before any timing starts
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    AppSvr.CloseAll();
    return 0;
}
