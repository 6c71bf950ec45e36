// Data entry: opening a unit's list of 500 rows, saving it in a large yearly
// database (against raw SQLite replacing the same rows), and opening the
// window for a year of 60 applied reports.
#include "BenchUnits.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/TreeBuilder.h"
#include "core/Years.h"
#include "entry/SaveData.h"
#include "entry/SheetAudit.h"
#include "entry/UntBuildReport.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/entry/ListTemplateFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr int kYear = bench::kUnitYear;
constexpr int kRows = 500;

struct BenchYear {
    QTemporaryDir dir;
    BenchYear()
    {
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        AppSvr.DataModuleCreate();
        if (!CreateYearDatabasesFor(kYear, true))
            throw std::runtime_error("cannot create the business year");
        gUserIdentity = "USER";
        gBudgetType = 0;
        AppSvr.ExecSQL("INSERT INTO Duty (D_Name, IsSys) VALUES ('处长', 1)", {}, kSysConn);
    }
    ~BenchYear() { AppSvr.CloseAll(); }

    int apply(int id)
    {
        TCell5 cell;
        QString error;
        if (!ApplyReport(id, cell, ReportSheetFileName(kYear, 1, id), 1, &error))
            throw std::runtime_error(error.toStdString());
        return id;
    }
    int addUnit(const QString &code)
    {
        AppSvr.ExecSQL(
            "INSERT INTO Unit (CurYear, Dept_Code, UnitTypeCode, UnitCode, ParenCode, Name, IDClass, "
            "IsDept, IsLeaf, IsAtBJ) VALUES (?, '001', '01', ?, '001', ?, 2, 0, 1, 1)",
            {kYear, code, QStringLiteral("单位") + code}, kSysConn);
        return int(AppSvr.LastInsertId(kSysConn));
    }
    // rows rows of the list report for unitId, in one statement.
    void fillList(const QString &table, int unitId, int rows)
    {
        AppSvr.Connection(1)->Execute(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) "
                "INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, jbgz, jt, "
                "hj, sfzz, csrq) SELECT ?, '', 0, 0, i, '姓名'||i, '', '处长', 1000+i, 100, 1100+i, 1, "
                "'1980-01-02' FROM n")
                .arg(table),
            {rows, unitId});
    }
};

TNodeData ListNode(int reportId, const QString &caption)
{
    QStringList values(18);
    values[kRepNodeId] = QString::number(reportId);
    values[kRepNodeRepType] = "1";
    values[kRepNodeCaption] = caption;
    values[kRepNodeTableName] = caption + QString::number(kYear);
    values[kRepNodeMoneyUnit] = "0";
    values[kRepNodeStartRow] = "3";
    values[kRepNodeTotalType] = "1";
    values[kRepNodeTotalShowCol] = "2";
    values[kRepNodeCurYear] = QString::number(kYear);
    return TNodeData(values);
}

void BM_OpenList500(benchmark::State &state)
{
    BenchYear year;
    const int report = year.apply(entryfixture::AddListReport(1).id);
    const int unit = year.addUnit("001001");
    year.fillList("ry2026", unit, kRows);
    for (auto _ : state) {
        TCell5 cell;
        TEntrySheet sheet(cell);
        sheet.FDataType = 1;
        sheet.SelectUnit({QString::number(unit), "001001", "单位", "01", "True"});
        sheet.SelectReport(ListNode(report, "ry"));
        sheet.FSheets.resize(1);
        sheet.LoadUnitData();
        if (sheet.FRowCount != kRows)
            state.SkipWithError("rows missing");
    }
    // The raw limit: the same rows read by one statement.
    QElapsedTimer raw;
    raw.start();
    TAdoQuery q(1);
    q.Open("SELECT * FROM ry2026 WHERE UnitId=? ORDER BY xh", {unit});
    state.counters["raw_ms"] = double(raw.nsecsElapsed()) / 1e6;
}
BENCHMARK(BM_OpenList500)->Unit(benchmark::kMillisecond)->Iterations(10);

