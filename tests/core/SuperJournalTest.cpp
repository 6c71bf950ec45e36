// SQLite's super-journals of commits across files: a start removes those
// that a killed run left orphaned and keeps the one a hot journal still
// needs, so that the cut commit is rolled back in every file.
#include "core/ProgramFolder.h"
#include "platform/HomeFolder.h"
#include "tests/support/QStringPrinter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
sqlite3_vfs *ordinaryVfs = nullptr;
// SQLite keeps a pointer to a registered VFS, so this object needs static storage. It is filled in
// the forked child only.
sqlite3_vfs endingVfs;

// Deleting the super-journal is the commit point: the process ends just before.
int EndBeforeTheCommitPoint(sqlite3_vfs *, const char *name, int syncDir)
{
    // Deletions of other files go through to the ordinary VFS. For a super-journal, _exit skips
    // all cleanup and leaves the journals on disk as a kill would.
    if (std::strstr(name, "-mj"))
        _exit(0);
    return ordinaryVfs->xDelete(ordinaryVfs, name, syncDir);
}

bool RunSql(const QString &file, const char *sql, const char *vfs = nullptr)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(file).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs) == SQLITE_OK &&
              sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite may hand out a connection even when opening fails, so it is closed on either path.
    // Closing a null pointer does nothing.
    sqlite3_close(db);
    return ok;
}

QString Mark(const QString &file)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *st = nullptr;
    QString value = QStringLiteral("<unreadable>");
    // Reading opens the file for writing too, because the first read has to roll back a hot
    // journal.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "select v from Marks", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    // The statement goes first, since sqlite3_close refuses a connection with unfinished
    // statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return value;
}

TEST(SuperJournals, OrphansGoAtTheNextStartAndOneAHotJournalNamesStays)
{
    QTemporaryDir dir;
    const QString previous = HomeFolder();
    const QString folder = dir.filePath(QStringLiteral("home"));
    const QStringList start{QStringLiteral("pellmarsh"), QStringLiteral("--home"), folder};
    ASSERT_TRUE(SetUpProgramFolder(start));
    const QDir home(folder);
    const QString system = home.filePath(kSystemDbName);
    const QString yearly = home.filePath(QStringLiteral("2026J_Querrin.mdb"));
    ASSERT_TRUE(QFile::copy(home.filePath(kTemplateDbName), yearly));
    for (const QString &file : {system, yearly})
        ASSERT_TRUE(RunSql(file, "create table Marks(v); insert into Marks values('old')"));

    // A commit across both files, cut at its commit point.
    const QByteArray sql =
        "attach '" + QFile::encodeName(yearly) +
        "' as y; begin; update main.Marks set v='new'; update y.Marks set v='new'; commit;";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ordinaryVfs = sqlite3_vfs_find(nullptr);
        // The copy keeps all ordinary file functions, and only its name and xDelete are replaced.
        endingVfs = *ordinaryVfs;
        endingVfs.zName = "pm-ending";
        endingVfs.xDelete = EndBeforeTheCommitPoint;
        sqlite3_vfs_register(&endingVfs, 0);
        RunSql(system, sql.constData(), "pm-ending");
        // Reached only if the commit was not cut. The status 1 tells this apart from the 0 given
        // at the commit point.
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the commit was not cut";
    const QStringList live = home.entryList({QStringLiteral("*-mj*")}, QDir::Files);
    ASSERT_EQ(live.size(), 1);
    ASSERT_TRUE(QFile::exists(system + QStringLiteral("-journal")));

    // Orphans of earlier kills, one of them beside another database.
    const QStringList orphans{kSystemDbName + QStringLiteral("-mj0A1B2C9D4"),
                              QStringLiteral("2026J_Querrin.mdb-mjFFFFFF900")};
    for (const QString &name : orphans) {
        QFile file(home.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A super-journal lists its journals as names ended by a zero byte. The journal named here
        // exists but points to the live super-journal, which makes these files orphans.
        file.write(QFile::encodeName(system + QStringLiteral("-journal")) + '\0');
    }

    ASSERT_TRUE(SetUpProgramFolder(start));
    EXPECT_EQ(home.entryList({QStringLiteral("*-mj*")}, QDir::Files), live);
    EXPECT_TRUE(QFile::exists(system + QStringLiteral("-journal")));
    // The start leaves both journals alone. If their super-journal were gone, SQLite would take
    // them for remains of a finished commit and keep 'new'.
    EXPECT_TRUE(QFile::exists(yearly + QStringLiteral("-journal")));
    // Both files roll back.
    EXPECT_EQ(Mark(system), QStringLiteral("old"));
    // The first file has been rolled back by now, and the second must still find the super-journal
    // to follow it.
    EXPECT_EQ(Mark(yearly), QStringLiteral("old"));
    SetHomeFolder(previous);
}

} // namespace
