#include "brindle/Updater.h"
#include "brindle/UntProgress.h"
#include "platform/Archive.h"
#include "tests/brindle/VarnleyServer.h"

#include <QLabel>
#include <QProgressBar>
#include <QRandomGenerator>

#include <zip.h>

namespace
{
struct StoredRow {
    QString name;
    QString version;
    int chunks = 0;
    QList<int> sizes;
    QByteArray zip;
};

QList<StoredRow> StoredRows(const QString &database)
{
    QList<StoredRow> rows;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(database).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT FileName, FileVer, FilePos, FileData1, FileData2, FileData3, FileData4, FileData5 "
        "FROM Updater ORDER BY rowid",
        -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        StoredRow row;
        row.name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        row.version = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
        row.chunks = sqlite3_column_int(statement, 2);
        for (int c = 3; c < 8; ++c) {
            if (sqlite3_column_type(statement, c) == SQLITE_NULL)
                continue;
            const int size = sqlite3_column_bytes(statement, c);
            row.sizes << size;
            row.zip += QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, c)), size);
        }
        rows << row;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The one entry of a stored zip, read back by the archive layer.
QByteArray OnlyEntry(const QByteArray &zip, const QString &name)
{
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
    qsizetype size = zipSize - 200;
    for (int round = 0; round < 20; ++round) {
        const QByteArray content = RandomBytes(size, 7);
        WriteFileBytes(source, content);
        if (!ZipOneFile(source, zip))
            return {};
        const qint64 got = QFileInfo(zip).size();
        if (got == zipSize)
            return content;
        size += zipSize - got;
    }
    return {};
}

// What the updater tells its window, in order.
struct RecordingProgress : UpdaterProgress {
    void ShowWindow() override { calls << QStringLiteral("show"); }
    void HideWindow() override { calls << QStringLiteral("hide"); }
    void ShowFailure() override { calls << QStringLiteral("failure"); }
    void SetMsgText(const QString &text) override { calls << text; }
    QStringList calls;
};

TUpdater ServerUpdater()
{
    TDBCntInfo info;
    ReadDBCntInfo(info);
    return TUpdater(info);
}
} // namespace

TEST(UpdaterPublish, StoresEachFileZippedUnderItsVersion)
{
    BrindleWorld world;
    const QString database = world.makeServerDatabase();
    WriteFileBytes(world.path(QStringLiteral("a.txt")), "alpha");
    WriteFileBytes(world.path(QStringLiteral("更新.dat")), QByteArray(5000, 'z'));
    {
        TDBCntInfo info;
        ASSERT_TRUE(ReadDBCntInfo(info));
        TUpdater updater(info);
        EXPECT_FALSE(updater.ConnectionTestFailed());
        updater.AddFile(world.path(QStringLiteral("a.txt")), QStringLiteral("1.0"));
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
    EXPECT_TRUE(QDir(world.programFile(QStringLiteral("Temp"))).isEmpty());
    EXPECT_EQ(TUpdater::GetZipName(QStringLiteral("C:\\app\\x.exe")), QStringLiteral("x.exe.zip"));

    TUpdater empty = ServerUpdater();
    EXPECT_EQ(empty.UploadFiles(), 0);
    EXPECT_TRUE(StoredRows(database).isEmpty());
}

TEST(UpdaterPublish, CutsZipsOfHalfAMegabyteIntoFiveChunks)
{
    BrindleWorld world;
    const QString database = world.makeServerDatabase();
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
        TUpdater updater = ServerUpdater();
        updater.AddFile(world.path(QStringLiteral("probe.bin")), QStringLiteral("1"));
        ASSERT_EQ(updater.UploadFiles(), 0);
        const auto rows = StoredRows(database);
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].chunks, c.chunks);
        EXPECT_EQ(rows[0].sizes, c.sizes);
        EXPECT_EQ(rows[0].zip, ReadFileBytes(world.path(QStringLiteral("probe.zip"))));
        EXPECT_EQ(OnlyEntry(rows[0].zip, QStringLiteral("probe.bin")), content);
    }
}

TEST(UpdaterPublish, AFailureKeepsTheLastCompletePublish)
{
    BrindleWorld world;
    const QString database = world.makeServerDatabase();
    for (const char *name : {"a.txt", "b.txt", "bad.txt"})
        WriteFileBytes(world.path(QString::fromLatin1(name)), name);
    {
        TUpdater updater = ServerUpdater();
        updater.AddFile(world.path(QStringLiteral("a.txt")), QStringLiteral("1"));
        updater.AddFile(world.path(QStringLiteral("b.txt")), QStringLiteral("1"));
        ASSERT_EQ(updater.UploadFiles(), 0);
    }
    const auto published = StoredRows(database);
    const struct {
        QString setup;
        QString file;
        int code;
    } cases[] = {
        {{}, QStringLiteral("missing.txt"), 201},
        {QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Updater WHEN NEW.FileName = 'bad.txt' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END"),
         QStringLiteral("bad.txt"), 203},
        {QStringLiteral(
             "CREATE TRIGGER keep BEFORE DELETE ON Updater BEGIN SELECT RAISE(ABORT, 'kept'); END"),
         QStringLiteral("a.txt"), 202},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        if (!c.setup.isEmpty())
            ServerExec(database, c.setup);
        TUpdater updater = ServerUpdater();
        updater.AddFile(world.path(QStringLiteral("b.txt")), QStringLiteral("2"));
        updater.AddFile(world.path(c.file), QStringLiteral("2"));
        EXPECT_EQ(updater.UploadFiles(), c.code);
        const auto rows = StoredRows(database);
        ASSERT_EQ(rows.size(), published.size());
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].name, published[i].name);
            EXPECT_EQ(rows[i].version, QStringLiteral("1"));
            EXPECT_EQ(rows[i].zip, published[i].zip);
        }
        ServerExec(database, QStringLiteral("DROP TRIGGER IF EXISTS refuse"));
    }

    world.setDbKey(world.path(QStringLiteral("gone.db")));
    TUpdater unconnected = ServerUpdater();
    EXPECT_TRUE(unconnected.ConnectionTestFailed());
    EXPECT_EQ(unconnected.UploadFiles(), 200);
}

