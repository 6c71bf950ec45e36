// Receiving a data pack and a template pack, killed at random points: every
// database file must come back whole and hold either what it held before the
// receipt or everything the receipt brings, never part of it, and the program
// folder must hold no file that neither state has.

#include "tests/exchange/PackWorld.h"

#include "core/Backup.h"
#include "core/Database.h"
#include "core/Session.h"
#include "core/Years.h"
#include "exchange/DataPack.h"
#include "exchange/DataReceive.h"
#include "exchange/StylePack.h"
#include "platform/HomeFolder.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include "tests/support/KillChild.h"
#include "tests/support/TestFiles.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QSet>

#include <functional>

namespace
{
constexpr int kYear = 2026;
const char *const kChildHome = "PM_RECEIVE_KILL_HOME";
const char *const kChildPack = "PM_RECEIVE_KILL_PACK";
constexpr int kLeaves = 120;

QStringList databaseFiles()
{
    return {QStringLiteral("System_Querrin.mdb"), QStringLiteral("2026Y_Querrin.mdb"),
            QStringLiteral("2026J_Querrin.mdb")};
}

QStringList integrityProblems(const QString &home)
{
    return killtest::IntegrityProblems(home, databaseFiles());
}

// Every row of every table of the three files, and a readable summary (the
// tables and their row counts) to show what differs.
struct DbState {
    QByteArray digest;
    QString summary;
    bool operator==(const DbState &o) const { return digest == o.digest; }
};

DbState state(const QString &home)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QStringList summary;
    for (const QString &name : databaseFiles()) {
        const killtest::RawDb db(home + name);
        const QStringList tables = db.rows(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name COLLATE BINARY"));
        for (const QString &table : tables) {
            // A template's revision is a fresh random number at every change.
            const QString columns =
                table == u"ReportRevision" ? QStringLiteral("ReportId") : QStringLiteral("*");
            const QStringList rows =
                db.rows(QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(columns, table));
            hash.addData((name + u'.' + table + u'\n' + rows.join(u'\n')).toUtf8());
            summary << table + u'=' + QString::number(rows.size());
        }
    }
    return {hash.result().toHex(), summary.join(u' ')};
}

// Files and folders below home, relative. A journal that a kill left is
// SQLite's own: rolled back when the file is next opened, or discarded by the
// next write when it was never hot.
QSet<QString> filesOf(const QString &home)
{
    QSet<QString> files;
    QDirIterator it(home, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(home).relativeFilePath(it.next());
        if (!file.endsWith(QLatin1String("-journal")) && !file.contains(QLatin1String(".mdb-mj")))
            files.insert(file);
    }
    return files;
}

// Opens the program folder in a child as the program would after a budget
// login; session is that login's year, as the system database records it.
bool OpenChildHome(TDatabases &databases, TSession &session)
{
    SetHomeFolder(qEnvironmentVariable(kChildHome));
    if (!databases.DataModuleCreate() || !OpenYearDatabases(databases, kYear))
        return false;
    session = TSession();
    session.UseDatabases(databases);
    session.Year = kYear;
    session.YearId = session.SystemDb->Value("select id from Years where CurYear=?", {kYear}).toInt();
    session.BudgetType = TBudgetType::Budget;
    session.YearFolder = QString::number(kYear) + u'/';
    TAdoQuery paths(session.SystemDb);
    paths.Open("select DataType, DataPath from OperationDatabase where CurYear=?", {kYear});
    for (; !paths.Eof(); paths.Next())
        (paths.Fields(0).toInt() == 1 ? session.BudgetDbPath : session.FinalDbPath) =
            paths.Fields(1).toString();
    return true;
}

// Runs receive() in a child and reports the elapsed microseconds on stdout.
void RunInChild(TDatabases &databases, const std::function<void()> &receive)
{
    killtest::TimeWork(receive);
    databases.CloseAll();
}

// Kills the child test at random points of its receipt in home (restored
// from its state before each run) and checks files and states.
void KillReceipts(const QString &home, const QString &pack, const char *childTest,
                  const QSet<QString> &mayAppear)
{
    // The child alone has the folder's files open.
    TestHome::ForFolder(home)->databases().CloseAll();
    QTemporaryDir scratch;
    const QString pristine = scratch.filePath(QStringLiteral("pristine"));
    const QString childTemp = scratch.filePath(QStringLiteral("tmp"));
    QDir().mkpath(childTemp);
    CopyTree(home, pristine);
    const DbState before = state(home);
    const QSet<QString> filesBefore = filesOf(home);

    killtest::Child child(QString::fromLatin1(childTest),
                          {{QString::fromLatin1(kChildHome), home}, {QString::fromLatin1(kChildPack), pack}});
    // What a killed child leaves in its temporary folder stays out of the
    // machine's.
    child.SetTempFolder(childTemp);

    // Left to finish, the child receives everything: the state the kills are
    // compared with, and how long the receipt takes.
    ASSERT_TRUE(child.RunToEnd());
    const qint64 micros = child.Micros();
    ASSERT_TRUE(integrityProblems(home).isEmpty());
    const DbState after = state(home);
    const QSet<QString> filesAfter = filesOf(home);
    ASSERT_FALSE(after == before) << "the receipt changed nothing: " << after.summary.toStdString();

    int keptBefore = 0;
    QRandomGenerator random(20261217);
    killtest::Rounds(killtest::Runs(25, 8), [&](int, QStringList &problems) {
        CopyTree(pristine, home);
        ASSERT_TRUE(child.Start());
        // Anywhere from before the work starts to a little after it ends.
        child.KillAfter(random.bounded(quint32(micros * 3 / 2 + 1)));
        problems << integrityProblems(home);
        const DbState now = state(home);
        if (now == before)
            ++keptBefore;
        else if (!(now == after))
            problems << QStringLiteral("between the states: ") + now.summary + QStringLiteral("\nbefore: ") +
                            before.summary + QStringLiteral("\nafter:  ") + after.summary;
        // A sheet write or an unpacking cut short may leave its files until
        // the next start.
        RemoveInterruptedSheetWrites(home);
        RemoveStaleStagingFolders(home);
        for (const QString &file : filesOf(home))
            if (!filesBefore.contains(file) && !filesAfter.contains(file) && !mayAppear.contains(file))
                problems << QStringLiteral("left behind: ") + file;
        if (child.FailedByItself())
            problems << child.Report();
    });
    ::testing::Test::RecordProperty("kept_before", keptBefore);
    ::testing::Test::RecordProperty("receipt_micros", int(micros));
}

QString leafCode(int i)
{
    return QStringLiteral("001001%1").arg(i, 3, 10, QLatin1Char('0'));
}

// The installation below: a department's office with its leaf units, rows
// in a list and a fixed-row report, packed for 001001.
void WriteDataPack(const QString &pack)
{
    PackWorld below;
    QList<UnitSpec> units{{"001", "部委甲", false}, {"001001", "司乙", false}};
    for (int i = 1; i <= kLeaves; ++i)
        units.append({leafCode(i), QStringLiteral("处%1").arg(i), true});
    // One transaction per file: thousands of single commits would wait on
    // the disk for most of the test's time.
    TTransaction unitRows(below.session().SystemDb);
    TTransaction rows(below.session().BudgetDb);
    below.addUnits(units);
    below.addDataReports();
    for (int i = 1; i <= kLeaves; ++i) {
        for (int r = 0; r < 4; ++r)
            below.addRow(below.session().BudgetDb, "ry2026", leafCode(i),
                         {{"xm", QStringLiteral("人%1-%2").arg(i).arg(r)}, {"jbgz", i * 10.5 + r}});
        below.addRow(below.session().BudgetDb, "gz2026", leafCode(i),
                     {{"xm", QStringLiteral("工资")}, {"je", i}, {"RowNum", 4}});
    }
    below.session().SystemDb->Exec("INSERT INTO Duty (D_Name) VALUES ('新职务')", {});
    rows.Commit();
    unitRows.Commit();
    TPackUnit unit;
    unit.Code = QStringLiteral("001001");
    unit.Benelux = QStringLiteral("部委甲/司乙");
    unit.IDClass = 2;
    PackData(unit, AppliedInputReports(below.session()), below.session(), pack);
}

// The installation above: the department, half of the leaf units with rows
// received before (the receipt replaces them), the same applied reports.
void SetUpDataAbove(PackWorld &above)
{
    QList<UnitSpec> units{{"001", "部委甲", false}, {"001001", "司乙", false}};
    for (int i = 1; i <= kLeaves / 2; ++i)
        units.append({leafCode(i), QStringLiteral("处%1").arg(i), true});
    TTransaction unitRows(above.session().SystemDb);
    TTransaction rows(above.session().BudgetDb);
    above.addUnits(units);
    above.addDataReports();
    for (int i = 1; i <= kLeaves / 2; ++i)
        above.addRow(above.session().BudgetDb, "ry2026", leafCode(i),
                     {{"xm", QStringLiteral("旧")}, {"jbgz", 1}}, 1);
    rows.Commit();
    unitRows.Commit();
}

// The top installation: several applied templates with a cross-template
// term, packed for the year.
void WriteStylePack(const QString &pack)
{
    PackWorld top;
    QList<int> ids;
    TCell5 cell;
    const fixture::FloatingReport ry = fixture::AddFloatingReport(top.session());
    ids << ry.id;
    for (const char *caption : {"gz", "gza", "gzb", "gzc", "gzd", "gze"}) {
        const fixture::FixedReport gz = fixture::AddFixedReport(top.session(), QString::fromLatin1(caption));
        fixture::AddCellTerm(top.session().BudgetDb, gz.id, gz.formCross, 1, ry.id, ry.colBase, 0, {}, "+");
        ids << gz.id;
    }
    top.session().SystemDb->Exec(
        "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName) VALUES (2026,1,'gz2026','je')",
        {});
    for (int id : ids) {
        QString error;
        ASSERT_TRUE(ApplyReport(id, cell, ReportSheetFileName(kYear, TBudgetType::Budget, id),
                                top.session().BudgetDb, &error))
            << error.toStdString();
    }
    PackStyles(ids, top.session(), pack);
}

} // namespace

