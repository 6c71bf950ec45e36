// Uploads killed at random points: the pack under its own name on the server
// is always a whole one (the one that was there, or one of the new ones),
// never the beginning of a transfer.

#include "tests/exchange/SendServers.h"

#include "exchange/FtpUpload.h"
#include "tests/support/KillChild.h"

#include <QRandomGenerator>

namespace
{
const char *const kChildPort = "PM_FTP_KILL_PORT";
const char *const kChildFolder = "PM_FTP_KILL_FOLDER";
const QString kPackName = QStringLiteral("2026住房改革支出预算报表[001 单位].RAR");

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
    if (!killtest::InChild())
        GTEST_SKIP() << "started by FtpUploadKill only";
    const int port = qEnvironmentVariableIntValue(kChildPort);
    const QString folder = qEnvironmentVariable(kChildFolder);
    TFtpClient client;
    client.SetServer(QStringLiteral("127.0.0.1"), port, QStringLiteral("packer"), QStringLiteral("secret"));
    client.Connect();
    killtest::SayReady();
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
    killtest::Child child(QStringLiteral("FtpUploadKillChild.UploadsUntilKilled"),
                          {{QString::fromLatin1(kChildPort), QString::number(server.port)},
                           {QString::fromLatin1(kChildFolder), local.path()}});
    killtest::Rounds(killtest::Runs(15, 6), [&](int, QStringList &) {
        // Killed only once it is logged in, so that a slow start (under the
        // sanitizers) does not use up the time meant for the uploads.
        ASSERT_TRUE(child.Start("PM-READY", 20000));
        child.KillAfter(QRandomGenerator::global()->bounded(0, 600) * 1000);
        // A run that ended by itself failed: it must not have.
        EXPECT_TRUE(child.WasKilled()) << child.Report().toStdString();

        const QByteArray now = Sha1(ReadFileBytes(remote));
        EXPECT_TRUE(whole.contains(now)) << "a broken pack under the pack's name";
        seen.insert(now);
        for (const QString &name : QDir(root.path()).entryList(QDir::Files))
            EXPECT_TRUE(name == kPackName || name == TFtpClient::PartName(kPackName)) << name.toStdString();
    });
    EXPECT_GT(seen.size(), 1) << "the kills never caught an upload that had finished";
}
