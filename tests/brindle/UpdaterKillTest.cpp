/*
 * Kills a child process at random moments while it fetches or publishes files, then checks that
 * what it leaves behind is whole. Each UpdaterKill test times one complete child run, and in every
 * round restores a known starting state, starts the child again, kills it at a moment scaled to
 * that time and inspects the result. The UpdaterKillChild tests are the bodies of those processes
 * and skip themselves elsewhere; they take their folders and login from environment variables. The
 * fetch test compares record files and UFiles, the publish test the rows in the database.
 */
#include "brindle/Updater.h"
#include "tests/brindle/VarnleyServer.h"
#include "tests/support/KillChild.h"

#include <QDirIterator>
#include <QRandomGenerator>

namespace
{
// Every file below folder with its bytes, by path relative to it.
QMap<QString, QByteArray> Snapshot(const QString &folder)
{
    // A QMap is ordered by key, so two snapshots compare equal whatever order the iterator visits
    // the files in. Empty folders leave no trace in it.
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), ReadFileBytes(path));
    }
    return files;
}

void CopyFolder(const QString &from, const QString &to)
{
    // Files that exist only in the target must go, or leftovers of an earlier round would survive
    // the restore.
    QDir(to).removeRecursively();
    const auto files = Snapshot(from);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QDir().mkpath(QFileInfo(to + u'/' + it.key()).path());
        WriteFileBytes(to + u'/' + it.key(), it.value());
    }
    // The loop creates folders only for files, so an empty source would otherwise leave no target
    // folder at all.
    QDir().mkpath(to);
}
} // namespace

TEST(UpdaterKillChild, Fetches)
{
    // In an ordinary run of the whole test program this body has no environment to work with, so
    // it steps aside.
    if (!killtest::InChild())
        GTEST_SKIP() << "started by UpdaterKill only";
    // Must come before ReadDBCntInfo, so that settings are looked up in the folder the parent
    // named.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("PM_BRINDLE_SETTINGS"));
    TDBCntInfo info;
    ReadDBCntInfo(info);
    killtest::TimeWork([&] {
        TUpdater updater(info);
        const int code = updater.DownloadFiles();
        // DownloadFiles returns either a number of files or an error code from 200 up, so anything
        // below 200 is a success.
        ASSERT_LT(code, 200);
    });
}

