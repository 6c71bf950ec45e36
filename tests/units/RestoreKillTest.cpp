#include "tests/units/UnitFixture.h"

#include "core/Backup.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/HomeFolder.h"
#include "tests/support/KillChild.h"
#include "tests/support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// A restore is killed at random points in a child process; the next start
// must find the program folder holding exactly one whole set of databases,
// either the one before the restore or the one backed up, and nothing else
// the restore put there.

namespace
{

const char *kHomeVariable = "PM_RESTORE_HOME";

using FileSet = QMap<QString, QByteArray>; // database name -> SHA-256

QByteArray Hash(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// The databases an archive brings back, as they will stand in the folder.
FileSet ArchiveSet(const QString &zip)
{
    ArchiveReader reader;
    QList<ArchiveEntry> entries;
    FileSet set;
    if (reader.Open(zip) && reader.ReadAll(entries))
        for (const ArchiveEntry &e : entries)
            set.insert(e.name, Hash(e.data));
    return set;
}

FileSet FolderSet(const QString &home, const QStringList &names)
{
    FileSet set;
    for (const QString &name : names) {
        QFile f(home + name);
        if (f.open(QIODevice::ReadOnly))
            set.insert(name, Hash(f.readAll()));
    }
    return set;
}

// The working folders a backup or restore keeps in the program folder, with
// what each holds.
QStringList WorkingFoldersIn(const QString &home)
{
    QStringList found;
    for (const QString &name :
         QDir(home).entryList({"backup-*", "restore-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        found << name + ": " +
                     QDir(home + name)
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                         .join(", ");
    return found;
}

// Database files anywhere below folder (the child's temporary folder).
QStringList DatabasesBelow(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, {"*.mdb"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// A folder with a sample tree, report rows and files of some size, so that
// copying and packing take a while.
void SeedSizeableFolder(UnitWorld &world)
{
    world.home.loginAs("admin");
    world.seedSampleTree();
    world.addReport(TBudgetType::Budget, "YsList2026", 1, {{"je", 4}});
    world.addReport(TBudgetType::FinalAccounts, "JsList2026", 1, {{"je", 4}});
    world.budgetDb()->Exec("begin");
    for (int i = 0; i < 2000; ++i)
        world.budgetDb()->Exec("insert into YsList2026(UnitCode, je) values('001001001', ?)", {i});
    world.budgetDb()->Exec("commit");
}

} // namespace

// The child: backs the folder up once, timed.
TEST(BackupKillChild, Worker)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "run by BackupKill only";
    const QString home = qEnvironmentVariable(kHomeVariable);
    SetHomeFolder(home);
    TDatabases databases;
    TSession session;
    session.UseDatabases(databases);
    ASSERT_TRUE(session.Databases->ConnectDatabase(home + kSystemDbName, "admin", *session.SystemDb));
    killtest::TimeWork([] { BackupDatabases(qEnvironmentVariable("PM_BACKUP_ARCHIVE")); });
    session.Databases->CloseAll();
}

TEST(BackupKill, BackupKilledAnywhereLeavesTheFolderAndTheLastArchiveWhole)
{
    UnitWorld world;
    SeedSizeableFolder(world);
    const QString home = world.home.path();
    const QString zip = world.home.file("back/kill.RAR");
    world.home.databases().CloseAll();
    const QStringList names{kSystemDbName, kTemplateDbName, "2026Y_Querrin.mdb", "2026J_Querrin.mdb"};
    const FileSet folder = FolderSet(home, names);
    ASSERT_EQ(folder.size(), names.size());

    killtest::Child child("BackupKillChild.Worker", {{kHomeVariable, home}, {"PM_BACKUP_ARCHIVE", zip}});
    ASSERT_TRUE(child.RunToEnd());
    ASSERT_EQ(ArchiveSet(zip).keys(), QStringList(folder.keys()));
    const qint64 micros = child.Micros();
    std::mt19937 random(20261217);
    std::uniform_int_distribution<qint64> delay(0, micros * 3 / 2);
    killtest::Rounds(killtest::Runs(30, 10), [&](int, QStringList &problems) {
        ASSERT_TRUE(child.Start());
        child.KillAfter(delay(random));
        // The next start of the program.
        QString error;
        ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", home}, &error)) << error.toStdString();
        problems << WorkingFoldersIn(home);
        EXPECT_EQ(FolderSet(home, names), folder) << "a backup only reads the databases";
        // The archive under its name is replaced only by a whole one.
        EXPECT_EQ(ArchiveSet(zip).keys(), QStringList(folder.keys()));
    });
}

TEST(BackupKill, TheStartRemovesOnlyWorkingFoldersNoProcessUses)
{
    QTemporaryDir dir;
    const QString home = dir.path() + "/";
    auto make = [&](const QString &folder, bool lockFile) {
        QDir().mkpath(home + folder);
        WriteFileBytes(home + folder + "/2026Y_Querrin.mdb", "copy");
        if (lockFile)
            WriteFileBytes(home + folder + "/working.lock", {});
    };
    make("backup-a1b2c3", true);            // its process killed: nobody holds the lock
    QDir().mkpath(home + "restore-d4e5f6"); // killed before it took its lock
    make("backup-user01", false);           // not one of ours
    make("backups", true);
    make("unpack-j1k2l3", true); // a receipt or an import killed while unpacking
    // A restore and an unpacking still at work, in another copy of the program.
    make("restore-g7h8i9", true);
    make("unpack-m4n5o6", true);
    const int held = ::open(QFile::encodeName(home + "restore-g7h8i9/working.lock").constData(), O_RDWR);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const int unpacking = ::open(QFile::encodeName(home + "unpack-m4n5o6/working.lock").constData(), O_RDWR);
    ASSERT_EQ(::flock(unpacking, LOCK_EX | LOCK_NB), 0);

    RecoverInterruptedRestore(home);
    EXPECT_EQ(QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"backup-user01", "backups", "restore-g7h8i9", "unpack-m4n5o6"}));
    ::close(held);
    ::close(unpacking);
    RecoverInterruptedRestore(home);
    EXPECT_EQ(QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"backup-user01", "backups"}));
}

// The child: restores the two archives in turn until it is killed.
TEST(RestoreKillChild, Worker)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "run by RestoreKill only";
    SetHomeFolder(qEnvironmentVariable(kHomeVariable));
    const QStringList archives = qEnvironmentVariable("PM_RESTORE_ARCHIVES").split(QLatin1Char('|'));
    killtest::SayReady();
    for (int i = qEnvironmentVariableIntValue("PM_RESTORE_FIRST");; ++i)
        RestoreDatabases(archives.at(i % 2));
}