// The children: receive the pack of PM_RECEIVE_KILL_PACK into the program
// folder of PM_RECEIVE_KILL_HOME as the windows do, answering every question
// with yes and every overwrite question with 全部覆盖. Run only when started
// by the tests below.
TEST(ReceiveKillChild, ReceivesDataUntilKilled)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by ReceiveKill only";
    TDatabases databases;
    TSession session;
    ASSERT_TRUE(OpenChildHome(databases, session));
    const QString pack = qEnvironmentVariable(kChildPack);
    RunInChild(databases, [&] {
        const TDataHeader header = ReadDataHeader(pack, session);
        ASSERT_TRUE(header.Refusal.isEmpty()) << header.Refusal.toStdString();
        TDataReceiveRun run(pack, header, session);
        run.Load();
        const std::optional<QStringList> kept = DecideUnits(run.CheckUnits(), YesToEveryQuestion());
        ASSERT_TRUE(kept.has_value());
        const TReceiveAudit audit = run.Audit(*kept);
        ASSERT_FALSE(audit.Failed);
        run.Merge();
    });
}

TEST(ReceiveKillChild, ReceivesTemplatesUntilKilled)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by ReceiveKill only";
    TDatabases databases;
    TSession session;
    ASSERT_TRUE(OpenChildHome(databases, session));
    const QString pack = qEnvironmentVariable(kChildPack);
    RunInChild(databases, [&] {
        const TStyleHeader header = ReadStyleHeader(pack, session);
        ASSERT_TRUE(header.Refusal.isEmpty()) << header.Refusal.toStdString();
        TCell5 cell;
        ImportStyles(pack, header, session, cell);
    });
}