TEST(UpdaterKill, TheRecordsNeverDescribeTwoRuns)
{
    ClientWorld client;
    // Each tuple is name, content and version. RandomBytes gets a seed, and an unchanged file
    // keeps its seed: f2 uses 2 in both publishes, while f3 goes from 3 to 103 and from version 1
    // to 2.
    QList<std::tuple<QString, QByteArray, QString>> first, second;
    for (int i = 0; i < 8; ++i)
        first.append({QStringLiteral("f%1.bin").arg(i), RandomBytes(96 * 1024, i), QStringLiteral("1")});
    // The second publish changes half the files, drops one and adds one, so
    // its name list differs from the first.
    for (int i = 1; i < 9; ++i)
        second.append({QStringLiteral("f%1.bin").arg(i), RandomBytes(96 * 1024, i % 2 ? 100 + i : i),
                       i % 2 ? QStringLiteral("2") : QStringLiteral("1")});
    client.Publish(first);
    ASSERT_EQ(client.Download(), 8);
    const QString program = client.world.program();
    const QString before = client.world.path(QStringLiteral("before"));
    // This copy is the state after the first publish, and every round starts from it.
    CopyFolder(program, before);
    const QByteArray firstNames = client.Record(QStringLiteral("cltofl.rec"));
    const QByteArray firstVersions = client.Record(QStringLiteral("cltovl.rec"));

    client.Publish(second);
    // Five files come down: f1, f3, f5 and f7 with version 2, and f8, which is new. f2, f4 and f6
    // keep version 1 and are left alone.
    ASSERT_EQ(client.Download(), 5);
    const QMap<QString, QByteArray> clean = Snapshot(program + QStringLiteral("/UFiles"));
    const QByteArray secondNames = client.Record(QStringLiteral("cltofl.rec"));
    const QByteArray secondVersions = client.Record(QStringLiteral("cltovl.rec"));
    ASSERT_NE(firstNames, secondNames);

    // A killed child leaves what it made in its temporary folder: that folder
    // is the test's own and goes with it.
    QDir().mkpath(client.world.path(QStringLiteral("tmp")));
    killtest::Child child(
        QStringLiteral("UpdaterKillChild.Fetches"),
        {{QStringLiteral("TMPDIR"), client.world.path(QStringLiteral("tmp"))},
         {QStringLiteral("PELLMARSH_BRINDLE_FOLDER"), program},
         {QStringLiteral("PM_BRINDLE_SETTINGS"), client.world.path(QStringLiteral("settings"))}});
    // The parent has just downloaded the second publish into this folder. Without going back, the
    // child would find nothing to fetch and its measured time would be far too short.
    CopyFolder(before, program);
    ASSERT_TRUE(child.RunToEnd()) << child.Report().toStdString();
    QRandomGenerator random(20261217);
    const qint64 micros = child.Micros();
    killtest::Rounds(killtest::Runs(60, 16), [&](int run, QStringList &problems) {
        CopyFolder(before, program);
        ASSERT_TRUE(child.Start());
        // Every other kill falls into the end of the run, where the records
        // are written.
        child.KillAfter(run % 2 ? random.bounded(quint32(micros + 1))
                                : micros * 97 / 100 + random.bounded(quint32(micros * 6 / 100 + 1)));
        const QString namesPath = client.world.programFile(QStringLiteral("cltofl.rec"));
        // A kill may leave no name record, and that alone is not counted as a problem. If it
        // exists, names and versions must come from the same run.
        if (QFileInfo::exists(namesPath)) {
            const auto record = std::pair(client.Record(QStringLiteral("cltofl.rec")),
                                          client.Record(QStringLiteral("cltovl.rec")));
            if (record != std::pair(firstNames, firstVersions) &&
                record != std::pair(secondNames, secondVersions))
                problems << QStringLiteral("records disagree: ") + QString::fromUtf8(record.first) + u'/' +
                                QString::fromUtf8(record.second);
        }
        // The folder is deliberately not restored first: this run has to recover from whatever the
        // kill left and end exactly where an undisturbed one did.
        const int code = client.Download();
        if (code >= 200)
            problems << QStringLiteral("next run failed with %1").arg(code);
        if (Snapshot(program + QStringLiteral("/UFiles")) != clean)
            problems << QStringLiteral("UFiles differ from a clean run's");
        if (client.Record(QStringLiteral("cltofl.rec")) != secondNames ||
            client.Record(QStringLiteral("cltovl.rec")) != secondVersions)
            problems << QStringLiteral("records differ from a clean run's");
    });
}

namespace
{
// The files of one publish: names, their contents and the version they go
// out under.
struct PublishSet {
    QString version;
    QStringList names;
};

// What the table holds, by name: (version, unzipped content), or a problem.
QStringList TableProblems(const ServerDatabase &database, const QString &folder, const PublishSet &expected)
{
    QStringList problems;
    const auto rows = StoredRows(database);
    // Leaving here on a wrong count keeps the index into expected.names valid in the loop below.
    if (rows.size() != expected.names.size())
        return {QStringLiteral("%1 rows instead of %2").arg(rows.size()).arg(expected.names.size())};
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].name != expected.names[i] || rows[i].version != expected.version) {
            problems << QStringLiteral("row %1 is not %2 %3").arg(i).arg(expected.names[i], expected.version);
            continue;
        }
        QTemporaryDir scratch;
        WriteFileBytes(scratch.filePath(QStringLiteral("x.zip")), rows[i].zip);
        // The archive must hold exactly one entry, and that entry must match the source file byte
        // for byte.
        if (UnzipToDir(scratch.filePath(QStringLiteral("x.zip")), scratch.path()) != 1 ||
            ReadFileBytes(scratch.filePath(expected.names[i])) !=
                ReadFileBytes(folder + u'/' + expected.names[i]))
            problems << QStringLiteral("row %1 does not unzip to its file").arg(i);
    }
    return problems;
}

