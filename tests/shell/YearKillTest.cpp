// Year creation killed at random points: once the next start has run, the
// program folder holds either no trace of the year or the whole year (rows,
// both yearly files with every link, the year folder), and every database
// file passes its integrity check.
#include "core/AppSvr.h"
#include "core/ProgramFolder.h"
#include "core/Upgrade.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "tests/support/TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace
{
constexpr int kYear = 2031;
const char *const kChildHome = "PM_YEAR_KILL_CHILD_HOME";

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 15;
#else
    return 60;
#endif
}

struct RawDb {
    sqlite3 *db = nullptr;
    explicit RawDb(const QString &file)
    {
        sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~RawDb() { sqlite3_close(db); }
    QString text(const QString &sql) const
    {
        sqlite3_stmt *st = nullptr;
        QString value = QStringLiteral("<failed: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW)
                value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            else if (rc == SQLITE_DONE)
                value.clear();
        }
        sqlite3_finalize(st);
        return value;
    }
};

QStringList databaseFiles(const QString &home)
{
    return QDir(home).entryList({QStringLiteral("*.mdb"), QStringLiteral("*.part")}, QDir::Files);
}

QStringList integrityProblems(const QString &home)
{
    QStringList problems;
    for (const QString &name : databaseFiles(home)) {
        const QString result = RawDb(home + name).text(QStringLiteral("PRAGMA integrity_check"));
        if (result != QLatin1String("ok"))
            problems << name + QStringLiteral(": ") + result;
    }
    return problems;
}

// The year as the program folder shows it, in one line.
QString state(const QString &home)
{
    const QString y = QString::number(kYear);
    const RawDb system(home + kSystemDbName);
    QStringList parts;
    parts << QStringLiteral("years=") +
                 system.text(QStringLiteral("SELECT COUNT(*) FROM Years WHERE CurYear=%1").arg(y))
          << QStringLiteral("dbs=") +
                 system.text(
                     QStringLiteral("SELECT COUNT(*) FROM OperationDatabase WHERE CurYear=%1").arg(y));
    for (const QString &name : {y + QStringLiteral("Y_Querrin.mdb"), y + QStringLiteral("J_Querrin.mdb")}) {
        if (!QFile::exists(home + name)) {
            parts << name + QStringLiteral("=-");
            continue;
        }
        parts << name + QLatin1Char('=') +
                     RawDb(home + name)
                         .text(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kLinkTableName)));
    }
    QStringList leftovers =
        QDir(home).entryList({y + QLatin1Char('*')}, QDir::AllEntries | QDir::NoDotAndDotDot);
    leftovers.removeAll(y + QStringLiteral("Y_Querrin.mdb"));
    leftovers.removeAll(y + QStringLiteral("J_Querrin.mdb"));
    parts << QStringLiteral("other=") + leftovers.join(u',');
    return parts.join(u' ');
}

void restore(const QString &pristine, const QString &home)
{
    const QString y = QString::number(kYear);
    QDir(home + y).removeRecursively();
    for (const QString &name :
         QDir(home).entryList({y + QLatin1Char('*'), QStringLiteral("*-journal")}, QDir::Files))
        QFile::remove(home + name);
    QFile::remove(home + kSystemDbName);
    ASSERT_TRUE(QFile::copy(pristine + kSystemDbName, home + kSystemDbName));
    QFile::setPermissions(home + kSystemDbName, QFile::ReadOwner | QFile::WriteOwner);
}

// What the next start does before anything else reads the years.
void startUp(const QString &home)
{
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + kSystemDbName, QStringLiteral("admin"), AppSvr.ADOConn));
    UpgradeSystemDb();
    AppSvr.CloseAll();
}
} // namespace

// The child: creates the year as the year window does. Runs only when
// started by the test below.
TEST(YearKillChild, CreatesTheYearUntilKilled)
{
    const QString home = qEnvironmentVariable(kChildHome);
    if (home.isEmpty())
        GTEST_SKIP() << "started by YearKill only";
    SetHomeFolder(home);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + kSystemDbName, QStringLiteral("admin"), AppSvr.ADOConn));
    QTextStream out(stdout);
    out << "PM-READY" << Qt::endl;
    QElapsedTimer timer;
    timer.start();
    CreateYearFiles(kYear, true);
    out << "PM-DONE " << timer.nsecsElapsed() / 1000 << Qt::endl;
    AppSvr.CloseAll();
}

TEST(YearKill, AYearCreationKilledAnywhereLeavesNoYearOrTheWholeYear)
{
    QTemporaryDir pristineDir;
    const QString pristine = pristineDir.path() + QLatin1Char('/');
    TestHome world;
    const QString home = world.path();
    AppSvr.CloseAll();
    ASSERT_TRUE(QFile::copy(home + kSystemDbName, pristine + kSystemDbName));
    const QString none = state(home);
    ASSERT_EQ(none, QStringLiteral("years=0 dbs=0 2031Y_Querrin.mdb=- 2031J_Querrin.mdb=- other="));

    auto runChild = [&](QProcess &child, QByteArray &out) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildHome), home);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=YearKillChild.CreatesTheYearUntilKilled")});
        ASSERT_TRUE(child.waitForStarted());
        while (!out.contains("PM-READY") && child.waitForReadyRead(10000))
            out += child.readAllStandardOutput();
        ASSERT_TRUE(out.contains("PM-READY")) << out.toStdString();
    };

    QString whole;
    qint64 micros = 0;
    {
        QProcess child;
        QByteArray out;
        runChild(child, out);
        ASSERT_TRUE(child.waitForFinished(60000));
        out += child.readAllStandardOutput();
        ASSERT_EQ(child.exitCode(), 0) << out.toStdString();
        const int done = out.indexOf("PM-DONE ");
        ASSERT_GE(done, 0) << out.toStdString();
        micros = out.mid(done + 8).split('\n').first().trimmed().toLongLong();
        startUp(home);
        ASSERT_TRUE(integrityProblems(home).isEmpty()) << integrityProblems(home).join(u'\n').toStdString();
        whole = state(home);
        const QString links = QString::number(TestHome::linkedTables().size());
        ASSERT_EQ(
            whole,
            QStringLiteral("years=1 dbs=2 2031Y_Querrin.mdb=%1 2031J_Querrin.mdb=%1 other=2031").arg(links));
    }

    const int runs = killRuns();
    int created = 0;
    QStringList problems;
    QRandomGenerator random(20261217);
    for (int run = 0; run < runs && problems.isEmpty(); ++run) {
        restore(pristine, home);
        QProcess child;
        QByteArray out;
        runChild(child, out);
        QThread::usleep(random.bounded(quint32(micros * 5 / 4 + 1)));
        child.kill();
        child.waitForFinished();
        out += child.readAllStandardOutput();
        startUp(home);
        problems << integrityProblems(home);
        const QString now = state(home);
        if (now == whole)
            ++created;
        else if (now != none)
            problems << QStringLiteral("mixed: ") + now;
        if (child.exitStatus() == QProcess::NormalExit && child.exitCode() != 0)
            problems << QString::fromUtf8(out);
        if (!problems.isEmpty())
            problems.prepend(QStringLiteral("run %1:").arg(run));
    }
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    RecordProperty("created", created);
    RecordProperty("create_micros", int(micros));
}
