/*
 * Tests publishing files to a PostgreSQL table and fetching them back through an application
 * server, along with the result codes, record files and progress window that go with it.
 * Publishing tests build a TUpdater on a database login, add files, upload, and read the table
 * directly to compare names, versions and zip bytes. Fetching tests publish through ClientWorld,
 * download, and look at the unpacked files and the two record files. In both directions a code
 * from 200 up means failure, and most failure cases also check that the earlier state is still
 * there.
 */
#include "brindle/Updater.h"
#include "brindle/UntProgress.h"
#include "platform/Archive.h"
#include "tests/brindle/VarnleyServer.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QThread>

#include <libpq-fe.h>
#include <zip.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <thread>

namespace
{
// The one entry of a stored zip, read back by the archive layer.
QByteArray OnlyEntry(const QByteArray &zip, const QString &name)
{
    // The folder is declared before the reader, so it is removed after the reader is gone. The
    // marker returned on failure matches none of the contents the tests expect, so a broken zip
    // shows up as a plain mismatch.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("x.zip"));
    WriteFileBytes(path, zip);
    ArchiveReader reader;
    QByteArray data;
    if (!reader.Open(path) || reader.EntryNames() != QStringList{name} || !reader.Read(name, data))
        return "<unreadable>";
    return data;
}

// A file whose zip is exactly zipSize bytes: incompressible content, its
// length corrected until the archive comes out right.
QByteArray ContentZippingTo(qint64 zipSize, const QString &folder)
{
    const QString source = folder + QStringLiteral("/probe.bin");
    const QString zip = folder + QStringLiteral("/probe.zip");
    // Random bytes do not compress, so the zip is the content plus a small overhead; 200 is a
    // first guess at that overhead.
    qsizetype size = zipSize - 200;
    for (int round = 0; round < 20; ++round) {
        const QByteArray content = RandomBytes(size, 7);
        WriteFileBytes(source, content);
        if (!ZipOneFile(source, zip))
            return {};
        const qint64 got = QFileInfo(zip).size();
        if (got == zipSize)
            return content;
        // Corrects by the whole error: if 524288 is wanted and 524250 came out, the content grows
        // by 38 bytes. Content and zip of the matching round stay in the folder, and callers use
        // both. After 20 misses the result is empty.
        size += zipSize - got;
    }
    return {};
}

// What the updater tells its window, in order.
struct RecordingProgress : UpdaterProgress {
    void ShowWindow() override { calls << QStringLiteral("show"); }
    void HideWindow() override { calls << QStringLiteral("hide"); }
    void ShowFailure(const QString &reason) override
    {
        // The reason is kept apart from the call list, so tests can compare the last call with a
        // fixed word whatever the server said.
        calls << QStringLiteral("failure");
        failureReason = reason;
    }
    void SetMsgText(const QString &text) override { calls << text; }
    QStringList calls;
    QString failureReason;
};
} // namespace

TEST(UpdaterPublish, StoresEachFileZippedUnderItsVersion)
{
    BrindleWorld world;
    ServerDatabase database;
    WriteFileBytes(world.path(QStringLiteral("a.txt")), "alpha");
    WriteFileBytes(world.path(QStringLiteral("更新.dat")), QByteArray(5000, 'z'));
    {
        TUpdater updater(database.Publisher());
        EXPECT_FALSE(updater.ConnectionTestFailed());
        updater.AddFile(world.path(QStringLiteral("a.txt")), QStringLiteral("1.0"));
        // A name outside ASCII and a version with a space must both come back unchanged.
        updater.AddFile(world.path(QStringLiteral("更新.dat")), QStringLiteral("2.0 beta"));
        EXPECT_EQ(updater.UploadFiles(), 0);
    }
    const auto rows = StoredRows(database);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("a.txt"));
    EXPECT_EQ(rows[0].version, QStringLiteral("1.0"));
    EXPECT_EQ(rows[0].chunks, 1);
    EXPECT_EQ(OnlyEntry(rows[0].zip, QStringLiteral("a.txt")), "alpha");
    EXPECT_EQ(rows[1].name, QStringLiteral("更新.dat"));
    EXPECT_EQ(rows[1].version, QStringLiteral("2.0 beta"));
    EXPECT_EQ(OnlyEntry(rows[1].zip, QStringLiteral("更新.dat")), QByteArray(5000, 'z'));
    // No zip may be left in Temp after the upload. A Temp folder that does not exist passes as
    // well.
    EXPECT_TRUE(QDir(world.programFile(QStringLiteral("Temp"))).isEmpty());
    // The folder part is cut at backslashes too, even where the platform does not treat them as
    // separators.
    EXPECT_EQ(TUpdater::GetZipName(QStringLiteral("C:\\app\\x.exe")), QStringLiteral("x.exe.zip"));

    TUpdater empty(database.Publisher());
    // Publishing an empty list is a success and clears the table, so the two rows from above are
    // gone.
    EXPECT_EQ(empty.UploadFiles(), 0);
    EXPECT_TRUE(StoredRows(database).isEmpty());
}