// A yearly database of 30 list reports holding 10,000 units' rows each; the
// unit's 500 rows are saved 100 times (audit, update of every row,
// dependent formulas, commit).
void BM_Save500(benchmark::State &state)
{
    BenchYear year;
    QList<int> reports;
    for (int i = 0; i < 30; ++i)
        reports << year.apply(entryfixture::AddListReport(1, QStringLiteral("r%1").arg(i)).id);
    const int unit = year.addUnit("001001");
    {
        TTransaction fill(1);
        for (int i = 0; i < 30; ++i)
            AppSvr.Connection(1)->Execute(
                QStringLiteral(
                    "WITH RECURSIVE u(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM u WHERE i<10000) "
                    "INSERT INTO r%1%2 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, jbgz, jt, hj, sfzz) "
                    "SELECT 100000+i, '', 0, 0, 1, 'x', 1, 1, 2, 0 FROM u")
                    .arg(i)
                    .arg(kYear));
        fill.Commit();
    }
    year.fillList("r02026", unit, kRows);

    TCell5 cell;
    TEntrySheet sheet(cell);
    sheet.FDataType = 1;
    sheet.SelectUnit({QString::number(unit), "001001", "单位", "01", "True"});
    sheet.SelectReport(ListNode(reports[0], "r0"));
    sheet.FSheets.resize(1);
    sheet.LoadUnitData();
    sheet.FEditState = kEditingRows;
    sheet.FEditFirst = sheet.FStartRow;
    sheet.FEditLast = sheet.FStartRow + kRows - 1;
    TSheetAuditState audit;
    audit.UnitId = unit;
    audit.TableName = sheet.FTableName;
    audit.ReportId = sheet.FReportId;
    audit.RepType = 1;
    audit.StartRow = sheet.FStartRow;
    audit.FirstDataRow = sheet.FFirstDataRow;
    audit.LastDataRow = sheet.FLastDataRow;
    audit.EditFirst = sheet.FEditFirst;
    audit.EditLast = sheet.FEditLast;
    audit.RowCount = kRows;
    audit.EditState = kEditingRows;
    audit.Saving = true;
    audit.Columns = sheet.FColumns;

    std::vector<double> times, audits;
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            cell.SetCellDouble(5, sheet.FStartRow + i % kRows, -1, 2000 + i);
            QElapsedTimer t;
            t.start();
            CheckFloatData(cell, audit, false);
            audits.push_back(double(t.nsecsElapsed()) / 1e6);
            SaveFloatData(sheet);
            times.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(audits.begin(), audits.end());
    state.counters["audit_p99_ms"] = audits[size_t(double(audits.size()) * 0.99) - 1];
    state.counters["p99_ms"] = times[size_t(double(times.size()) * 0.99) - 1];

    // The raw limit: the same rows deleted and inserted in one transaction.
    std::vector<double> raw;
    for (int i = 0; i < 100; ++i) {
        QElapsedTimer t;
        t.start();
        TTransaction tx(1);
        AppSvr.Connection(1)->Execute("DELETE FROM r02026 WHERE UnitId=?", {unit});
        year.fillList("r02026", unit, kRows);
        tx.Commit();
        raw.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(raw.begin(), raw.end());
    state.counters["raw_p99_ms"] = raw[98];
    state.counters["ratio"] = times[size_t(double(times.size()) * 0.99) - 1] / raw[98];
}
BENCHMARK(BM_Save500)->Unit(benchmark::kMillisecond)->Iterations(1);

// The window for a year of 60 applied reports (30 fixed, 30 list), opening
// on its first fixed report.
void BM_OpenWindow60(benchmark::State &state)
{
    BenchYear year;
    for (int i = 0; i < 30; ++i) {
        year.apply(fixture::AddFixedReport(1, QStringLiteral("g%1").arg(i)).id);
        year.apply(entryfixture::AddListReport(1, QStringLiteral("l%1").arg(i)).id);
    }
    AppSvr.ExecSQL("UPDATE ReportM SET RepNum=Id", {}, 1);
    const int unit = year.addUnit("001001");
    for (auto _ : state) {
        TfrmBuildReport form;
        form.FPickedUnit = TEntryUnit{QString::number(unit), "001001", "单位", "01", "True"};
        form.show();
        QApplication::processEvents();
        if (form.tvReport->topLevelItem(0)->childCount() != 60)
            state.SkipWithError("reports missing");
    }
}
BENCHMARK(BM_OpenWindow60)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
