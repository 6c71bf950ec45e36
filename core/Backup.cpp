#include "core/Backup.h"

#include "core/AppSvr.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Archive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <sqlite3.h>

namespace
{

const QString kSystemDb = QStringLiteral("System_Querrin.mdb");
const QString kTemplateDb = QStringLiteral("Tem_Querrin.mdb");

struct Handle {
    sqlite3 *db = nullptr;
    ~Handle() { sqlite3_close_v2(db); }
};

void OpenHandle(Handle &h, const QString &file, int flags)
{
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h.db, flags, nullptr) != SQLITE_OK)
        throw AppError(QStringLiteral("无法打开数据库 %1：%2")
                           .arg(QFileInfo(file).fileName(), QString::fromUtf8(sqlite3_errmsg(h.db))));
    sqlite3_busy_timeout(h.db, 5000);
}

// A whole copy of source in target, taken while other connections may be
// open on it.
void OnlineCopy(const QString &source, const QString &target)
{
    Handle from, to;
    OpenHandle(from, source, SQLITE_OPEN_READONLY);
    OpenHandle(to, target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup *backup = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!backup)
        throw AppError(QString::fromUtf8(sqlite3_errmsg(to.db)));
    int rc;
    do {
        rc = sqlite3_backup_step(backup, 4096);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
            sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        throw AppError(QStringLiteral("备份 %1 失败：%2")
                           .arg(QFileInfo(source).fileName(), QString::fromUtf8(sqlite3_errstr(rc))));
}

// The file must be a whole SQLite database holding the tables of its kind.
void CheckDatabaseFile(const QString &file, const QString &name)
{
    Handle h;
    OpenHandle(h, file, SQLITE_OPEN_READONLY);
    auto single = [&](const char *sql) {
        sqlite3_stmt *st = nullptr;
        QString out;
        if (sqlite3_prepare_v2(h.db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
        else
            out = QString::fromUtf8(sqlite3_errmsg(h.db));
        sqlite3_finalize(st);
        return out;
    };
    const QString integrity = single("pragma integrity_check");
    if (integrity != QLatin1String("ok"))
        throw AppError(QStringLiteral("%1 不是完好的数据库：%2").arg(name, integrity));
    const char *probe =
        name.compare(kSystemDb, Qt::CaseInsensitive) == 0
            ? "select count(*) from sqlite_master where type='table' and name in ('Unit','Options','Years')"
            : "select count(*) from sqlite_master where type='table' and name='ReportM'";
    const int expected = name.compare(kSystemDb, Qt::CaseInsensitive) == 0 ? 3 : 1;
    if (single(probe).toInt() != expected)
        throw AppError(QStringLiteral("%1 不是本系统的数据库！").arg(name));
}

} // namespace

bool IsProgramDatabaseName(const QString &name)
{
    static const QRegularExpression yearly(QStringLiteral("^[0-9]{4}[YJ]_Querrin\\.mdb$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return name.compare(kSystemDb, Qt::CaseInsensitive) == 0 ||
           name.compare(kTemplateDb, Qt::CaseInsensitive) == 0 || yearly.match(name).hasMatch();
}

QStringList ProgramDatabaseNames()
{
    const QString home = GetAppPath();
    QStringList names{kSystemDb};
    if (QFileInfo::exists(home + kTemplateDb))
        names << kTemplateDb;
    TAdoQuery years(kSysConn);
    years.Open(QStringLiteral("select DataPath from OperationDatabase order by CurYear, DataType"));
    for (years.First(); !years.Eof(); years.Next()) {
        const QString name = QFileInfo(years.AsString("DataPath").trimmed()).fileName();
        if (IsProgramDatabaseName(name) && !names.contains(name, Qt::CaseInsensitive) &&
            QFileInfo::exists(home + name))
            names << name;
    }
    return names;
}

QString DefaultBackupName(const QDateTime &now)
{
    return GetAppPath() + QStringLiteral("back/backPellmarsh") + now.toString(QStringLiteral("yyyyMMddHH")) +
           QStringLiteral(".RAR");
}

void BackupDatabases(const QString &zipFile)
{
    const QString home = GetAppPath();
    const QStringList names = ProgramDatabaseNames();
    QTemporaryDir scratch(home + QStringLiteral("backup-XXXXXX"));
    if (!scratch.isValid())
        throw AppError(QStringLiteral("无法创建临时文件夹！"));
    ArchiveWriter writer(zipFile);
    // The level of everyday zip tools: a backup of hundreds of megabytes
    // should not keep the user waiting for the last few percent.
    writer.SetCompressionLevel(6);
    for (const QString &name : names) {
        const QString copy = scratch.filePath(name);
        OnlineCopy(home + name, copy);
        if (!writer.AddFile(name, copy))
            throw AppError(writer.ErrorText());
    }
    if (!QDir().mkpath(QFileInfo(zipFile).absolutePath()) || !writer.Commit())
        throw AppError(writer.ErrorText());
}

void RestoreDatabases(const QString &zipFile)
{
    const QString home = GetAppPath();
    QString error;
    int count = 0;
    QStringList unknown;
    auto extracted = ExtractToTemporaryFolder(
        zipFile, QString(),
        [&](const QString &name) {
            if (IsProgramDatabaseName(name))
                return true;
            unknown << name;
            return false;
        },
        &error, &count);
    if (!extracted)
        throw AppError(error.isEmpty() ? QStringLiteral("备份文件已损坏！") : error);
    if (!unknown.isEmpty())
        throw AppError(QStringLiteral("备份文件中有不认识的文件：") + unknown.join(QLatin1Char(',')));
    const QStringList names = QDir(extracted->path()).entryList(QDir::Files);
    if (!names.contains(kSystemDb, Qt::CaseInsensitive))
        throw AppError(QStringLiteral("备份文件中没有系统数据库！"));
    for (const QString &name : names)
        CheckDatabaseFile(extracted->filePath(name), name);

    // Every new file next to its target first, so the swaps are renames
    // within one folder.
    struct Swap {
        QString target, incoming, old;
        bool hadOld = false, moved = false;
    };
    QList<Swap> swaps;
    auto cleanUp = [&] {
        for (const Swap &s : swaps)
            QFile::remove(s.incoming);
    };
    for (const QString &name : names) {
        Swap s{home + name, home + name + QStringLiteral(".restore-new"),
               home + name + QStringLiteral(".restore-old")};
        QFile::remove(s.incoming);
        QFile::remove(s.old);
        swaps << s;
        if (!QFile::copy(extracted->filePath(name), s.incoming)) {
            cleanUp();
            throw AppError(QStringLiteral("无法写入 %1！").arg(name));
        }
        QFile::setPermissions(s.incoming, QFile::ReadOwner | QFile::WriteOwner);
        QFile f(s.incoming);
        if (f.open(QIODevice::ReadWrite))
            f.flush();
    }
    // Stale journals would be rolled into the new files.
    auto rollBack = [&] {
        for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
            if (it->moved)
                QFile::remove(it->target);
            if (it->hadOld)
                QFile::rename(it->old, it->target);
        }
        cleanUp();
    };
    for (Swap &s : swaps) {
        if (QFileInfo::exists(s.target + QStringLiteral("-journal"))) {
            rollBack();
            throw AppError(
                QStringLiteral("%1 还有未完成的事务，不能还原！").arg(QFileInfo(s.target).fileName()));
        }
        if (QFileInfo::exists(s.target)) {
            if (!QFile::rename(s.target, s.old)) {
                rollBack();
                throw AppError(QStringLiteral("无法替换 %1！").arg(QFileInfo(s.target).fileName()));
            }
            s.hadOld = true;
        }
        if (!QFile::rename(s.incoming, s.target)) {
            rollBack();
            throw AppError(QStringLiteral("无法替换 %1！").arg(QFileInfo(s.target).fileName()));
        }
        s.moved = true;
    }
    for (const Swap &s : swaps)
        QFile::remove(s.old);
}
