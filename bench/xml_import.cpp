// Importing a staff list of 2,000 employees from an archive of two
// recordsets (reading the archive, checking and storing every employee),
// against the raw limit: unpacking the same entries, tokenising their XML
// and inserting 2,000 rows with one prepared statement.
#include "BenchSession.h"
#include "BenchUnits.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Reference.h"
#include "core/Session.h"
#include "core/Years.h"
#include "entry/XmlImport.h"
#include "platform/Archive.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"
#include "tests/templates/TemplateFixture.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <stdexcept>

namespace
{
constexpr int kYear = bench::kUnitYear;
constexpr int kEmployees = 2000;

// Yields 18 characters: ten fixed digits, four for month and day, three from the serial, then the
// check character. Serial 30 gives 0103 (101 + 30 % 28) and 030, so the first 17 are
// 11010119800103030. The day stays between 01 and 28, valid in January. The two remainders repeat
// together only after 7,000 serials, so the 2,000 employees all get different numbers.
QString IdNumber(int serial)
{
    const QString first17 = QStringLiteral("1101011980") +
                            QStringLiteral("%1").arg(101 + serial % 28, 4, 10, QChar('0')) +
                            QStringLiteral("%1").arg(serial % 1000, 3, 10, QChar('0'));
    return first17 + IdCardCheckChar(first17).toUpper();
}

// Everything a round needs, built once before the timed loop: the year's databases, one unit, one
// applied report, the import context that describes them and the archive on disk. The temporary
// folder is the first member and so is destroyed last, after the destructor has closed the
// databases that lie in it.
struct BenchWorld {
    QTemporaryDir dir;
    TImportContext context;
    QString archive;