void Publish(const TDBCntInfo &login, const QString &folder, const PublishSet &set)
{
    // The assertion at the end leaves just this helper, so a caller carries on after a failed
    // publish.
    TUpdater updater(login);
    for (const QString &name : set.names)
        updater.AddFile(folder + u'/' + name, set.version);
    ASSERT_EQ(updater.UploadFiles(), 0);
}

// With two names against six, no table content can pass as both sets.
const PublishSet kOld{QStringLiteral("old"), {QStringLiteral("o1.bin"), QStringLiteral("o2.bin")}};
const PublishSet kNew{QStringLiteral("new"),
                      {QStringLiteral("n1.bin"), QStringLiteral("n2.bin"), QStringLiteral("n3.bin"),
                       QStringLiteral("n4.bin"), QStringLiteral("n5.bin"), QStringLiteral("n6.bin")}};
} // namespace

TEST(UpdaterKillChild, Publishes)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by UpdaterKill only";
    const TDBCntInfo login{QString(), qEnvironmentVariable("PM_BRINDLE_SOURCE"),
                           qEnvironmentVariable("PM_BRINDLE_USER"),
                           qEnvironmentVariable("PM_BRINDLE_PASSWORD"), brindle::kOracle};
    const QString folder = qEnvironmentVariable("PM_BRINDLE_FILES");
    killtest::TimeWork([&] { Publish(login, folder, kNew); });
}

TEST(UpdaterKill, AKilledPublishLeavesThePreviousOneWhole)
{
    BrindleWorld world;
    ServerDatabase database;
    const QString folder = world.path(QStringLiteral("files"));
    QDir().mkpath(folder);
    // The seed goes up with each file, so all eight contents differ and a swapped file would be
    // noticed.
    quint32 seed = 40;
    for (const PublishSet *set : {&kOld, &kNew})
        for (const QString &name : set->names)
            WriteFileBytes(folder + u'/' + name, RandomBytes(600 * 1024, seed++));
    const TDBCntInfo login = database.Publisher();
    QDir().mkpath(world.path(QStringLiteral("tmp")));
    killtest::Child child(QStringLiteral("UpdaterKillChild.Publishes"),
                          {{QStringLiteral("TMPDIR"), world.path(QStringLiteral("tmp"))},
                           {QStringLiteral("PELLMARSH_BRINDLE_FOLDER"), world.program()},
                           {QStringLiteral("PM_BRINDLE_SOURCE"), login.DBName},
                           {QStringLiteral("PM_BRINDLE_USER"), login.UserName},
                           {QStringLiteral("PM_BRINDLE_PASSWORD"), login.Password},
                           {QStringLiteral("PM_BRINDLE_FILES"), folder}});
    ASSERT_TRUE(child.RunToEnd()) << child.Report().toStdString();
    // Confirms that the timed run really published, since the kill times are derived from it.
    ASSERT_EQ(TableProblems(database, folder, kNew), QStringList());
    const qint64 micros = child.Micros();
    QRandomGenerator random(20261217);
    int keptOld = 0;
    const int runs = killtest::Runs(30, 10);
    killtest::Rounds(runs, [&](int, QStringList &problems) {
        // The killed run's session may still hold the table for a moment: the
        // next publish waits for the server to end it.
        Publish(login, folder, kOld);
        ASSERT_TRUE(child.Start());
        child.KillAfter(random.bounded(quint32(micros + 1)));
        const QStringList asOld = TableProblems(database, folder, kOld);
        const QStringList asNew = TableProblems(database, folder, kNew);
        if (!asOld.isEmpty() && !asNew.isEmpty())
            problems << QStringLiteral("neither publish whole: ") + asOld.join(u';') + u'|' +
                            asNew.join(u';');
        // Adds 1 when the old set survived the kill, otherwise 0.
        keptOld += asOld.isEmpty();
    });
    // Kills that all came after the commit would prove nothing.
    EXPECT_GE(keptOld, runs / 3) << keptOld << " of " << runs << " kills landed before the commit";
}