TEST(UpdaterFetch, DownloadsWhatChangedAndRecordsTheRun)
{
    ClientWorld client;
    client.Publish({{QStringLiteral("a.txt"), "a1", QStringLiteral("v1")},
                    {QStringLiteral("b.txt"), "b1", QStringLiteral("v1")}});
    EXPECT_EQ(client.Download(), 2);
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("a.txt"))), "a1");
    EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("b.txt"))), "b1");
    EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
    EXPECT_EQ(client.Record(QStringLiteral("cltovl.rec")), "v1\r\nv1\r\n");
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
        WriteFileBytes(client.Ufile(QStringLiteral("a.txt")), "stale");
        EXPECT_EQ(client.Download(), c.expected);
        EXPECT_EQ(ReadFileBytes(client.Ufile(QStringLiteral("a.txt"))), c.expected ? "a2" : "stale");
        EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
        EXPECT_EQ(client.Record(QStringLiteral("cltovl.rec")), "v2\r\nv1\r\n");
    }

    QFile::remove(client.world.programFile(QStringLiteral("cltofl.rec")));
    EXPECT_EQ(client.Download(), 2);
    EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "a.txt\r\nb.txt\r\n");
    EXPECT_TRUE(QDir(client.world.programFile(QStringLiteral("Temp"))).isEmpty());
}

TEST(UpdaterFetch, NoRowsOrNoServerLeaveTheRecords)
{
    ClientWorld client;
    WriteFileBytes(client.world.programFile(QStringLiteral("cltofl.rec")), "old.txt\r\n");
    WriteFileBytes(client.world.programFile(QStringLiteral("cltovl.rec")), "9\r\n");
    bool down = true;
    EXPECT_EQ(client.Download(&down), 0);
    EXPECT_FALSE(down);

    client.Publish({{QStringLiteral("a.txt"), "a1", QStringLiteral("v1")}});
    client.server.Stop();
    EXPECT_EQ(client.Download(&down), 200);
    EXPECT_TRUE(down);

    client.world.setAppSvrKey(QString(), QString(), QStringLiteral("eighty"));
    EXPECT_EQ(client.Download(&down), 200);
    EXPECT_FALSE(down);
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
        static const char body[] = "evil";
        zip_source_t *source = zip_source_buffer(archive, body, 4, 0);
        ASSERT_GE(zip_file_add(archive, "../evil.txt", source, ZIP_FL_ENC_UTF_8), 0);
        ASSERT_EQ(zip_close(archive), 0);
    }
    const QString good = scratch.filePath(QStringLiteral("good.txt"));
    WriteFileBytes(good, "fine");
    ASSERT_TRUE(ZipOneFile(good, scratch.filePath(QStringLiteral("good.zip"))));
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
        ServerExec(client.database, QStringLiteral("DELETE FROM Updater"));
        ServerExec(client.database,
                   QStringLiteral(
                       "INSERT INTO Updater (FileName, FileVer, FilePos, FileData1) VALUES ('%1', '1', 1, ?)")
                       .arg(c.name),
                   {ReadFileBytes(c.zip)});
        EXPECT_EQ(client.Download(), c.code);
        EXPECT_EQ(client.Record(QStringLiteral("cltofl.rec")), "old.txt\r\n");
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
    const auto fetch = [&info] {
        RecordingProgress window;
        TUpdater(info, &window).DownloadFiles();
        return window.calls;
    };
    const QStringList first = fetch();
    EXPECT_EQ(first.count(QStringLiteral("show")), 1);
    EXPECT_EQ(first.last(), QStringLiteral("hide"));
    EXPECT_EQ(first.at(first.size() - 2), QStringLiteral("完成更新文件设置操作"));
    EXPECT_FALSE(fetch().contains(QStringLiteral("show"))) << "nothing changed, nothing to watch";
    client.server.Stop();
    EXPECT_EQ(fetch().last(), QStringLiteral("failure"));

    RecordingProgress window;
    TUpdater publisher(info, &window);
    publisher.AddFile(client.world.path(QStringLiteral("missing")), QStringLiteral("1"));
    EXPECT_EQ(publisher.UploadFiles(), 201);
    EXPECT_EQ(window.calls.first(), QStringLiteral("show"));
    EXPECT_EQ(window.calls.last(), QStringLiteral("hide"))
        << "a zip failure closes the window without a text";

    TProgressForm form;
    form.SetAllMax(3);
    form.StepAll();
    form.SetMsgText(QStringLiteral("x"));
    form.SetFileStepText(QStringLiteral("y"));
    form.ShowFailure();
    EXPECT_EQ(form.lblMsg->text(), QStringLiteral("设置更新文件错误"));
    EXPECT_TRUE(form.lblFileStep->text().isEmpty());
    EXPECT_TRUE(form.lblAllStep->text().isEmpty());
    EXPECT_EQ(form.pbAllStep->maximum(), 0);
    EXPECT_EQ(form.pbAllStep->value(), 0);
    EXPECT_EQ(form.objectName(), QStringLiteral("UpdateProgress"));
    EXPECT_EQ(form.size(), QSize(400, 145));
}
