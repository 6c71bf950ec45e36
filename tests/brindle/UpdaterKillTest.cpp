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
    QDir(to).removeRecursively();
    const auto files = Snapshot(from);
    for (auto it = files.begin(); it != files.end(); ++it) {
        QDir().mkpath(QFileInfo(to + u'/' + it.key()).path());
        WriteFileBytes(to + u'/' + it.key(), it.value());
    }
    QDir().mkpath(to);
}
} // namespace

TEST(UpdaterKillChild, Fetches)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by UpdaterKill only";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       qEnvironmentVariable("PM_BRINDLE_SETTINGS"));
    TDBCntInfo info;
    ReadDBCntInfo(info);
    killtest::TimeWork([&] {
        TUpdater updater(info);
        const int code = updater.DownloadFiles();
        ASSERT_LT(code, 200);
    });
}

TEST(UpdaterKill, TheRecordsNeverDescribeTwoRuns)
{
    ClientWorld client;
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
    CopyFolder(program, before);
    const QByteArray firstNames = client.Record(QStringLiteral("cltofl.rec"));
    const QByteArray firstVersions = client.Record(QStringLiteral("cltovl.rec"));

    client.Publish(second);
    ASSERT_EQ(client.Download(), 5);
    const QMap<QString, QByteArray> clean = Snapshot(program + QStringLiteral("/UFiles"));
    const QByteArray secondNames = client.Record(QStringLiteral("cltofl.rec"));
    const QByteArray secondVersions = client.Record(QStringLiteral("cltovl.rec"));
    ASSERT_NE(firstNames, secondNames);

    killtest::Child child(
        QStringLiteral("UpdaterKillChild.Fetches"),
        {{QStringLiteral("PELLMARSH_BRINDLE_FOLDER"), program},
         {QStringLiteral("PM_BRINDLE_SETTINGS"), client.world.path(QStringLiteral("settings"))}});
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
        if (QFileInfo::exists(namesPath)) {
            const auto record = std::pair(client.Record(QStringLiteral("cltofl.rec")),
                                          client.Record(QStringLiteral("cltovl.rec")));
            if (record != std::pair(firstNames, firstVersions) &&
                record != std::pair(secondNames, secondVersions))
                problems << QStringLiteral("records disagree: ") + QString::fromUtf8(record.first) + u'/' +
                                QString::fromUtf8(record.second);
        }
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