TEST(ReceiveKill, ADataReceiptKilledAnywhereLeavesTheOldDataOrAllOfTheNew)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("data.RAR"));
    WriteDataPack(pack);
    ASSERT_TRUE(QFile::exists(pack));
    PackWorld above;
    SetUpDataAbove(above);
    // The receive audit finds nothing here: no listing, not even one cut short.
    KillReceipts(above.home.path(), pack, "ReceiveKillChild.ReceivesDataUntilKilled", {});
}

TEST(ReceiveKill, ATemplateReceiptKilledAnywhereLeavesTheOldTemplatesOrAllOfTheNew)
{
    QTemporaryDir travel;
    const QString pack = travel.filePath(QStringLiteral("style.RAR"));
    WriteStylePack(pack);
    ASSERT_TRUE(QFile::exists(pack));
    PackWorld below;
    // Templates of the year that the receipt replaces, one with data rows.
    TCell5 cell;
    const fixture::FixedReport old = fixture::AddFixedReport(below.session(), QStringLiteral("old"));
    QString error;
    ASSERT_TRUE(ApplyReport(old.id, cell, ReportSheetFileName(kYear, TBudgetType::Budget, old.id),
                            below.session().BudgetDb, &error))
        << error.toStdString();
    below.session().BudgetDb->Exec("INSERT INTO old2026 (UnitCode, xm, je) VALUES ('001', '工资', 5)", {});
    fixture::AddFloatingReport(below.session(), QStringLiteral("draft"));
    KillReceipts(below.home.path(), pack, "ReceiveKillChild.ReceivesTemplatesUntilKilled", {});
}
