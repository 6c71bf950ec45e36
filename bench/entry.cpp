// Data entry: opening a unit's list of 500 rows, saving it in a large yearly
// database (against raw SQLite replacing the same rows), and opening the
// window for a year of 60 applied reports.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/Session.h"
#include "core/TreeBuilder.h"
#include "core/TreeBuilderWidget.h"
#include "core/Years.h"
#include "entry/SaveData.h"
#include "entry/SheetAudit.h"
#include "entry/UntBuildReport.h"
#include "platform/Messages.h"
#include "platform/sheet/SheetWidget.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/entry/ListTemplateFixture.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace
{
constexpr int kYear = bench::kUnitYear;
// The number of rows that BM_OpenList500 and BM_Save500 fill and then check for. The year above
// also shows up as a literal in the table name ry2026 of BM_OpenList500, so changing either means
// changing that name too.
constexpr int kRows = 500;

// One business year in a temporary folder, built anew by each benchmark. The folder is the first
// member and so is destroyed last, after the destructor has closed the databases whose files lie
// in it.
struct BenchYear {
    QTemporaryDir dir;
    TSession session; // a clerk's budget login to the year
    BenchYear()
    {
        // The order matters: the program folder is set up first, then the shared databases, then
        // the year's own files, and only then is a session taken for that year.
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        bench::Databases().DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        session = bench::YearSession(kYear);
        // The rows inserted by this file carry this same duty name in zw, so the name has to exist
        // in the Duty table.
        session.SystemDb->Exec("INSERT INTO Duty (D_Name, IsSys) VALUES ('处长', 1)", {});
    }
    // Closing runs in the destructor body, before the members go, so no database is still open on
    // the files when the temporary folder is removed. It also leaves the shared databases closed
    // for the next benchmark's year.
    ~BenchYear() { session.Databases->CloseAll(); }

    int apply(int id)
    {
        // The sheet is only scratch space for applying the report and is dropped on return. A
        // refusal becomes an exception, and the id is handed back unchanged so that a call can
        // wrap the fixture call that makes the report.
        TCell5 cell;
        QString error;
        if (!ApplyReport(id, cell, ReportSheetFileName(kYear, TBudgetType::Budget, id), session.BudgetDb,
                         &error))
            throw std::runtime_error(error.toStdString());
        return id;
    }
    int addUnit(const QString &code)
    {
        session.SystemDb->Exec(
            "INSERT INTO Unit (CurYear, Dept_Code, UnitTypeCode, UnitCode, ParenCode, Name, IDClass, "
            "IsDept, IsLeaf, IsAtBJ) VALUES (?, '001', '01', ?, '001', ?, 2, 0, 1, 1)",
            {kYear, code, QStringLiteral("单位") + code});
        // The new unit's id, which must be read before anything else is inserted through this
        // connection.
        return int(session.SystemDb->LastInsertId());
    }
    // rows rows of the list report for unitId, in one statement.
    void fillList(const QString &table, int unitId, int rows)
    {
        // The recursive query counts i from 1 to rows, and each i gives one row whose hj equals
        // jbgz plus jt: row 1 has 1001 + 100 = 1101, row 500 has 1500 + 100 = 1600. The parameter
        // rows is bound first because its placeholder stands first in the text. The count starts
        // from an unconditional 1, so even rows = 0 inserts one row.
        session.BudgetDb->Exec(
            QStringLiteral(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<?) "
                "INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, jbgz, jt, "
                "hj, sfzz, csrq) SELECT ?, '', 0, 0, i, '姓名'||i, '', '处长', 1000+i, 100, 1100+i, 1, "
                "'1980-01-02' FROM n")
                .arg(table),
            {rows, unitId});
    }
};

