// Uploads killed at random points: the pack under its own name on the server
// is always a whole one (the one that was there, or one of the new ones),
// never the beginning of a transfer.

#include "tests/exchange/SendServers.h"

#include "exchange/FtpUpload.h"
#include "tests/support/KillChild.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>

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
    QElapsedTimer sinceReady;
    sinceReady.start();
    for (int i = 0;; ++i) {
        client.Upload(folder + (i % 2 ? "/b.RAR" : "/a.RAR"), QStringLiteral("/"), kPackName);
        // The parent spreads its kills over what an upload takes here.
        std::printf("PM-UPLOADED %lld\n", static_cast<long long>(sinceReady.nsecsElapsed() / 1000));
        std::fflush(stdout);
    }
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

    killtest::Child child(QStringLiteral("FtpUploadKillChild.UploadsUntilKilled"),
                          {{QString::fromLatin1(kChildPort), QString::number(server.port)},
                           {QString::fromLatin1(kChildFolder), local.path()}});
    // One whole upload first, killed as soon as it is done: it shows how long
    // an upload takes on this machine (a loaded or sanitized run is many times
    // slower than a quiet one), and a kill just after a finished upload is
    // itself a point worth checking.
    ASSERT_TRUE(child.Start("PM-UPLOADED", 120000));
    child.KillAfter(0);
    const QByteArray &said = child.Output();
    const qsizetype at = said.indexOf("PM-UPLOADED ") + qsizetype(sizeof("PM-UPLOADED ") - 1);
    const qint64 upload = said.mid(at, said.indexOf('\n', at) - at).toLongLong();
    ASSERT_GT(upload, 0) << said.toStdString();
    const QByteArray first = Sha1(ReadFileBytes(remote));
    EXPECT_TRUE(whole.contains(first)) << "a broken pack under the pack's name";
    EXPECT_NE(first, Sha1(old)) << "a finished upload did not replace the pack";

    const qint64 span = qMax<qint64>(600'000, 3 * upload);
    killtest::Rounds(killtest::Runs(15, 6), [&](int, QStringList &) {
        // Killed only once it is logged in, so that a slow start (under the
        // sanitizers) does not use up the time meant for the uploads.
        ASSERT_TRUE(child.Start("PM-READY", 20000));
        child.KillAfter(QRandomGenerator::global()->bounded(span));
        // A run that ended by itself failed: it must not have.
        EXPECT_TRUE(child.WasKilled()) << child.Report().toStdString();

        const QByteArray now = Sha1(ReadFileBytes(remote));
        EXPECT_TRUE(whole.contains(now)) << "a broken pack under the pack's name";
        for (const QString &name : QDir(root.path()).entryList(QDir::Files))
            EXPECT_TRUE(name == kPackName || name == TFtpClient::PartName(kPackName)) << name.toStdString();
    });
}