TEST(UpdaterPublish, CutsZipsOfHalfAMegabyteIntoFiveChunks)
{
    BrindleWorld world;
    ServerDatabase database;
    const struct {
        qint64 zipSize;
        int chunks;
        QList<int> sizes;
    } cases[] = {
        {524288, 5, {104857, 104857, 104857, 104857, 104860}},
        {524287, 1, {524287}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.zipSize);
        const QByteArray content = ContentZippingTo(c.zipSize, world.path({}));
        ASSERT_FALSE(content.isEmpty());
        TUpdater updater(database.Publisher());
        updater.AddFile(world.path(QStringLiteral("probe.bin")), QStringLiteral("1"));
        ASSERT_EQ(updater.UploadFiles(), 0);
        const auto rows = StoredRows(database);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].chunks, c.chunks);
        EXPECT_EQ(rows[0].sizes, c.sizes);
        // The stored chunks joined together must equal the zip that the helper left for the same
        // source file.
        EXPECT_EQ(rows[0].zip, ReadFileBytes(world.path(QStringLiteral("probe.zip"))));
        EXPECT_EQ(OnlyEntry(rows[0].zip, QStringLiteral("probe.bin")), content);
    }
}

TEST(UpdaterPublish, AFailureKeepsTheLastCompletePublish)
{
    BrindleWorld world;
    ServerDatabase database;
    for (const char *name : {"a.txt", "b.txt", "bad.txt"})
        WriteFileBytes(world.path(QString::fromLatin1(name)), name);
    {
        TUpdater updater(database.Publisher());
        updater.AddFile(world.path(QStringLiteral("a.txt")), QStringLiteral("1"));
        updater.AddFile(world.path(QStringLiteral("b.txt")), QStringLiteral("1"));
        ASSERT_EQ(updater.UploadFiles(), 0);
    }
    // The state every failing case below has to leave untouched.
    const auto published = StoredRows(database);
    ASSERT_EQ(published.size(), 2);
    // A second publisher holding the table: the next one waits its bound
    // (set short for the role here) and gives up in the clearing step.
    PGconn *holder = database.cluster.Connect(database.name);
    // This lock mode lets the test go on reading the table but blocks writers. It lasts until the
    // ROLLBACK at the end of the case.
    const auto holdTable = [holder] {
        PQclear(PQexec(holder, "BEGIN"));
        PQclear(PQexec(holder, "LOCK TABLE Updater IN EXCLUSIVE MODE"));
    };
    // Each case breaks one step: 201 is a file that cannot be zipped, 202 a failure while clearing
    // the old rows, 203 a failure while inserting. An empty reason skips the check of the window
    // text.
    const struct {
        QString setup;
        std::function<void()> during;
        TDBCntInfo login;
        QString file;
        int code;
        QString reason;
    } cases[] = {
        {{}, {}, database.Publisher(), QStringLiteral("missing.txt"), 201, {}},
        {QStringLiteral(
             "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
             "IF NEW.FileName = 'bad.txt' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$; "
             "CREATE TRIGGER refuse BEFORE INSERT ON Updater FOR EACH ROW EXECUTE FUNCTION refuse()"),
         {},
         database.Publisher(),
         QStringLiteral("bad.txt"),
         203,
         QStringLiteral("refused")},
        {QStringLiteral("CREATE FUNCTION keep() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                        "RAISE EXCEPTION 'kept'; END $$; "
                        "CREATE TRIGGER keep BEFORE DELETE ON Updater FOR EACH ROW EXECUTE FUNCTION keep()"),
         {},
         database.Publisher(),
         QStringLiteral("a.txt"),
         202,
         QStringLiteral("kept")},
        {{}, {}, database.Reader(), QStringLiteral("a.txt"), 202, QStringLiteral("permission denied")},
        {QStringLiteral("ALTER ROLE brindle_publisher IN DATABASE budget SET lock_timeout = '300ms'"),
         holdTable, database.Publisher(), QStringLiteral("a.txt"), 202, QStringLiteral("lock timeout")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        // The order matters: a lock_timeout set on a role applies to sessions opened afterwards,
        // so the setup has to run before the updater connects.
        if (!c.setup.isEmpty())
            database.Exec(c.setup);
        if (c.during)
            c.during();
        RecordingProgress window;
        TUpdater updater(c.login, &window);
        // The login itself works in all of these cases, so the codes below come from the publish
        // and not from the connection.
        ASSERT_FALSE(updater.ConnectionTestFailed());
        // A valid file goes first. In the 203 case it gets past the trigger before bad.txt is
        // refused, so finding version 1 afterwards shows that the whole upload was undone.
        updater.AddFile(world.path(QStringLiteral("b.txt")), QStringLiteral("2"));
        updater.AddFile(world.path(c.file), QStringLiteral("2"));
        EXPECT_EQ(updater.UploadFiles(), c.code);
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(window.calls.last(), QStringLiteral("failure"));
            EXPECT_TRUE(window.failureReason.contains(c.reason)) << window.failureReason.toStdString();
        }
        const auto rows = StoredRows(database);
        ASSERT_EQ(rows.size(), published.size());
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, published[i].name);
            EXPECT_EQ(rows[i].version, QStringLiteral("1"));
            EXPECT_EQ(rows[i].zip, published[i].zip);
        }
        // Has to precede the DROP TRIGGER, which needs a lock that the holder's would block. In
        // cases that opened no transaction the server just answers with a warning.
        PQclear(PQexec(holder, "ROLLBACK"));
        database.Exec(QStringLiteral(
            "DROP TRIGGER IF EXISTS refuse ON Updater; DROP TRIGGER IF EXISTS keep ON Updater"));
    }
    PQfinish(holder);

    // A wrong password, an unknown role and a missing database. The server words the first two
    // alike, so they share the expected text.
    const struct {
        TDBCntInfo login;
        QString why;
    } refused[] = {
        {database.Login(database.publisher, QStringLiteral("wrong")),
         QStringLiteral("password authentication failed")},
        {database.Login(QStringLiteral("nobody here"), QStringLiteral("x")),
         QStringLiteral("password authentication failed")},
        {{QString(), QStringLiteral("127.0.0.1:%1/elsewhere").arg(database.cluster.Port()),
          database.publisher, database.publisherPassword, 1},
         QStringLiteral("elsewhere")},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.why.toStdString());
        QString reason;
        EXPECT_FALSE(TestDBCntInfo(c.login, &reason));
        EXPECT_TRUE(reason.contains(c.why)) << reason.toStdString();
        RecordingProgress window;
        TUpdater unconnected(c.login, &window);
        EXPECT_TRUE(unconnected.ConnectionTestFailed());
        // Without a connection the upload stops with 200 before touching anything, and the window
        // ends on the failure.
        EXPECT_EQ(unconnected.UploadFiles(), 200);
        EXPECT_EQ(window.calls.last(), QStringLiteral("failure"));
    }
    EXPECT_EQ(StoredRows(database).size(), 2);
}

