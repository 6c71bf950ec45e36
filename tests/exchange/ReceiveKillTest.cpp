// Receiving a data pack and a template pack, killed at random points: every
// database file must come back whole and hold either what it held before the
// receipt or everything the receipt brings, never part of it, and the program
// folder must hold no file that neither state has.

#include "tests/exchange/PackWorld.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Years.h"
#include "exchange/DataPack.h"
#include "exchange/DataReceive.h"
#include "exchange/StylePack.h"
#include "platform/HomeFolder.h"
#include "platform/sheet/TCell5.h"
#include "templates/Apply.h"
#include "templates/Render.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTextStream>
#include <QThread>

#include <sqlite3.h>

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

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 8; // each child starts several times slower
#else
    return 25;
#endif
}

// A handle outside the data module: what the next start of the program
// finds (opening a file rolls back a journal the killed run left hot).
struct RawDb {
    sqlite3 *db = nullptr;
    explicit RawDb(const QString &file) { sqlite3_open(QFile::encodeName(file).constData(), &db); }
    ~RawDb() { sqlite3_close(db); }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;
    QStringList rows(const QString &sql) const
    {
        QStringList out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return {QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)))};
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList fields;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                fields << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)));
            out << fields.join(QChar(0x1f));
        }
        if (rc != SQLITE_DONE)
            out << QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        sqlite3_finalize(st);
        return out;
    }
};

QStringList integrityProblems(const QString &home)
{
    QStringList problems;
    for (const QString &name : databaseFiles()) {
        const QStringList result = RawDb(home + name).rows(QStringLiteral("PRAGMA integrity_check"));
        if (result != QStringList{QStringLiteral("ok")})
            problems << name + QStringLiteral(": ") + result.join(u' ');
    }
    return problems;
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
        const RawDb db(home + name);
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

void copyTree(const QString &from, const QString &to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(source, target);
    }
}

// Opens the program folder in a child as the program would after a login.
bool OpenChildHome()
{
    SetHomeFolder(qEnvironmentVariable(kChildHome));
    if (!AppSvr.DataModuleCreate() || !OpenYearDatabases(kYear))
        return false;
    gBudgetType = 0;
    return true;
}

// Runs receive() in a child and reports the elapsed microseconds on stdout.
void RunInChild(const std::function<void()> &receive)
{
    QTextStream out(stdout);
    out << "PM-READY" << Qt::endl;
    QElapsedTimer timer;
    timer.start();
    receive();
    out << "PM-DONE " << timer.nsecsElapsed() / 1000 << Qt::endl;
    AppSvr.CloseAll();
}

// Kills the child test at random points of its receipt in home (restored
// from its state before each run) and checks files and states.
void KillReceipts(const QString &home, const QString &pack, const char *childTest,
                  const QSet<QString> &mayAppear)
{
    AppSvr.CloseAll();
    QTemporaryDir scratch;
    const QString pristine = scratch.filePath(QStringLiteral("pristine"));
    const QString childTemp = scratch.filePath(QStringLiteral("tmp"));
    QDir().mkpath(childTemp);
    copyTree(home, pristine);
    const DbState before = state(home);
    const QSet<QString> filesBefore = filesOf(home);

    auto runChild = [&](QProcess &child, QByteArray &out) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), home);
        env.insert(QString::fromLatin1(kChildPack), pack);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A kill leaves the child's private unpacking folder behind; keep
        // those out of the machine's temporary folder.
        env.insert(QStringLiteral("TMPDIR"), childTemp);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=") + QString::fromLatin1(childTest)});
        ASSERT_TRUE(child.waitForStarted());
        while (!out.contains("PM-READY") && child.waitForReadyRead(20000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("PM-READY")) << out.toStdString();
    };

    // Left to finish, the child receives everything: the state the kills are
    // compared with, and how long the receipt takes.
    DbState after;
    QSet<QString> filesAfter;
    qint64 micros = 0;
    {
        QProcess child;
        QByteArray out;
        runChild(child, out);
        ASSERT_TRUE(child.waitForFinished(120000));
        out += child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 0) << out.toStdString() << child.readAllStandardError().toStdString();
        const int done = int(out.indexOf("PM-DONE "));
        ASSERT_GE(done, 0) << out.toStdString();
        micros = out.mid(done + 8).split('\n').first().trimmed().toLongLong();
        ASSERT_TRUE(integrityProblems(home).isEmpty());
        after = state(home);
        filesAfter = filesOf(home);
        ASSERT_FALSE(after == before) << "the receipt changed nothing: " << after.summary.toStdString();
    }

    const int runs = killRuns();
    int keptBefore = 0;
    QStringList problems;
    QRandomGenerator random(20261217);
    for (int run = 0; run < runs && problems.isEmpty(); ++run) {
        copyTree(pristine, home);
        QProcess child;
        QByteArray out;
        runChild(child, out);
        // Anywhere from before the work starts to a little after it ends.
        QThread::usleep(random.bounded(quint32(micros * 3 / 2 + 1)));
        child.kill();
        child.waitForFinished();
        out += child.readAllStandardOutput();
        problems << integrityProblems(home);
        const DbState now = state(home);
        if (now == before)
            ++keptBefore;
        else if (!(now == after))
            problems << QStringLiteral("between the states: ") + now.summary + QStringLiteral("\nbefore: ") +
                            before.summary + QStringLiteral("\nafter:  ") + after.summary;
        for (const QString &file : filesOf(home))
            if (!filesBefore.contains(file) && !filesAfter.contains(file) && !mayAppear.contains(file))
                problems << QStringLiteral("left behind: ") + file;
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0)
            problems << QString::fromUtf8(out + child.readAllStandardError());
        if (!problems.isEmpty())
            problems.prepend(QStringLiteral("run %1:").arg(run));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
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
    TTransaction unitRows(kSysConn);
    TTransaction rows(kBudgetConn);
    below.addUnits(units);
    below.addDataReports();
    for (int i = 1; i <= kLeaves; ++i) {
        for (int r = 0; r < 4; ++r)
            below.addRow(1, "ry2026", leafCode(i),
                         {{"xm", QStringLiteral("人%1-%2").arg(i).arg(r)}, {"jbgz", i * 10.5 + r}});
        below.addRow(1, "gz2026", leafCode(i), {{"xm", QStringLiteral("工资")}, {"je", i}, {"RowNum", 4}});
    }
    fixture::Exec(kSysConn, "INSERT INTO Duty (D_Name) VALUES ('新职务')", {});
    rows.Commit();
    unitRows.Commit();
    TPackUnit unit;
    unit.Code = QStringLiteral("001001");
    unit.Benelux = QStringLiteral("部委甲/司乙");
    unit.IDClass = 2;
    PackData(unit, AppliedInputReports(1), 1, pack);
}