TEST(RestoreKill, RestoreKilledAnywhereLeavesOneWholeSet)
{
    UnitWorld world;
    SeedSizeableFolder(world);
    const QString home = world.home.path();
    const QString zipA = world.home.file("back/a.RAR"), zipB = world.home.file("back/b.RAR");
    BackupDatabases(zipA);
    // Every file differs between the two sets, so a mix cannot pass for either.
    world.systemDb()->Exec("delete from Unit where UnitCode like '002%'");
    world.addRow(world.budgetDb(), "YsList2026", "001002", {{"je", 9}});
    world.addRow(world.finalDb(), "JsList2026", "001002", {{"je", 9}});
    {
        TDatabase templates;
        ASSERT_TRUE(templates.Open(home + kTemplateDbName));
        templates.Exec("create table KillMark(x integer)");
    }
    BackupDatabases(zipB);
    const FileSet setA = ArchiveSet(zipA), setB = ArchiveSet(zipB);
    const QStringList names = setA.keys();
    ASSERT_EQ(names.size(), 4);
    ASSERT_EQ(setB.keys(), names);
    for (const QString &name : names)
        ASSERT_NE(setA[name], setB[name]) << name.toStdString();
    world.home.databases().CloseAll();
    RestoreDatabases(zipA);
    ASSERT_EQ(FolderSet(home, names), setA);

    QTemporaryDir scratch; // the child's temporary files
    killtest::Child child("RestoreKillChild.Worker",
                          {{kHomeVariable, home}, {"PM_RESTORE_ARCHIVES", zipA + "|" + zipB}});
    child.SetTempFolder(scratch.path());
    std::mt19937 random(20261217);
    // Over a few restores: most of each is reading and checking the archive.
    std::uniform_int_distribution<int> delay(0, 120000);
    int interrupted = 0;
    const int runs = killtest::Runs(60, 12);
    killtest::Rounds(runs, [&](int, QStringList &problems) {
        const FileSet before = FolderSet(home, names);
        // The restore first brings the other set.
        child.Set("PM_RESTORE_FIRST", before == setA ? "1" : "0");
        ASSERT_TRUE(child.Start());
        child.KillAfter(delay(random));
        if (QFile::exists(home + "restore.journal"))
            ++interrupted;

        // The next start of the program.
        QString error;
        ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", home}, &error)) << error.toStdString();
        const FileSet after = FolderSet(home, names);
        EXPECT_TRUE(after == setA || after == setB) << "a mix of the two sets";
        problems << killtest::IntegrityProblems(home, names, killtest::RawDb::ReadOnly);
        const QStringList leftovers =
            QDir(home).entryList({"*.restore-*", "restore.journal", "*-journal"}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(", ").toStdString();
        problems << WorkingFoldersIn(home) << DatabasesBelow(scratch.path());
    });
    // Not a check of the work, a check that the kills landed inside the swap.
    std::printf("kills inside the swap: %d of %d\n", interrupted, runs);

    // The program opens the settled folder and finds the set's rows.
    ASSERT_TRUE(world.home.databases().ConnectDatabase(home + kSystemDbName, "admin", *world.systemDb()));
    const int units = world.unitCount();
    EXPECT_TRUE(units == 6 || units == 5) << units;
}

TEST(RestoreKill, StartSettlesAJournalInEitherDirection)
{
    // States a killed restore can leave, written by hand: the start finishes
    // a forward journal and undoes a backward one.
    QTemporaryDir dir;
    const QString home = dir.path() + "/";
    auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(home + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    auto read = [&](const QString &name) {
        QFile f(home + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const QString sys = kSystemDbName, year = "2026Y_Querrin.mdb";
    struct Case {
        const char *what;
        QByteArray journal;
        std::function<void()> lay;
        QByteArray system, yearly; // what must stand afterwards
    };
    const QList<Case> cases{
        {"forward, cut between the two renames of the first file",
         "pellmarsh-restore 1\nforward\nSystem_Querrin.mdb\t1\n2026Y_Querrin.mdb\t0\n",
         [&] {
             write(sys + ".restore-old", "old system");
             write(sys + ".restore-new", "new system");
             write(year + ".restore-new", "new year");
         },
         "new system", "new year"},
        {"forward, swapped but old files not yet removed",
         "pellmarsh-restore 1\nforward\nSystem_Querrin.mdb\t1\n2026Y_Querrin.mdb\t1\n",
         [&] {
             write(sys, "new system");
             write(sys + ".restore-old", "old system");
             write(year, "old year");
             write(year + ".restore-new", "new year");
         },
         "new system", "new year"},
        {"back, half undone", "pellmarsh-restore 1\nback\nSystem_Querrin.mdb\t1\n2026Y_Querrin.mdb\t0\n",
         [&] {
             write(sys, "old system"); // already put back
             write(year, "new year");  // the restore brought it
             write(year + ".restore-new", "");
         },
         "old system", "<missing>"},
        {"no journal: incoming copies are dropped", QByteArray(),
         [&] {
             write(sys, "old system");
             write(sys + ".restore-new", "new system");
         },
         "old system", "<missing>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString &f : QDir(home).entryList(QDir::Files))
            QFile::remove(home + f);
        c.lay();
        if (!c.journal.isEmpty())
            write("restore.journal", c.journal);
        RecoverInterruptedRestore(home);
        EXPECT_EQ(read(sys), c.system);
        EXPECT_EQ(read(year), c.yearly);
        EXPECT_EQ(QDir(home).entryList({"*.restore-*", "restore.journal"}, QDir::Files), QStringList());
    }
    // A journal that is not ours changes nothing and stops the start.
    write("restore.journal", "pellmarsh-restore 1\nforward\n../../etc/passwd\t1\n");
    write(sys + ".restore-new", "new system");
    EXPECT_THROW(RecoverInterruptedRestore(home), AppError);
    EXPECT_EQ(read(sys), "old system");
    QString error;
    EXPECT_FALSE(SetUpProgramFolder({"pellmarsh", "--home", dir.path()}, &error));
    EXPECT_TRUE(error.startsWith("上次数据库还原没有完成")) << error.toStdString();
}

TEST(RestoreKill, SomethingInTheWayOfTheSwapStopsTheRestoreBeforeItBegins)
{
    // A folder standing under a name the swap needs must neither be taken
    // for a file set aside nor cost the database beside it.
    UnitWorld world;
    world.home.loginAs("admin");
    world.seedSampleTree();
    const QString home = world.home.path();
    const QString zip = world.home.file("back/a.RAR");
    BackupDatabases(zip);
    world.systemDb()->Exec("delete from Unit where UnitCode like '002%'");
    world.home.databases().CloseAll();
    const QStringList names = ArchiveSet(zip).keys();
    for (const QString &blocker :
         {QString("2026J_Querrin.mdb.restore-old"), QString("2026J_Querrin.mdb.restore-new")}) {
        SCOPED_TRACE(blocker.toStdString());
        ASSERT_TRUE(QDir(home).mkdir(blocker));
        const FileSet before = FolderSet(home, names);
        EXPECT_THROW(RestoreDatabases(zip), AppError);
        EXPECT_EQ(FolderSet(home, names), before);
        EXPECT_FALSE(RestorePending());
        EXPECT_EQ(QDir(home).entryList({"*.restore-*"}, QDir::Files), QStringList());
        ASSERT_TRUE(QDir(home).rmdir(blocker));
    }
    RestoreDatabases(zip);
    ASSERT_TRUE(world.home.databases().ConnectDatabase(home + kSystemDbName, "admin", *world.systemDb()));
    EXPECT_EQ(world.unitCount(), 6);
}
