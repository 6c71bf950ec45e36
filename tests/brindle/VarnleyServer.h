#pragma once
// The real application server (tools/varnley_server.py) on a free local
// port, serving the Updater rows of a test's server database.

#include "brindle/Updater.h"
#include "tests/brindle/BrindleFixture.h"
#include "tests/support/ScriptServer.h"

#include <QProcess>
#include <QRandomGenerator>

#include <sqlite3.h>

class VarnleyServer
{
public:
    explicit VarnleyServer(const QString &database)
    {
        port =
            StartScriptServer(process, {QStringLiteral(PM_SOURCE_DIR "/tools/varnley_server.py"), database},
                              QProcess::nullDevice());
        if (port <= 0)
            ADD_FAILURE() << "application server did not start";
    }
    ~VarnleyServer() { Stop(); }
    VarnleyServer(const VarnleyServer &) = delete;
    VarnleyServer &operator=(const VarnleyServer &) = delete;

    void Stop()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished(5000);
    }

    int port = 0;

private:
    QProcess process;
};

// A client and its server: the server database, the application server on
// it, and the settings that lead the client there.
struct ClientWorld {
    ClientWorld() : database(world.makeServerDatabase()), server(database)
    {
        world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                           QString::number(server.port));
    }
    // Publishes name -> (content, version) pairs as the server side does.
    void Publish(const QList<std::tuple<QString, QByteArray, QString>> &files)
    {
        QDir(world.path({})).mkpath(QStringLiteral("source"));
        TDBCntInfo info;
        ASSERT_TRUE(ReadDBCntInfo(info));
        TUpdater updater(info);
        for (const auto &[name, content, version] : files) {
            const QString path = world.path(QStringLiteral("source/") + name);
            WriteFileBytes(path, content);
            updater.AddFile(path, version);
        }
        ASSERT_EQ(updater.UploadFiles(), 0);
    }
    int Download(bool *down = nullptr)
    {
        TDBCntInfo info;
        ReadDBCntInfo(info);
        TUpdater updater(info);
        return updater.DownloadFiles(down);
    }
    QString Ufile(const QString &name) const { return world.programFile(QStringLiteral("UFiles/") + name); }
    QByteArray Record(const QString &name) const { return ReadFileBytes(world.programFile(name)); }

    BrindleWorld world;
    QString database;
    VarnleyServer server;
};

// Incompressible bytes, the same for the same seed.
inline QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Runs sql on the server database through a handle of the test's own.
inline void ServerExec(const QString &database, const QString &sql, const QList<QByteArray> &blobs = {})
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(database).constData(), &db), SQLITE_OK);
    sqlite3_stmt *statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    for (int i = 0; i < blobs.size(); ++i)
        sqlite3_bind_blob(statement, i + 1, blobs[i].constData(), int(blobs[i].size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