TEST(UpdaterFetch, DownloadsWhatChangedAndRecordsTheRun)
{
    ClientWorld client;
    client.Publish({{QStringLiteral("a.txt"), "a1", QStringLiteral("v1")},
                    {QStringLiteral("b.txt"), "b1", QStringLiteral("v1")}});
    EXPECT_EQ(client.Download(), 2);
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("a.txt"))), "a1");
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("b.txt"))), "b1");
    // Both records hold one entry per line, ended by CR LF. Line n of the version record belongs
    // to line n of the name record.
    EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
    EXPECT_EQ(client.Record(QStringLiteral("cltovl.rec")), "v1\r\nv1\r\n");
    // Nothing changed on the server since, so the records alone are enough to skip both files.
    EXPECT_EQ(client.Download(), 0);

    // The old records against a.txt published again as "v2"; only a.txt
    // should come down, whatever the letter case of the recorded name.
    const struct {
        QByteArray names;
        QByteArray versions;
        int expected;
    } cases[] = {
        {"a.txt\r\nb.txt\r\n", "v2\r\nv1\r\n", 0}, {"A.TXT\r\nb.txt\r\n", "v2\r\nv1\r\n", 0},
        {"a.txt\r\nb.txt\r\n", "V2\r\nv1\r\n", 1}, {"a.txt\r\nb.txt\r\n", "v2 \r\nv1\r\n", 1},
        {"a.txt\r\nb.txt\r\n", "v1\r\nv1\r\n", 1}, {"b.txt\r\n", "v1\r\n", 1},
    };
    client.Publish({{QStringLiteral("a.txt"), "a2", QStringLiteral("v2")},
                    {QStringLiteral("b.txt"), "b1", QStringLiteral("v1")}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names.toStdString() + "/" + c.versions.toStdString());
        WriteFileBytes(client.world.programFile(QStringLiteral("cltofl.rec")), c.names);
        WriteFileBytes(client.world.programFile(QStringLiteral("cltovl.rec")), c.versions);
        // The marker tells whether the file was really replaced: it survives when 0 is expected
        // and becomes a2 otherwise.
        WriteFileBytes(client.Ufile(QStringLiteral("a.txt")), "stale");
        EXPECT_EQ(client.Download(), c.expected);
        EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("a.txt"))), c.expected ? "a2" : "stale");
        // The records are rewritten from the server's list even when no file came down, so a
        // recorded A.TXT turns back into a.txt.
        EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
        EXPECT_EQ(client.Record(QStringLiteral("cltovl.rec")), "v2\r\nv1\r\n");
    }

    // Versions without their names are worthless: although cltovl.rec is still there, both files
    // are fetched again.
    QFile::remove(client.world.programFile(QStringLiteral("cltofl.rec")));
    EXPECT_EQ(client.Download(), 2);
    EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
    EXPECT_TRUE(QDir(client.world.programFile(QStringLiteral("Temp"))).isEmpty());
}