    BenchWorld()
    {
        // The home folder is put below the temporary folder before any database is opened, so the
        // benchmark leaves nothing behind in a real one.
        SetUpProgramFolder({"bench", "--home", dir.path() + "/home/"});
        bench::Databases().DataModuleCreate();
        if (!CreateYearDatabasesFor(bench::Databases(), kYear, true))
            throw std::runtime_error("cannot create the business year");
        const TSession session = bench::YearSession(kYear);
        // Only this duty is added here. The staff list below also uses a second name, which this
        // setup does not put in the table.
        session.SystemDb->Exec("INSERT INTO Duty (D_Name, IsSys) VALUES ('处长', 1)", {});
        session.SystemDb->Exec("INSERT INTO StandardDuty (SD_Name) VALUES ('处级')", {});
        session.SystemDb->Exec(
            "INSERT INTO Unit (CurYear, Dept_Code, UnitTypeCode, UnitCode, ParenCode, Name, IDClass, "
            "IsDept, IsLeaf, IsAtBJ) VALUES (?, '001', '01', '001001', '001', '单位', 2, 0, 1, 1)",
            {kYear});
        // Read straight after the insert, before another insert on this connection can change the
        // last id.
        const int unit = int(session.SystemDb->LastInsertId());

        using namespace fixture;
        const int report = AddReport(session, session.BudgetDb, "yg", "职工情况表", 1, 3, 4, 6, 17);
        // The 16 report columns in sheet order. RawLimit names the same columns in its insert, so
        // a column added or renamed here has to be changed there too.
        const struct {
            const char *name;
            int type, size, style;
        } columns[] = {{"xh", 5, 0, 0},    {"xm", 2, 20, 0},  {"sfzh", 2, 19, 0}, {"zw", 2, 20, 0},
                       {"bzzw", 2, 30, 0}, {"sfsj", 6, 0, 0}, {"gzsj", 7, 0, 24}, {"mj", 4, 0, 0},
                       {"gl", 1, 0, 0},    {"gz98", 4, 0, 0}, {"a", 4, 0, 0},     {"b", 4, 0, 0},
                       {"c", 4, 0, 0},     {"d", 4, 0, 0},    {"e", 4, 0, 0},     {"f", 4, 0, 0}};
        int colNum = 1;
        for (const auto &c : columns) {
            // Each column is described twice, once in the report's definition and once in the
            // context the import works from. Both take name, type and size from the same table
            // entry so that they agree. The last flag is set for sfzh alone.
            const int id = AddColumn(session.BudgetDb, report,
                                     {c.name, c.type, colNum, c.name, c.size, c.style, false,
                                      QLatin1String(c.name) == QLatin1String("sfzh")});
            TColumnInfo info;
            info.FName = c.name;
            info.Caption = c.name;
            info.FieldType = c.type;
            info.SizeNum = c.size;
            // A style of 0 becomes 24 in the context, while the report definition above keeps the
            // 0.
            info.DateStyle = c.style ? c.style : 24;
            context.Columns << info;
            ++colNum;
            Q_UNUSED(id);
        }
        TCell5 cell;
        QString error;
        // Comes after the loop because the report has to have all its columns when it is applied.
        if (!ApplyReport(report, cell, ReportSheetFileName(kYear, TBudgetType::Budget, report),
                         session.BudgetDb, &error))
            throw std::runtime_error(error.toStdString());
        context.BudgetType = TBudgetType::Budget;
        context.Db = session.BudgetDb;
        context.SystemDb = session.SystemDb;
        context.BusinessYear = kYear;
        context.YearId = session.YearId;
        context.UnitId = unit;
        context.UnitCode = "001001";
        context.UnitName = "单位";
        context.UnitAtBJ = true;
        context.ReportId = report;
        // The table name is written out here and again in RawLimit's statement; change the two
        // together, or the import and its raw limit no longer fill the same table.
        context.TableName = "yg2026";
        context.StartRow = 3;

        TXmlRecordset units;
        units.Fields = QStringList{"En_Code",
                                   "Name",
                                   "BusiYear",
                                   "Parent",
                                   "Level",
                                   "En_Type",
                                   "OutCapital",
                                   "Address",
                                   "Linkman",
                                   "LinkPhone",
                                   "Principal",
                                   "UnitPrincipal",
                                   "PersonnelPrincipal",
                                   "Remark"};
        // The row starts with an empty string for every field, and then only En_Code, Name and
        // Level are filled by position. The code and name must match those passed to
        // ImportEmployees and the code in each staff row.
        QStringList unitRow(units.Fields.size());
        unitRow[0] = "E01";
        unitRow[1] = "外部单位";
        unitRow[4] = "1";
        units.Rows << unitRow;
        // One flag per field, kept in step with Rows. All are true, so the empty fields count as
        // present too.
        units.Present << QVector<bool>(units.Fields.size(), true);
        TXmlRecordset staff;
        staff.Fields = QStringList{"En_Code",       "BusiYear",        "IDCard",       "Name",
                                   "Duty",          "StartWorkTime",   "CurUseArea",   "StandardDuty",
                                   "IsUpgrade",     "LengthOfService", "CurMonthWage", "GradeDiffQuerrin",
                                   "OneOffQuerrin", "MonthQuerrin",    "UnStandard",   "MonthWageIn98",
                                   "Remark"};
        for (int i = 0; i < kEmployees; ++i) {
            // The values follow staff.Fields by position, 17 of each. Every seventh employee, from
            // number 0 on, has the duty that was not inserted above, which makes 286 of the 2,000.
            QStringList row{"E01",
                            "2025",
                            IdNumber(i),
                            QStringLiteral("职工%1").arg(i),
                            i % 7 ? "处长" : "新职务",
                            "2001-03-01T00:00:00",
                            "80.5",
                            "处级",
                            "是",
                            "20",
                            "3000",
                            "0",
                            "0",
                            "0",
                            "0",
                            "1500",
                            ""};
            staff.Rows << row;
            staff.Present << QVector<bool>(staff.Fields.size(), true);
        }
        archive = dir.filePath("staff.zip");
        ArchiveWriter writer(archive, PackPasswordSetting());
        writer.AddData("Enterprise.xml", WriteXmlRecordset(units));
        writer.AddData("Employee.xml", WriteXmlRecordset(staff));
        // Both the import and RawLimit reopen this file in every round, so it has to be complete
        // before the loop starts.
        if (!writer.Commit())
            throw std::runtime_error(writer.ErrorText().toStdString());
    }
    // Closes the databases while their folder still exists; the member dir removes it afterwards.
    ~BenchWorld() { bench::Databases().CloseAll(); }
};

// Unpacking both entries, reading every XML token and inserting the rows
// with one prepared statement in one transaction (rolled back).
void RawLimit(const BenchWorld &world)
{
    ArchiveReader reader;
    QList<ArchiveEntry> entries;
    if (!reader.Open(world.archive, PackPasswordSetting()) || !reader.ReadAll(entries))
        throw std::runtime_error("raw read failed");
    int rows = 0;
    // Counts the row elements over both entries, one unit and 2,000 employees. The count also
    // proves at the end that the XML was really read.
    for (const ArchiveEntry &e : entries) {
        QXmlStreamReader xml(e.data);
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("row"))
                ++rows;
    }
    // The same connection the import writes through, so both sides pay for the same database file
    // and settings.
    sqlite3 *db = world.context.Db->Handle();
    // One transaction spares a commit per row, and the rollback at the end leaves the table as it
    // was for the next round.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    // Only the serial number, name and identity number are bound; the other values are constants
    // in the statement, so the loop costs little more than the inserts themselves.
    sqlite3_prepare_v2(
        db,
        "INSERT INTO yg2026 (UnitId, UnitCode, OutFlag, RecieveFlag, xh, xm, sfzh, zw, bzzw, sfsj, "
        "gzsj, mj, gl, gz98, a, b, c, d, e, f) VALUES (1, '001001', 0, 0, ?, ?, ?, '处长', '处级', 1, "
        "'2001-03', 80.5, 20, 1500, 0, 0, 0, 0, 0, 0)",
        -1, &st, nullptr);
    for (int i = 0; i < kEmployees; ++i) {
        const QByteArray name = QStringLiteral("职工%1").arg(i).toUtf8();
        const QByteArray id = IdNumber(i).toUtf8();
        sqlite3_bind_int(st, 1, i + 1);
        // SQLite keeps its own copy of the text, because the byte arrays are gone at the end of
        // each pass while the binding stays.
        sqlite3_bind_text(st, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    if (rows != kEmployees + 1)
        throw std::runtime_error("raw read missed rows");
}

// Each round times the whole import and runs RawLimit beside it. Besides the paired figures, the
// slowest single import is kept and held against a fixed bound of one second.
void BM_ImportEmployees2000(benchmark::State &state)
{
    BenchWorld world;
    double worst = 0;
    bench::Paired pair(state);
    for (auto _ : state) {
        bool ok = true;
        pair.Round(
            [&](bench::Lap &lap) {
                const TImportArchive archive = ReadImportArchive(world.archive, kYear);
                const TXmlImportResult result =
                    ImportEmployees(world.context, archive.Employees, "E01", "外部单位");
                // The lap stops before the bookkeeping, so the comparison and the checks are not
                // part of the measured time.
                lap.Pause();
                // Wall is in nanoseconds: 850,000,000 becomes 850 ms.
                worst = std::max(worst, lap.Wall / 1e6);
                // Every round imports the same list into the same databases, and each time all
                // 2,000 employees must be accepted. A fast import that drops some of them
                // therefore counts as a failure.
                ok = archive.Refusal.isEmpty() && result.Accepted == kEmployees;
            },
            [&] { RawLimit(world); });
        if (!ok)
            bench::Fail(state, "employees missing");
    }
    pair.Report();
    state.counters["worst_ms"] = worst;
    // The bound applies to the slowest round, not to an average, so a single slow import fails the
    // benchmark.
    if (worst >= 1000)
        bench::Fail(state, "importing 2,000 employees took a second or more");
}
// Manual time, because each iteration also runs the raw limit, which must not be counted as import
// time.
BENCHMARK(BM_ImportEmployees2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
} // namespace

int main(int argc, char **argv)
{
    return bench::RunWidgetBenchmarks(argc, argv);
}