// The installation above: the department, half of the leaf units with rows
// received before (the receipt replaces them), the same applied reports.
void SetUpDataAbove(PackWorld &above)
{
    QList<UnitSpec> units{{"001", "部委甲", false}, {"001001", "司乙", false}};
    for (int i = 1; i <= kLeaves / 2; ++i)
        units.append({leafCode(i), QStringLiteral("处%1").arg(i), true});
    TTransaction unitRows(kSysConn);
    TTransaction rows(kBudgetConn);
    above.addUnits(units);
    above.addDataReports();
    for (int i = 1; i <= kLeaves / 2; ++i)
        above.addRow(1, "ry2026", leafCode(i), {{"xm", QStringLiteral("旧")}, {"jbgz", 1}}, 1);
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
    const fixture::FloatingReport ry = fixture::AddFloatingReport(1);
    ids << ry.id;
    for (const char *caption : {"gz", "gza", "gzb", "gzc", "gzd", "gze"}) {
        const fixture::FixedReport gz = fixture::AddFixedReport(1, QString::fromLatin1(caption));
        fixture::AddCellTerm(1, gz.id, gz.formCross, 1, ry.id, ry.colBase, 0, {}, "+");
        ids << gz.id;
    }
    fixture::Exec(
        kSysConn,
        "INSERT INTO ImportSet (AimYear, AimDataType, AimRepTab, AimColName) VALUES (2026,1,'gz2026','je')",
        {});
    for (int id : ids) {
        QString error;
        ASSERT_TRUE(ApplyReport(id, cell, ReportSheetFileName(kYear, 1, id), 1, &error))
            << error.toStdString();
    }
    PackStyles(ids, 1, pack);
}

} // namespace

// The children: receive the pack of PM_RECEIVE_KILL_PACK into the program
// folder of PM_RECEIVE_KILL_HOME as the windows do, answering every question
// with yes and every overwrite question with 全部覆盖. Run only when started
// by the tests below.
TEST(ReceiveKillChild, ReceivesDataUntilKilled)
{
    if (qEnvironmentVariableIsEmpty(kChildHome))
        GTEST_SKIP() << "started by ReceiveKill only";
    ASSERT_TRUE(OpenChildHome());
    const QString pack = qEnvironmentVariable(kChildPack);
    RunInChild([&] {
        const TDataHeader header = ReadDataHeader(pack, 1);
        ASSERT_TRUE(header.Refusal.isEmpty()) << header.Refusal.toStdString();
        TDataReceiveRun run(pack, header, 1);
        run.Load();
        TUnitAnswers answers;
        answers.Stop = [](const QString &text) { FAIL() << text.toStdString(); };
        answers.YesNo = [](const QString &) { return true; };
        answers.Overwrite = [](const QString &) { return int(OverwriteYesToAll); };
        const std::optional<QStringList> kept = DecideUnits(run.CheckUnits(), answers);
        ASSERT_TRUE(kept.has_value());
        const TReceiveAudit audit = run.Audit(*kept);
        ASSERT_FALSE(audit.Failed);
        run.Merge();
    });
}

TEST(ReceiveKillChild, ReceivesTemplatesUntilKilled)
{
    if (qEnvironmentVariableIsEmpty(kChildHome))
        GTEST_SKIP() << "started by ReceiveKill only";
    ASSERT_TRUE(OpenChildHome());
    const QString pack = qEnvironmentVariable(kChildPack);
    RunInChild([&] {
        const TStyleHeader header = ReadStyleHeader(pack, 1);
        ASSERT_TRUE(header.Refusal.isEmpty()) << header.Refusal.toStdString();
        TCell5 cell;
        ImportStyles(pack, header, 1, cell);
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
    // The receive audit's listing is opened before the checks and removed
    // when they find nothing; the next receipt replaces one left by a kill.
    KillReceipts(above.home.path(), pack, "ReceiveKillChild.ReceivesDataUntilKilled",
                 {QStringLiteral("Error"), QStringLiteral("Error/[001部委甲]错误的接收数据.txt")});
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
    const fixture::FixedReport old = fixture::AddFixedReport(1, QStringLiteral("old"));
    QString error;
    ASSERT_TRUE(ApplyReport(old.id, cell, ReportSheetFileName(kYear, 1, old.id), 1, &error))
        << error.toStdString();
    fixture::Exec(1, "INSERT INTO old2026 (UnitCode, xm, je) VALUES ('001', '工资', 5)", {});
    fixture::AddFloatingReport(1, QStringLiteral("draft"));
    KillReceipts(below.home.path(), pack, "ReceiveKillChild.ReceivesTemplatesUntilKilled", {});
}
