#pragma once
// The real application server (tools/varnley_server.py) on a free local
// port, serving the Updater rows of a test's server database as its reader.

#include "brindle/Updater.h"
#include "tests/brindle/BrindleFixture.h"
#include "tests/support/ScriptServer.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

class VarnleyServer
{
public:
    explicit VarnleyServer(const ServerDatabase &database, const QStringList &extra = {})
    {
        const TDBCntInfo login = database.Reader();
        port = StartScriptServer(process,
                                 QStringList{QStringLiteral(PM_SOURCE_DIR "/tools/varnley_server.py"),
                                             login.DBName, QStringLiteral("--user"), login.UserName} +
                                     extra,
                                 logFolder.filePath(QStringLiteral("access.log")),
                                 login.Password.toUtf8() + '\n');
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

    qint64 Pid() const { return process.processId(); }
    // What the server wrote to its log (access lines and errors).
    QString Log() const
    {
        return QString::fromUtf8(ReadFileBytes(logFolder.filePath(QStringLiteral("access.log"))));
    }

    int port = 0;

private:
    QTemporaryDir logFolder;
    QProcess process;
};

// A client and its server: the server database, the application server on
// it, and the settings that lead the client there.
// The client's "Software/budget" holds the reader's login: a client needs
// no right to write anywhere on the server.
struct ClientWorld {
    ClientWorld() : server(database)
    {
        world.useLogin(database.Reader());
        world.setAppSvrKey(QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                           QString::number(server.port));
    }
    // Publishes name -> (content, version) pairs as the server side does.
    void Publish(const QList<std::tuple<QString, QByteArray, QString>> &files)
    {
        QDir(world.path({})).mkpath(QStringLiteral("source"));
        TUpdater updater(database.Publisher());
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
    ServerDatabase database;
    VarnleyServer server;
};

// One row of Updater as the administrator reads it.
struct StoredRow {
    QString name;
    QString version;
    int chunks = 0;
    QList<int> sizes;
    QByteArray zip;
};

inline QList<StoredRow> StoredRows(const ServerDatabase &database)
{
    QList<StoredRow> rows;
    const auto stored =
        database.Rows(QStringLiteral("SELECT FileName, FileVer, FilePos::text, FileData1, FileData2, "
                                     "FileData3, FileData4, FileData5 FROM Updater ORDER BY FileOrder"));
    for (const QList<QByteArray> &fields : stored) {
        StoredRow row;
        row.name = QString::fromUtf8(fields.value(0));
        if (fields.size() < 8) {
            rows << row;
            continue;
        }
        row.version = QString::fromUtf8(fields[1]);
        row.chunks = fields[2].toInt();
        for (int c = 3; c < 8; ++c) {
            if (fields[c].isNull())
                continue;
            row.sizes << int(fields[c].size());
            row.zip += fields[c];
        }
        rows << row;
    }
    return rows;
}

// Incompressible bytes, the same for the same seed.
inline QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    const qsizetype words = size / 4;
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), words);
    for (qsizetype i = words * 4; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}