// Builds by hand the tree node that SelectReport takes, so that a sheet can be opened without the
// window and its report tree. The table name is the caption plus the year: "ry" gives ry2026.
TNodeData ListNode(int reportId, const QString &caption)
{
    // The kRepNode constants index this list, so each one used below must be less than 18. Entries
    // that are not set stay empty strings.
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
    const int report = year.apply(entryfixture::AddListReport(year.session, year.session.BudgetDb).id);
    const int unit = year.addUnit("001001");
    year.fillList("ry2026", unit, kRows);
    // The raw limit: the same rows read by one statement, every column
    // stepped, on the year's handle.
    const auto raw = [&] {
        // The handle is borrowed from the session's connection, so the statement is finalized here
        // but the database is not closed.
        sqlite3 *db = year.session.BudgetDb->Handle();
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM ry2026 WHERE UnitId=? ORDER BY xh", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, unit);
        // Every column is fetched and added up, text by its length in bytes and everything else as
        // a number, so that reading the values is part of the raw cost. DoNotOptimize then keeps
        // the compiler from dropping the sum.
        double sink = 0;
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0, n = sqlite3_column_count(st); c < n; ++c)
                sink += sqlite3_column_type(st, c) == SQLITE_TEXT ? sqlite3_column_bytes(st, c)
                                                                  : sqlite3_column_double(st, c);
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(sink);
    };
    bench::Paired pair(state);
    for (auto _ : state) {
        int rows = 0;
        pair.Round(
            [&] {
                // The sheet is built on this cell, so the cell is declared first and outlives it.
                // Both are new in each round, so the timing covers building them, loading the rows
                // and tearing them down.
                TCell5 cell;
                TEntrySheet sheet(cell, year.session);
                sheet.SelectUnit({QString::number(unit), "001001", "单位", "01", "True"});
                sheet.SelectReport(ListNode(report, "ry"));
                sheet.FSheets.resize(1);
                sheet.LoadUnitData();
                rows = sheet.FRowCount;
            },
            raw);
        // Checked outside the timed function, so that a load that shows too few or too many rows
        // cannot pass as a fast one.
        if (rows != kRows)
            state.SkipWithError("rows missing");
    }
    pair.Report();
}
// With manual time the library takes the time handed to it for each iteration instead of its own
// clock, so setup and checks in the loop stay out of the result.
BENCHMARK(BM_OpenList500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Valid, distinct resident ID numbers: a 15-digit number of birthday
// 1950-01-01 + n / 1000 days and sequence n % 1000, made 18 digits.
QString BenchIdCard(int n)
{
    // For n = 12345 the birthday is 12 days after 1950-01-01, written 500113, and the sequence is
    // 345, giving 110101500113345 before the conversion. Padding the sequence to three digits
    // keeps the length at 15 for small n.
    const QDate birthday = QDate(1950, 1, 1).addDays(n / 1000);
    return IdCard15To18(QStringLiteral("110101") + birthday.toString(QStringLiteral("yyMMdd")) +
                        QStringLiteral("%1").arg(n % 1000, 3, 10, QChar(u'0')));
}

// The save the user waits for, through the window's 保存 button: a yearly
// database of 30 list reports (each with an ID column) holding 10,000 units'
// rows each, a fixed report whose cell sums a column of the saved list, and
// the unit's 500 rows opened for editing; each save audits the rows (ID
// duplicates against the whole year included), writes them, recalculates the
// dependent formula, commits and shows the saved sheet again. 100 saves.
void BM_Save500(benchmark::State &state)
{
    BenchYear year;
    // Collects the messages the window shows; the loop reads them to tell whether a save
    // succeeded. It is declared before the form and so outlives it.
    ScriptedAnswerer messages;
    const fixture::FixedReport summary = fixture::AddFixedReport(year.session, "gz");
    QList<entryfixture::ListReport> lists;
    for (int i = 0; i < 30; ++i)
        lists << entryfixture::AddListReport(year.session, year.session.BudgetDb,
                                             QStringLiteral("r%1").arg(i));
    // Ties a cell of the fixed report to the sum of a column of the first list, the one edited
    // below. This is the dependent formula that the check after the loop reads back.
    fixture::AddCellTerm(year.session.BudgetDb, summary.id, summary.formCross, 1, lists[0].id,
                         lists[0].colBase, -1, QStringLiteral("sum"), {});
    year.apply(summary.id);
    for (const entryfixture::ListReport &l : lists)
        year.apply(l.id);
    year.session.BudgetDb->Exec("UPDATE ReportM SET RepNum=Id", {});
    const int unit = year.addUnit("001001");
    {
        // One transaction around all 300,500 inserts, since committing each row by itself would
        // make the setup far slower.
        TTransaction fill(year.session.BudgetDb);
        // This counter runs on across all 30 tables and into the unit's own rows: 0 to 299,999 for
        // the others, 300,000 to 300,499 for the unit. No ID number is therefore repeated, and the
        // duplicate audit has nothing to report.
        int n = 0;
        for (int i = 0; i < 30; ++i) {
            const QString insert =
                QStringLiteral("INSERT INTO r%1%2 (UnitId, UnitCode, OutFlag, RecieveFlag, "
                               "xh, xm, sfzh, zw, jbgz, jt, hj, sfzz, csrq) VALUES "
                               "(?, ?, 0, 0, 1, ?, ?, '处长', 1, 1, 2, 0, '1980-01-02')")
                    .arg(i)
                    .arg(kYear);
            // These unit ids, 100000 to 109999, are made up: no Unit rows are added for them.
            // Their rows only give the tables their size.
            for (int u = 0; u < 10000; ++u, ++n)
                year.session.BudgetDb->Exec(insert, {100000 + u, QStringLiteral("002%1").arg(u),
                                                     QStringLiteral("某人%1").arg(n), BenchIdCard(n)});
        }
        const QString own =
            QStringLiteral("INSERT INTO r0%1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, "
                           "sfzh, zw, jbgz, jt, hj, sfzz, csrq) VALUES (?, '001001', 0, 0, ?, "
                           "?, ?, '处长', ?, 100, ?, 1, '1980-01-02')")
                .arg(kYear);
        for (int i = 1; i <= kRows; ++i, ++n)
            year.session.BudgetDb->Exec(
                own, {unit, i, QStringLiteral("姓名%1").arg(i), BenchIdCard(n), 1000 + i, 1100 + i});
        fill.Commit();
    }

    TfrmBuildReport form(year.session);
    // The unit is set before the window is shown, so the window opens with a unit already picked.
    form.FPickedUnit = TEntryUnit{QString::number(unit), "001001", "单位", "01", "True"};
    form.resize(1200, 800);
    form.show();
    QTreeWidgetItem *root = form.tvReport->topLevelItem(0);
    // Selects the report through the tree, as a user would. An empty tree leaves root null, and
    // the check below then ends the benchmark before any timing.
    for (int i = 0; root && i < root->childCount(); ++i)
        if (NodeData(root->child(i))->Value(kRepNodeId).toInt() == lists[0].id)
            form.tvReport->setCurrentItem(root->child(i));
    if (form.Sheet().FReportId != lists[0].id || form.Sheet().FRowCount != kRows) {
        bench::Fail(state, "the list did not open");
        return;
    }
    TCell5 &cell = *form.CllReport->cell();
    // Both ends are inclusive: a start row of 3 would give 3 to 502 for the 500 rows.
    const int first = form.Sheet().FStartRow, last = form.Sheet().FStartRow + kRows - 1;

    // The raw limit: the unit's rows as they stand, read beforehand, deleted
    // and inserted by one prepared statement in one transaction. It writes
    // to a copy of the table with the same rows and indexes, so that the
    // rows the window holds stay as the window saved them.
    const QString source = QStringLiteral("r0%1").arg(kYear);
    const QString table = QStringLiteral("raw_r0%1").arg(kYear);
    // The raw side shares the window's connection. SQLite does not nest BEGIN, so neither side may
    // leave a transaction open when the other starts.
    sqlite3 *db = year.session.BudgetDb->Handle();
    {
        QStringList ddl;
        TAdoQuery q(year.session.BudgetDb);
        // The sort key is 0 for the table and 1 for its indexes, so the table is created before
        // the indexes that need it. SQLite stores no SQL text for the indexes it makes by itself,
        // and the NULL test leaves those out; creating the table brings them back.
        q.Open("SELECT sql FROM sqlite_master WHERE tbl_name=? AND type IN ('table','index') AND sql IS NOT "
               "NULL "
               "ORDER BY type='index'",
               {source});
        for (q.First(); !q.Eof(); q.Next()) {
            QString sql = q.Fields(0).toString();
            // The word boundaries limit the change to the table's whole name. An index called
            // r02026_x would keep its name here, because the underscore counts as part of the
            // word.
            sql.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(source)), table);
            // Index names must be unique within a database, so each one gets the prefix raw_:
            // CREATE INDEX "ix" becomes CREATE INDEX raw_ix. The pattern is anchored to CREATE
            // INDEX and leaves the table's own statement alone.
            sql.replace(QRegularExpression(
                            QStringLiteral("^(CREATE (?:UNIQUE )?INDEX (?:IF NOT EXISTS )?)\"?(\\w+)\"?")),
                        QStringLiteral("\\1raw_\\2"));
            ddl << sql;
        }
        TTransaction copy(year.session.BudgetDb);
        for (const QString &sql : std::as_const(ddl))
            year.session.BudgetDb->Exec(sql);
        // SELECT * fits because the copy was made from the same CREATE statement and has the same
        // columns in the same order. It brings over 10,500 rows: 10,000 of other units and 500 of
        // this one.
        year.session.BudgetDb->Exec(QStringLiteral("INSERT INTO %1 SELECT * FROM %2").arg(table, source));
        copy.Commit();
    }
    // The 13 columns stand in the same order as in the SELECT inside rawSave, because values are
    // bound by position. Id is left out of both.
    const QByteArray insertSql =
        QStringLiteral("INSERT INTO %1 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, "
                       "sfzh, zw, jbgz, jt, hj, sfzz, csrq) VALUES "
                       "(?,?,?,?,?,?,?,?,?,?,?,?,?)")
            .arg(table)
            .toUtf8();
    const QByteArray deleteSql = QStringLiteral("DELETE FROM %1 WHERE UnitId=?").arg(table).toUtf8();
    const auto rawSave = [&](bench::Lap &lap) {
        // Reading the rows is not part of the raw write, so the lap is paused for it. They are
        // read again in each round because the window's saves keep changing the source table.
        lap.Pause();
        QVector<QVariantList> rows;
        {
            TAdoQuery q(year.session.BudgetDb);
            q.Open(
                QStringLiteral("SELECT UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, jbgz, jt, "
                               "hj, sfzz, csrq FROM %1 WHERE UnitId=? ORDER BY Id")
                    .arg(source),
                {unit});
            for (q.First(); !q.Eof(); q.Next())
                rows << q.Row();
        }
        lap.Resume();
        // Preparing both statements falls inside the timed part, as does the whole transaction.
        sqlite3_stmt *insert = nullptr, *erase = nullptr;
        sqlite3_prepare_v2(db, insertSql.constData(), -1, &insert, nullptr);
        sqlite3_prepare_v2(db, deleteSql.constData(), -1, &erase, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(erase, 1, unit);
        sqlite3_step(erase);
        for (const QVariantList &r : std::as_const(rows)) {
            // Result columns count from 0 and SQLite parameters from 1, hence c + 1.
            for (int c = 0; c < r.size(); ++c) {
                const QVariant &v = r[c];
                if (v.typeId() == QMetaType::QString) {
                    const QByteArray text = v.toString().toUtf8();
                    // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because
                    // text is destroyed at the end of this block, before the statement is stepped.
                    sqlite3_bind_text(insert, c + 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
                } else if (v.typeId() == QMetaType::Double) {
                    sqlite3_bind_double(insert, c + 1, v.toDouble());
                } else {
                    sqlite3_bind_int64(insert, c + 1, v.toLongLong());
                }
            }
            sqlite3_step(insert);
            // A statement must be reset before it can be bound again. The old bindings survive the
            // reset, but the next row overwrites all 13 of them.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_finalize(erase);
    };

    bench::Paired pair(state);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // Every save starts from the same state: all the unit's rows selected and editing
            // switched on again by the button.
            cell.SelectRange(1, first, 9, last);
            QTest::mouseClick(form.tbEdit, Qt::LeftButton);
            // Each save changes another row: i = 0 writes 2000 into the first row, i = 99 writes
            // 2099 into the hundredth.
            cell.SetCellDouble(5, first + i % kRows, -1, 2000 + i);
            // Emptied so that the text checked after the save can only come from this round.
            messages.clear();
            // The window has drawn the typed value before the clerk reaches
            // 保存: the timing starts on a window with nothing left to paint.
            QApplication::processEvents();
            // The simulated click returns once the button's handler has run, so the round covers
            // the whole save.
            pair.Round([&] { QTest::mouseClick(form.tbSave, Qt::LeftButton); }, rawSave);
            if (messages.lastText() != QStringLiteral("保存成功！")) {
                bench::Fail(state, qPrintable(messages.texts().join(u'/')));
                return;
            }
        }
    }
    // Run once after the last save. The two sums are compared exactly, which works because the
    // salaries written here are whole numbers that a double holds without rounding.
    if (year.session.BudgetDb
            ->Value(QStringLiteral("SELECT rs FROM gz%1 WHERE UnitId=? AND RowNum=6").arg(kYear), {unit})
            .toDouble() !=
        year.session.BudgetDb
            ->Value(QStringLiteral("SELECT sum(jbgz) FROM r0%1 WHERE UnitId=?").arg(kYear), {unit})
            .toDouble())
        bench::Fail(state, "the dependent formula was not recalculated");
    // ms, raw_ms and x_raw are the 99th percentiles of the 100 saves.
    pair.Report(0.99);
}
// A single iteration, as the 100 saves inside it already supply the sample from which the
// percentile is taken.
BENCHMARK(BM_Save500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The window for a year of 60 applied reports (30 fixed, 30 list), opening
// on its first fixed report.
void BM_OpenWindow60(benchmark::State &state)
{
    BenchYear year;
    // Fixed and list reports are made in turn, so their ids alternate as well: g0, l0, g1, l1 and
    // so on.
    for (int i = 0; i < 30; ++i) {
        year.apply(fixture::AddFixedReport(year.session, QStringLiteral("g%1").arg(i)).id);
        year.apply(
            entryfixture::AddListReport(year.session, year.session.BudgetDb, QStringLiteral("l%1").arg(i))
                .id);
    }
    // Gives every report its own order number, so that sorting by RepNum follows the order of
    // creation.
    year.session.BudgetDb->Exec("UPDATE ReportM SET RepNum=Id", {});
    const int unit = year.addUnit("001001");
    // The raw limit: a bare window of the same size whose tree lists the
    // applied reports read by raw SQLite, shown and drawn once.
    const auto raw = [&] {
        QWidget window;
        // The tree is both a child of the window and a local variable. Declared after the window,
        // it is destroyed first and leaves its parent, so it is not deleted twice.
        QTreeWidget tree(&window);
        auto *root = new QTreeWidgetItem(&tree, {QStringLiteral("报表")});
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(year.session.BudgetDb->Handle(),
                           "SELECT Id, Caption FROM ReportM WHERE IsApply=1 ORDER BY RepNum", -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            new QTreeWidgetItem(
                root, {QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 1)))});
        sqlite3_finalize(st);
        tree.expandAll();
        window.show();
        // Handles the pending paint events, so that drawing is counted and not only the request to
        // show; the other side does the same.
        QApplication::processEvents();
        if (root->childCount() != 60)
            throw std::runtime_error("the raw tree lacks reports");
    };
    bench::Paired pair(state);
    for (auto _ : state) {
        int reports = 0;
        pair.Round(
            [&] {
                // The window lives only inside this function, so its destruction is timed too, as
                // is that of the bare window on the raw side.
                TfrmBuildReport form(year.session);
                form.FPickedUnit = TEntryUnit{QString::number(unit), "001001", "单位", "01", "True"};
                form.show();
                QApplication::processEvents();
                reports = form.tvReport->topLevelItem(0)->childCount();
            },
            raw);
        // 30 fixed and 30 list reports must appear directly under the first top-level node;
        // otherwise the window measured was not the full one.
        if (reports != 60)
            state.SkipWithError("reports missing");
    }
    pair.Report();
}
BENCHMARK(BM_OpenWindow60)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
} // namespace

int main(int argc, char **argv)
{
    // Widgets need a QApplication before the first of them is made. None is created in this file,
    // so that is left to this runner.
    return bench::RunWidgetBenchmarks(argc, argv);
}
