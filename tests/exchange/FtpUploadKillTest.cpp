// Uploads killed at random points: the pack under its own name on the server
// is always a whole one (the one that was there, or one of the new ones),
// never the beginning of a transfer.

#include "tests/exchange/SendServers.h"

#include "exchange/FtpUpload.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>

namespace
{
const char *const kChildPort = "PM_FTP_KILL_PORT";
const char *const kChildFolder = "PM_FTP_KILL_FOLDER";
const QString kPackName = QStringLiteral("2026住房改革支出预算报表[001 单位].RAR");

int killRuns()
{
    bool ok = false;
    const int runs = qEnvironmentVariableIntValue("PM_KILL_RUNS", &ok);
    if (ok && runs > 0)
        return runs;
#if defined(__SANITIZE_ADDRESS__)
    return 6;
#else
    return 15;
#endif
}

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}
} // namespace

// The child: uploads the two new packs in turn until it is killed.
TEST(FtpUploadKillChild, UploadsUntilKilled)
{
    const int port = qEnvironmentVariableIntValue(kChildPort);
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (port <= 0 || folder.isEmpty())
        GTEST_SKIP() << "started by FtpUploadKill only";
    TFtpClient client;
    client.SetServer(QStringLiteral("127.0.0.1"), port, QStringLiteral("packer"), QStringLiteral("secret"));
    client.Connect();
    std::printf("ready\n");
    std::fflush(stdout);
    for (int i = 0;; ++i)
        client.Upload(folder + (i % 2 ? "/b.RAR" : "/a.RAR"), QStringLiteral("/"), kPackName);
}

TEST(FtpUploadKill, TheRemotePackIsAlwaysAWholeOne)
{
    QTemporaryDir root;
    QTemporaryDir local;
    SendServer server(QStringLiteral("ftp"), root.path());
    ASSERT_GT(server.port, 0);
    const QByteArray old = RandomBytes(300'000);
    const QByteArray a = RandomBytes(12'000'000);
    const QByteArray b = RandomBytes(8'000'000);
    WriteFileBytes(local.filePath("a.RAR"), a);
    WriteFileBytes(local.filePath("b.RAR"), b);
    const QString remote = root.filePath(kPackName);
    WriteFileBytes(remote, old);
    const QList<QByteArray> whole{Sha1(old), Sha1(a), Sha1(b)};

    QSet<QByteArray> seen;
    for (int run = 0; run < killRuns(); ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildPort), QString::number(server.port));
        env.insert(QString::fromLatin1(kChildFolder), local.path());
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FtpUploadKillChild.UploadsUntilKilled")});
        ASSERT_TRUE(child.waitForStarted(10000));
        // Killed only once it is logged in, so that a slow start (under the
        // sanitizers) does not use up the time meant for the uploads.
        QByteArray out;
        QDeadlineTimer ready(20000);
        while (!out.contains("ready") && !ready.hasExpired() && child.state() == QProcess::Running) {
            child.waitForReadyRead(100);
            out += child.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("ready")) << out.toStdString();
        QThread::msleep(QRandomGenerator::global()->bounded(0, 600));
        child.kill();
        child.waitForFinished(10000);
        // A run that ended by itself failed: it must not have.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

        const QByteArray now = Sha1(ReadFileBytes(remote));
        EXPECT_TRUE(whole.contains(now)) << "run " << run << ": a broken pack under the pack's name";
        seen.insert(now);
        for (const QString &name : QDir(root.path()).entryList(QDir::Files))
            EXPECT_TRUE(name == kPackName || name == TFtpClient::PartName(kPackName)) << name.toStdString();
    }
    EXPECT_GT(seen.size(), 1) << "the kills never caught an upload that had finished";
}
