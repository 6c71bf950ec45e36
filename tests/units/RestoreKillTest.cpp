#include "tests/units/UnitFixture.h"

#include "core/AppSvr.h"
#include "core/Backup.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/HomeFolder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>

// A restore is killed at random points in a child process; the next start
// must find the program folder holding exactly one whole set of databases,
// either the one before the restore or the one backed up, and nothing else
// the restore put there.

namespace
{

const char *kHomeVariable = "PM_RESTORE_HOME";

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 12; // each child starts several times slower
#else
    return 60;
#endif
}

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

QString IntegrityOf(const QString &file)
{
    sqlite3 *db = nullptr;
    QString result = QStringLiteral("cannot open");
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "pragma integrity_check", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

} // namespace

// The child: restores the two archives in turn until it is killed.
TEST(RestoreKillChild, Worker)
{
    const QString home = qEnvironmentVariable(kHomeVariable);
    if (home.isEmpty())
        GTEST_SKIP() << "run by RestoreKill only";
    SetHomeFolder(home);
    const QStringList archives = qEnvironmentVariable("PM_RESTORE_ARCHIVES").split(QLatin1Char('|'));
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = qEnvironmentVariableIntValue("PM_RESTORE_FIRST");; ++i)
        RestoreDatabases(archives.at(i % 2));
}

TEST(RestoreKill, RestoreKilledAnywhereLeavesOneWholeSet)
{
    UnitWorld world;
    world.home.loginAs("admin");
    world.seedSampleTree();
    world.addReport(kBudgetConn, "YsList2026", 1, {{"je", 4}});
    world.addReport(kFinalConn, "JsList2026", 1, {{"je", 4}});
    // Files of some size, so a copy takes a while.
    AppSvr.ADOConn_Yu.Execute("begin");
    for (int i = 0; i < 2000; ++i)
        AppSvr.ADOConn_Yu.Execute("insert into YsList2026(UnitCode, je) values('001001001', ?)", {i});
    AppSvr.ADOConn_Yu.Execute("commit");
    const QString home = world.home.path();
    const QString zipA = world.home.file("back/a.RAR"), zipB = world.home.file("back/b.RAR");
    BackupDatabases(zipA);
    // Every file differs between the two sets, so a mix cannot pass for either.
    AppSvr.ADOConn.Execute("delete from Unit where UnitCode like '002%'");
    world.addRow(kBudgetConn, "YsList2026", "001002", {{"je", 9}});
    world.addRow(kFinalConn, "JsList2026", "001002", {{"je", 9}});
    ASSERT_TRUE(AppSvr.ADOConn_tmp.Open(home + kTemplateDbName));
    AppSvr.ADOConn_tmp.Execute("create table KillMark(x integer)");
    AppSvr.ADOConn_tmp.Close();
    BackupDatabases(zipB);
    const FileSet setA = ArchiveSet(zipA), setB = ArchiveSet(zipB);
    const QStringList names = setA.keys();
    ASSERT_EQ(names.size(), 4);
    ASSERT_EQ(setB.keys(), names);
    for (const QString &name : names)
        ASSERT_NE(setA[name], setB[name]) << name.toStdString();
    AppSvr.CloseAll();
    RestoreDatabases(zipA);
    ASSERT_EQ(FolderSet(home, names), setA);

    QTemporaryDir scratch; // the child's temporary files
    std::mt19937 random(20261217);
    // Over a few restores: most of each is reading and checking the archive.
    std::uniform_int_distribution<int> delay(0, 120000);
    int interrupted = 0;
    const int runs = killRuns();
    for (int round = 0; round < runs; ++round) {
        SCOPED_TRACE(round);
        const FileSet before = FolderSet(home, names);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kHomeVariable, home);
        env.insert("PM_RESTORE_ARCHIVES", zipA + "|" + zipB);
        // The restore first brings the other set.
        env.insert("PM_RESTORE_FIRST", before == setA ? "1" : "0");
        env.insert("TMPDIR", scratch.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=RestoreKillChild.Worker"});
        ASSERT_TRUE(child.waitForStarted());
        while (!child.readAllStandardOutput().contains("ready"))
            ASSERT_TRUE(child.waitForReadyRead(20000)) << child.readAllStandardError().toStdString();
        QThread::usleep(delay(random));
        child.kill();
        child.waitForFinished();
        if (QFile::exists(home + "restore.journal"))
            ++interrupted;

        // The next start of the program.
        QString error;
        ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", home}, &error)) << error.toStdString();
        const FileSet after = FolderSet(home, names);
        EXPECT_TRUE(after == setA || after == setB) << "a mix of the two sets";
        for (const QString &name : names)
            EXPECT_EQ(IntegrityOf(home + name), "ok") << name.toStdString();
        const QStringList leftovers =
            QDir(home).entryList({"*.restore-*", "restore.journal", "*-journal"}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(", ").toStdString();
        if (HasFailure())
            break;
    }
    // Not a check of the work, a check that the kills landed inside the swap.
    std::printf("kills inside the swap: %d of %d\n", interrupted, runs);

    // The program opens the settled folder and finds the set's rows.
    ASSERT_TRUE(AppSvr.ConnectDatabase(home + kSystemDbName, "admin", AppSvr.ADOConn));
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