TEST(UpdaterFetch, TheApplicationServerStartsOnlyWithItsLogin)
{
    ServerDatabase database;
    const TDBCntInfo reader = database.Reader();
    // A wrong password, no password at all, and a source that is not of the host and database
    // form.
    const struct {
        QString source;
        QByteArray password;
        QString why;
    } cases[] = {
        {reader.DBName, "wrong\n", QStringLiteral("password authentication failed")},
        {reader.DBName, {}, QStringLiteral("password")},
        {QStringLiteral("no-database"), reader.Password.toUtf8() + '\n',
         QStringLiteral("host[:port]/database")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why.toStdString());
        QProcess server;
        // Joins error output to normal output, so the reason is found whichever of the two it was
        // written to.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(PM_SOURCE_DIR "/tools/varnley_server.py"), c.source,
                      QStringLiteral("--user"), reader.UserName});
        ASSERT_TRUE(server.waitForStarted(10000));
        server.write(c.password);
        // The password travels over standard input. Closing it gives the server an end of input,
        // which matters for the case that sends nothing.
        server.closeWriteChannel();
        ASSERT_TRUE(server.waitForFinished(30000));
        EXPECT_NE(server.exitCode(), 0);
        const QString output = QString::fromUtf8(server.readAll());
        EXPECT_TRUE(output.contains(c.why)) << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("PORT")));
    }
}

TEST(UpdaterFetch, NoRowsOrNoServerLeaveTheRecords)
{
    ClientWorld client;
    WriteFileBytes(client.world.programFile(QStringLiteral("cltofl.rec")), "old.txt\r\n");
    WriteFileBytes(client.world.programFile(QStringLiteral("cltovl.rec")), "9\r\n");
    // Starts as true, so the check below proves that the download sets it.
    bool down = true;
    // Nothing has been published yet: an empty table is a success with 0 files and must not wipe
    // the records.
    EXPECT_EQ(client.Download(&down), 0);
    EXPECT_FALSE(down);

    client.Publish({{QStringLiteral("a.txt"), "a1", QStringLiteral("v1")}});
    // A server that does not answer gives 200 and sets the flag.
    client.server.Stop();
    EXPECT_EQ(client.Download(&down), 200);
    EXPECT_TRUE(down);

    // A setting that is not a number gives 200 as well, but the flag stays false, so callers can
    // tell it from a server that is down.
    client.world.setAppSvrKey(QString(), QString(), QStringLiteral("eighty"));
    EXPECT_EQ(client.Download(&down), 200);
    EXPECT_FALSE(down);
    // Checked once after all three attempts, so none of them may have rewritten the records or
    // unpacked a file.
    EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "old.txt\r\n");
    EXPECT_EQ(client.Record(QStringLiteral("cltovl.rec")), "9\r\n");
    EXPECT_FALSE(QFileInfo::exists(client.Ufile(QStringLiteral("a.txt"))));
}

