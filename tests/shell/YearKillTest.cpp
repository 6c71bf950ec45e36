// Year creation killed at random points: once the next start has run, the
// program folder holds either no trace of the year or the whole year (rows,
// both yearly files with every link, the year folder), and every database
// file passes its integrity check.
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Upgrade.h"
#include "core/Years.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{
// The helpers find the year's files by this number as a name prefix, so nothing else in the home
// folder may start with it.
constexpr int kYear = 2031;
// Environment variable that hands the parent's home folder to the child process.
const char *const kChildHome = "PM_YEAR_KILL_CHILD_HOME";

// Files ending in .part are listed too, so one left behind by a kill is checked like a finished
// database.
QStringList databaseFiles(const QString &home)
{
    return QDir(home).entryList({QStringLiteral("*.mdb"), QStringLiteral("*.part")}, QDir::Files);
}

QStringList integrityProblems(const QString &home)
{
    return killtest::IntegrityProblems(home, databaseFiles(home), killtest::RawDb::ReadOnly);
}

// The year as the program folder shows it, in one line.
QString state(const QString &home)
{
    // Two folders count as equal when their lines are equal, so whatever must not differ has to
    // show up here. Before creation the line reads: years=0 dbs=0 2031Y_Querrin.mdb=-
    // 2031J_Querrin.mdb=- other=
    const QString y = QString::number(kYear);
    const killtest::RawDb system(home + kSystemDbName, killtest::RawDb::ReadOnly);
    QStringList parts;
    parts << QStringLiteral("years=") +
                 system.text(QStringLiteral("SELECT COUNT(*) FROM Years WHERE CurYear=%1").arg(y))
          << QStringLiteral("dbs=") +
                 system.text(
                     QStringLiteral("SELECT COUNT(*) FROM OperationDatabase WHERE CurYear=%1").arg(y));
    // A missing file shows as "-" and an existing one as its number of links, so a file without
    // links (0) is not mistaken for one that was never made.
    for (const QString &name : {y + QStringLiteral("Y_Querrin.mdb"), y + QStringLiteral("J_Querrin.mdb")}) {
        if (!QFile::exists(home + name)) {
            parts << name + QStringLiteral("=-");
            continue;
        }
        parts << name + QLatin1Char('=') +
                     killtest::RawDb(home + name, killtest::RawDb::ReadOnly)
                         .text(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(kLinkTableName)));
    }
    // The year folder shows up here as 2031, and so does any stray file of the year, such as a
    // journal.
    QStringList leftovers =
        QDir(home).entryList({y + QLatin1Char('*')}, QDir::AllEntries | QDir::NoDotAndDotDot);
    leftovers.removeAll(y + QStringLiteral("Y_Querrin.mdb"));
    leftovers.removeAll(y + QStringLiteral("J_Querrin.mdb"));
    parts << QStringLiteral("other=") + leftovers.join(u',');
    return parts.join(u' ');
}

// Needs the databases closed, which startUp sees to at its end.
void restore(const QString &pristine, const QString &home)
{
    const QString y = QString::number(kYear);
    QDir(home + y).removeRecursively();
    // Journals go before the system database is copied back: SQLite would take one left beside the
    // fresh copy for its own and roll it back into it.
    for (const QString &name :
         QDir(home).entryList({y + QLatin1Char('*'), QStringLiteral("*-journal")}, QDir::Files))
        QFile::remove(home + name);
    QFile::remove(home + kSystemDbName);
    ASSERT_TRUE(QFile::copy(pristine + kSystemDbName, home + kSystemDbName));
    QFile::setPermissions(home + kSystemDbName, QFile::ReadOwner | QFile::WriteOwner);
}

// What the next start does before anything else reads the years.
void startUp(TDatabases &databases, const QString &home)
{
    // Opening and upgrading is all the recovery a killed creation gets before it is judged. The
    // connections are closed afterwards so that the files can be inspected and replaced.
    ASSERT_TRUE(databases.ConnectDatabase(home + kSystemDbName, QStringLiteral("admin"), databases.ADOConn));
    UpgradeSystemDb(databases);
    databases.CloseAll();
}
} // namespace

// The child: creates the year as the year window does. Runs only when
// started by the test below.
TEST(YearKillChild, CreatesTheYearUntilKilled)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by YearKill only";
    const QString home = qEnvironmentVariable(kChildHome);
    SetHomeFolder(home);
    TDatabases databases;
    ASSERT_TRUE(databases.ConnectDatabase(home + kSystemDbName, QStringLiteral("admin"), databases.ADOConn));
    // Connecting stays outside the timed work, which covers the creation alone.
    killtest::TimeWork([&databases] { CreateYearFiles(databases, kYear, true); });
    databases.CloseAll();
}

TEST(YearKill, AYearCreationKilledAnywhereLeavesNoYearOrTheWholeYear)
{
    QTemporaryDir pristineDir;
    const QString pristine = pristineDir.path() + QLatin1Char('/');
    TestHome world;
    const QString home = world.path();
    // Closed before copying, so that the pristine copy is complete and the child does not share
    // the files with this process.
    world.databases().CloseAll();
    ASSERT_TRUE(QFile::copy(home + kSystemDbName, pristine + kSystemDbName));
    const QString none = state(home);
    ASSERT_EQ(none, QStringLiteral("years=0 dbs=0 2031Y_Querrin.mdb=- 2031J_Querrin.mdb=- other="));

    killtest::Child child(QStringLiteral("YearKillChild.CreatesTheYearUntilKilled"),
                          {{QString::fromLatin1(kChildHome), home}});
    // One undisturbed run comes first: it gives the duration from which the kill times are drawn
    // and the state that counts as the whole year.
    ASSERT_TRUE(child.RunToEnd(60000));
    const qint64 micros = child.Micros();
    startUp(world.databases(), home);
    ASSERT_TRUE(integrityProblems(home).isEmpty()) << integrityProblems(home).join(u'\n').toStdString();
    const QString whole = state(home);
    // Both yearly files must hold the same number of links; arg() fills both places of %1.
    const QString links = QString::number(TestHome::linkedTables().size());
    ASSERT_EQ(
        whole,
        QStringLiteral("years=1 dbs=2 2031Y_Querrin.mdb=%1 2031J_Querrin.mdb=%1 other=2031").arg(links));

    int created = 0;
    // The fixed seed repeats the same sequence of random numbers, though where a kill lands still
    // depends on the machine's speed.
    QRandomGenerator random(20261217);
    killtest::Rounds(killtest::Runs(60, 15), [&](int, QStringList &problems) {
        restore(pristine, home);
        ASSERT_TRUE(child.Start());
        // The delay runs to a quarter past the measured time, so some kills may come after the
        // work is done. With 8000 microseconds the bound is 10001 and the delay 0 to 10000; the
        // added 1 keeps the bound above zero.
        child.KillAfter(random.bounded(quint32(micros * 5 / 4 + 1)));
        startUp(world.databases(), home);
        problems << integrityProblems(home);
        const QString now = state(home);
        if (now == whole)
            ++created;
        else if (now != none)
            problems << QStringLiteral("mixed: ") + now;
        // A child that failed on its own is a problem even when the folder it left looks right.
        if (child.FailedByItself())
            problems << child.Report();
    });
    // Recorded rather than checked, since how many creations finish depends on timing.
    RecordProperty("created", created);
    RecordProperty("create_micros", int(micros));
}