TEST(UpdaterFetch, RefusesNamesAndEntriesThatLeaveTheFolder)
{
    ClientWorld client;
    QTemporaryDir scratch;
    // A zip whose entry climbs out of the folder it is unzipped into.
    const QString climbing = scratch.filePath(QStringLiteral("climb.zip"));
    {
        int error = 0;
        zip_t *archive = zip_open(QFile::encodeName(climbing).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // The zip library reads the buffer at zip_close and is told by the 0 not to free it, so it
        // has to outlive that call. The length of 4 leaves out the terminating zero.
        static const char body[] = "evil";
        zip_source_t *source = zip_source_buffer(archive, body, 4, 0);
        ASSERT_GE(zip_file_add(archive, "../evil.txt", source, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(archive), 0);
    }
    const QString good = scratch.filePath(QStringLiteral("good.txt"));
    WriteFileBytes(good, "fine");
    ASSERT_TRUE(ZipOneFile(good, scratch.filePath(QStringLiteral("good.zip"))));
    // The first three pair a bad name with a good zip, the last a good name with a bad zip, so
    // each code has one possible cause: 205 for the name, 204 for the entry. Any separator is
    // refused, including a backslash and a plain subfolder.
    const struct {
        QString name;
        QString zip;
        int code;
    } cases[] = {
        {QStringLiteral("../evil.txt"), scratch.filePath(QStringLiteral("good.zip")), 205},
        {QStringLiteral("sub/evil.txt"), scratch.filePath(QStringLiteral("good.zip")), 205},
        {QStringLiteral("..\\evil.txt"), scratch.filePath(QStringLiteral("good.zip")), 205},
        {QStringLiteral("climb.txt"), climbing, 204},
    };
    WriteFileBytes(client.world.programFile(QStringLiteral("cltofl.rec")), "old.txt\r\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        client.database.Exec(QStringLiteral("DELETE FROM Updater"));
        // The row is written with plain SQL, because going through AddFile would not put such
        // names and zips into the table.
        client.database.Exec(
            QStringLiteral("INSERT INTO Updater (FileOrder, FileName, FileVer, FilePos, FileData1) "
                           "VALUES (1, '%1', '1', 1, decode('%2', 'hex'))")
                .arg(c.name, QString::fromLatin1(ReadFileBytes(c.zip).toHex())));
        EXPECT_EQ(client.Download(), c.code);
        EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "old.txt\r\n");
        // Looks in the program folder and in the world's own folder, where a climbing path could
        // have ended up, and then makes sure that the good zip was not unpacked under its entry
        // name either.
        EXPECT_FALSE(QFileInfo::exists(client.world.programFile(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFileInfo::exists(client.world.path(QStringLiteral("evil.txt"))));
        EXPECT_FALSE(QFileInfo::exists(client.Ufile(QStringLiteral("good.txt"))));
    }
}

TEST(UpdaterProgressWindow, ShowsOnlyWhileThereIsWorkAndSaysWhenItFails)
{
    ClientWorld client;
    client.Publish({{QStringLiteral("a.txt"), "a1", QStringLiteral("v1")}});
    TDBCntInfo info;
    ReadDBCntInfo(info);
    // Every call uses a new window and a new updater, so the lists do not mix. The updater is a
    // temporary and is gone before the calls are returned.
    const auto fetch = [&info] {
        RecordingProgress window;
        TUpdater(info, &window).DownloadFiles();
        return window.calls;
    };
    const QStringList first = fetch();
    EXPECT_EQ(first.count(QStringLiteral("show")), 1);
    EXPECT_EQ(first.last(), QStringLiteral("hide"));
    // The text just before the window closes is the one announcing that the update is complete.
    EXPECT_EQ(first.at(first.size() - 2), QStringLiteral("完成更新文件设置操作"));
    EXPECT_FALSE(fetch().contains(QStringLiteral("show"))) << "nothing changed, nothing to watch";
    client.server.Stop();
    // No hide follows a failure, so the window stays open with its reason.
    EXPECT_EQ(fetch().last(), QStringLiteral("failure"));

    RecordingProgress window;
    TUpdater publisher(client.database.Publisher(), &window);
    publisher.AddFile(client.world.path(QStringLiteral("missing")), QStringLiteral("1"));
    EXPECT_EQ(publisher.UploadFiles(), 201);
    EXPECT_EQ(window.calls.first(), QStringLiteral("show"));
    EXPECT_EQ(window.calls.last(), QStringLiteral("hide"))
        << "a zip failure closes the window without a text";

    TProgressForm form;
    // Gives the bar and the labels something to lose, so that the empty and zero values below show
    // that ShowFailure reset them.
    form.SetAllMax(3);
    form.StepAll();
    form.SetMsgText(QStringLiteral("x"));
    form.SetFileStepText(QStringLiteral("y"));
    form.ShowFailure(QStringLiteral("the server's reason"));
    EXPECT_EQ(form.lblMsg->text(), QStringLiteral("设置更新文件错误"));
    EXPECT_EQ(form.lblFileStep->text(), QStringLiteral("the server's reason"));
    EXPECT_TRUE(form.lblAllStep->text().isEmpty());
    EXPECT_EQ(form.pbAllStep->maximum(), 0);
    EXPECT_EQ(form.pbAllStep->value(), 0);
    EXPECT_EQ(form.objectName(), QStringLiteral("UpdateProgress"));
    EXPECT_EQ(form.size(), QSize(400, 145));
}

TEST(UpdaterPublish, TwoPublishersAtOnceTakeTurns)
{
    BrindleWorld world;
    ServerDatabase database;
    // The sets differ in length and first letter, so the surviving one can be recognised from its
    // first row.
    const QList<QStringList> sets = {
        {QStringLiteral("a1.bin"), QStringLiteral("a2.bin"), QStringLiteral("a3.bin")},
        {QStringLiteral("b1.bin"), QStringLiteral("b2.bin")}};
    for (const QStringList &set : sets)
        for (const QString &name : set)
            WriteFileBytes(world.path(name), RandomBytes(700 * 1024, quint32(qHash(name))));
    // Both publishers start while the table is held, so both are seen
    // waiting before either may go on.
    PGconn *holder = database.cluster.Connect(database.name);
    PQclear(PQexec(holder, "BEGIN"));
    PQclear(PQexec(holder, "LOCK TABLE Updater IN EXCLUSIVE MODE"));
    // Starts at -1 so that a thread that never stored its result is not taken for a success. Each
    // thread writes its own slot, and the slots are read after the join.
    int codes[2] = {-1, -1};
    std::vector<std::thread> publishers;
    for (int p = 0; p < 2; ++p)
        publishers.emplace_back([&, p] {
            // Each thread has its own updater and so its own connection. The loop counter is
            // captured by value, since it has moved on by the time the thread reads it.
            TUpdater updater(database.Publisher());
            for (const QString &name : sets[p])
                updater.AddFile(world.path(name), QStringLiteral("v%1").arg(p));
            codes[p] = updater.UploadFiles();
        });
    // Counts the updater's sessions that wait for a lock. The cast to text makes the result
    // comparable with "2".
    const QString waiting =
        QStringLiteral("SELECT count(*)::text FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                       "AND application_name = 'brindle'");
    // Polls every 50 ms for up to 30 seconds. The value(0) calls give an empty result instead of
    // failing if no row comes back.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && database.Rows(waiting).value(0).value(0) != "2")
        QThread::msleep(50);
    // Must not be an ASSERT: returning here would destroy threads that are still joinable, which
    // ends the whole program.
    EXPECT_EQ(database.Rows(waiting).value(0).value(0), "2");
    // Has to come before the joins, since both publishers are waiting for this lock.
    PQclear(PQexec(holder, "ROLLBACK"));
    for (std::thread &publisher : publishers)
        publisher.join();
    PQfinish(holder);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);

    // The table holds the publish that committed last, whole.
    const auto rows = StoredRows(database);
    ASSERT_FALSE(rows.isEmpty());
    // Either order of commits is fine, so the first row decides which set the rest is held
    // against. A mixture of both would fail on the count or on a name.
    const int last = rows[0].name.startsWith(u'a') ? 0 : 1;
    ASSERT_EQ(rows.size(), sets[last].size());
    for (int i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, sets[last][i]);
        EXPECT_EQ(rows[i].version, QStringLiteral("v%1").arg(last));
        EXPECT_EQ(rows[i].chunks, 5);
        EXPECT_EQ(OnlyEntry(rows[i].zip, sets[last][i]), ReadFileBytes(world.path(sets[last][i])));
    }
}
