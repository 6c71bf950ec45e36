#include "core/Backup.h"

#include "core/Database.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/Archive.h"
#include "platform/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <fcntl.h>
#include <unistd.h>

namespace
{

const QString kSystemDb = QStringLiteral("System_Querrin.mdb");
const QString kTemplateDb = QStringLiteral("Tem_Querrin.mdb");
// Working folders in the program folder, each named prefix + six characters.
const QString kBackupStaging = QStringLiteral("backup-");
const QString kRestoreStaging = QStringLiteral("restore-");
// Archives that come in (packs, XML archives, reference files) are unpacked
// here rather than in the system's temporary folder, for the same reason.
const QString kUnpackStaging = QStringLiteral("unpack-");

// A database file opened for a backup's or a restore's own work.
void OpenOwn(TDatabase &own, const QString &file)
{
    QString error;
    if (!own.Open(file, &error))
        throw AppError(QStringLiteral("无法打开数据库 %1：%2").arg(QFileInfo(file).fileName(), error));
}

// A whole copy of the database open on from in target (a new file), taken
// while other connections may be open on it.
void OnlineCopy(TDatabase &from, const QString &target)
{
    try {
        from.Exec(QStringLiteral("VACUUM main INTO ?"), {target});
    } catch (const AppError &failure) {
        throw AppError(
            QStringLiteral("备份 %1 失败：%2").arg(QFileInfo(from.FileName()).fileName(), failure.message()));
    }
}

// The file must be a whole SQLite database holding the tables of its kind.
void CheckDatabaseFile(const QString &file, const QString &name)
{
    // Read only and without the files it links: the archive is not trusted
    // until it passed.
    TDatabase own;
    QString error;
    if (!own.OpenReadOnly(file, &error))
        throw AppError(QStringLiteral("无法打开数据库 %1：%2").arg(name, error));
    const QString integrity = own.Value(QStringLiteral("pragma main.integrity_check")).toString();
    if (integrity != QLatin1String("ok"))
        throw AppError(QStringLiteral("%1 不是完好的数据库：%2").arg(name, integrity));
    const bool system = name.compare(kSystemDb, Qt::CaseInsensitive) == 0;
    const QString probe =
        system
            ? QStringLiteral("select count(*) from main.sqlite_master where type='table' and name in "
                             "('Unit','Options','Years')")
            : QStringLiteral("select count(*) from main.sqlite_master where type='table' and name='ReportM'");
    if (own.Value(probe).toInt() != (system ? 3 : 1))
        throw AppError(QStringLiteral("%1 不是本系统的数据库！").arg(name));
}

// The names of the databases to back up, read from the system database
// open on systemDb.
QStringList DatabaseNames(TDatabase &systemDb)
{
    const QString home = GetAppPath();
    QStringList names{kSystemDb};
    if (QFileInfo::exists(home + kTemplateDb))
        names << kTemplateDb;
    TAdoQuery years(systemDb);
    years.Open(QStringLiteral("select DataPath from main.OperationDatabase order by CurYear, DataType"));
    for (years.First(); !years.Eof(); years.Next()) {
        const QString name = QFileInfo(years.AsString("DataPath").trimmed()).fileName();
        if (IsProgramDatabaseName(name) && !names.contains(name, Qt::CaseInsensitive) &&
            QFileInfo::exists(home + name))
            names << name;
    }
    return names;
}

// A working folder of a backup or a restore inside the program folder, so
// that the start after a kill finds and removes it.
class StagingFolder : public WorkingFolder
{
public:
    StagingFolder(const QString &home, const QString &prefix) : WorkingFolder(home, prefix)
    {
        if (!isValid())
            throw AppError(QStringLiteral("无法创建临时文件夹！"));
    }
};

} // namespace

void RemoveStaleStagingFolders(const QString &programFolder)
{
    WorkingFolder::RemoveStale(programFolder, {kBackupStaging, kRestoreStaging, kUnpackStaging});
}

std::unique_ptr<WorkingFolder> NewUnpackFolder()
{
    // Without a program folder (a tool working on files alone) there is no
    // start to tidy up after it; the system's temporary folder serves.
    const QString home = GetAppPath();
    return std::make_unique<WorkingFolder>(home.isEmpty() ? QDir::tempPath() : home, kUnpackStaging);
}

bool IsProgramDatabaseName(const QString &name)
{
    static const QRegularExpression yearly(QStringLiteral("^[0-9]{4}[YJ]_Querrin\\.mdb$"),
                                           QRegularExpression::CaseInsensitiveOption);
    return name.compare(kSystemDb, Qt::CaseInsensitive) == 0 ||
           name.compare(kTemplateDb, Qt::CaseInsensitive) == 0 || yearly.match(name).hasMatch();
}

QStringList ProgramDatabaseNames()
{
    TDatabase system;
    OpenOwn(system, GetAppPath() + kSystemDb);
    return DatabaseNames(system);
}

QString DefaultBackupName(const QDateTime &now)
{
    return GetAppPath() + QStringLiteral("back/backPellmarsh") + now.toString(QStringLiteral("yyyyMMddHH")) +
           QStringLiteral(".RAR");
}

void BackupDatabases(const QString &zipFile)
{
    const QString home = GetAppPath();
    TDatabase system;
    OpenOwn(system, home + kSystemDb);
    const QStringList names = DatabaseNames(system);
    const StagingFolder scratch(home, kBackupStaging);
    ArchiveWriter writer(zipFile);
    // The level of everyday zip tools: a backup of hundreds of megabytes
    // should not keep the user waiting for the last few percent.
    writer.SetCompressionLevel(6);
    for (const QString &name : names) {
        const QString copy = scratch.filePath(name);
        if (name == kSystemDb) {
            OnlineCopy(system, copy);
        } else {
            TDatabase own;
            OpenOwn(own, home + name);
            OnlineCopy(own, copy);
        }
        if (!writer.AddFile(name, copy))
            throw AppError(writer.ErrorText());
    }
    const QString folder = QFileInfo(zipFile).absolutePath();
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("无法创建文件夹 %1！").arg(QDir::toNativeSeparators(folder)));
    if (!writer.Commit())
        throw AppError(writer.ErrorText());
}

namespace
{

// The swap of a restore is recorded in a journal in the program folder
// before the first file is renamed, so that a restore cut short (killed,
// power lost) is finished or undone at the next start and the folder always
// holds one whole set of databases, never a mix of old and new files.
//
// Every name of the set goes through these states, each reached by one
// rename:  target=old, .new=new  ->  .old=old, .new=new  ->  .old=old,
// target=new. "forward" finishes the renames and then removes the .old
// files; "back" puts every .old file back and removes the new ones. Both are
// safe to run again after being cut short themselves.
const QString kJournalName = QStringLiteral("restore.journal");
const QString kJournalHeader = QStringLiteral("pellmarsh-restore 1");
const QString kNewSuffix = QStringLiteral(".restore-new");
const QString kOldSuffix = QStringLiteral(".restore-old");

struct JournalEntry {
    QString name;
    bool hadOld = false; // the folder held a file of that name before
};

// Renames and removals are made durable before the next step relies on them.
void SyncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool SyncFile(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

void WriteJournal(const QString &folder, const QString &direction, const QList<JournalEntry> &entries)
{
    QString text = kJournalHeader + QLatin1Char('\n') + direction + QLatin1Char('\n');
    for (const JournalEntry &e : entries)
        text +=
            e.name + QLatin1Char('\t') + (e.hadOld ? QLatin1Char('1') : QLatin1Char('0')) + QLatin1Char('\n');
    QSaveFile file(folder + kJournalName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw AppError(QStringLiteral("无法写入还原记录：") + file.errorString());
    SyncFolder(folder);
}

void Must(bool ok, const QString &what, const QString &name)
{
    if (!ok)
        throw AppError(QStringLiteral("%1 %2 失败！").arg(what, name));
}

void RemoveIfExists(const QString &file)
{
    if (QFileInfo::exists(file))
        Must(QFile::remove(file), QStringLiteral("删除"), QFileInfo(file).fileName());
}

void RollForward(const QString &folder, const QList<JournalEntry> &entries)
{
    for (const JournalEntry &e : entries) {
        const QString target = folder + e.name, incoming = target + kNewSuffix, old = target + kOldSuffix;
        if (!QFileInfo::exists(incoming)) {
            // Already swapped; without either file the set cannot be finished.
            Must(QFileInfo::exists(target), QStringLiteral("还原"), e.name);
            continue;
        }
        if (QFileInfo::exists(target)) {
            Must(!QFileInfo::exists(old), QStringLiteral("还原"), e.name);
            Must(QFile::rename(target, old), QStringLiteral("替换"), e.name);
        }
        Must(QFile::rename(incoming, target), QStringLiteral("替换"), e.name);
    }
    SyncFolder(folder);
    for (const JournalEntry &e : entries)
        RemoveIfExists(folder + e.name + kOldSuffix);
}

void RollBack(const QString &folder, const QList<JournalEntry> &entries)
{
    for (const JournalEntry &e : entries) {
        const QString target = folder + e.name, old = target + kOldSuffix;
        if (e.hadOld) {
            if (QFileInfo::exists(old)) {
                RemoveIfExists(target);
                Must(QFile::rename(old, target), QStringLiteral("恢复"), e.name);
            }
        } else {
            RemoveIfExists(target); // only the restore can have put it there
        }
    }
    SyncFolder(folder);
    for (const JournalEntry &e : entries)
        RemoveIfExists(folder + e.name + kNewSuffix);
}

// Carries out the journal's direction and removes the journal.
void Settle(const QString &folder, const QString &direction, const QList<JournalEntry> &entries)
{
    if (direction == QLatin1String("forward"))
        RollForward(folder, entries);
    else
        RollBack(folder, entries);
    SyncFolder(folder);
    Must(QFile::remove(folder + kJournalName), QStringLiteral("删除"), kJournalName);
    SyncFolder(folder);
}

// Leftovers of a restore that never reached its journal: the incoming copies
// are dropped; an old file set aside (by a program that kept no journal)
// goes back where its name is missing.
void RemoveUnjournalledLeftovers(const QString &folder)
{
    const QDir dir(folder);
    for (const QString &file : dir.entryList({QLatin1Char('*') + kNewSuffix}, QDir::Files))
        RemoveIfExists(dir.filePath(file));
    for (const QString &file : dir.entryList({QLatin1Char('*') + kOldSuffix}, QDir::Files)) {
        const QString target = dir.filePath(file.chopped(kOldSuffix.size()));
        if (QFileInfo::exists(target))
            RemoveIfExists(dir.filePath(file));
        else
            Must(QFile::rename(dir.filePath(file), target), QStringLiteral("恢复"), file);
    }
    SyncFolder(folder);
}

} // namespace

void RecoverInterruptedRestore(const QString &programFolder)
{
    const QString folder = QDir(programFolder).absolutePath() + QLatin1Char('/');
    RemoveStaleStagingFolders(folder);
    QFile journal(folder + kJournalName);
    if (!journal.exists()) {
        RemoveUnjournalledLeftovers(folder);
        return;
    }
    if (!journal.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取还原记录：") + journal.errorString());
    const QStringList lines =
        QString::fromUtf8(journal.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    journal.close();
    auto damaged = [] { return AppError(QStringLiteral("还原记录已损坏，请从备份重新还原！")); };
    // The journal is written whole by a rename, so anything else is not ours.
    if (lines.size() < 3 || lines[0] != kJournalHeader ||
        (lines[1] != QLatin1String("forward") && lines[1] != QLatin1String("back")))
        throw damaged();
    QList<JournalEntry> entries;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QStringList parts = lines[i].split(QLatin1Char('\t'));
        if (parts.size() != 2 || !IsProgramDatabaseName(parts[0]) ||
            (parts[1] != QLatin1String("0") && parts[1] != QLatin1String("1")))
            throw damaged();
        entries.append({parts[0], parts[1] == QLatin1String("1")});
    }
    Settle(folder, lines[1], entries);
}

bool RestorePending()
{
    return QFileInfo::exists(GetAppPath() + kJournalName);
}

void RestoreDatabases(const QString &zipFile)
{
    const QString home = GetAppPath();
    if (QFileInfo::exists(home + kJournalName))
        throw AppError(QStringLiteral("上次还原尚未完成，请重新启动程序后再还原！"));
    // Unpacked in the program folder rather than the system's temporary
    // folder, so that the start after a kill finds and removes what was
    // unpacked.
    const StagingFolder staging(home, kRestoreStaging);
    const QString unpacked = staging.filePath(QStringLiteral("files"));
    QStringList unknown;
    ArchiveReader reader;
    if (!QDir().mkpath(unpacked))
        throw AppError(QStringLiteral("无法创建临时文件夹！"));
    if (!reader.Open(zipFile) || reader.ExtractTo(unpacked, [&](const QString &name) {
            if (IsProgramDatabaseName(name))
                return true;
            unknown << name;
            return false;
        }) < 0) {
        const QString error = reader.ErrorText();
        throw AppError(error.isEmpty() ? QStringLiteral("备份文件已损坏！") : error);
    }
    if (!unknown.isEmpty())
        throw AppError(QStringLiteral("备份文件中有不认识的文件：") + unknown.join(QLatin1Char(',')));
    const QDir extracted(unpacked);
    const QStringList names = extracted.entryList(QDir::Files);
    if (!names.contains(kSystemDb, Qt::CaseInsensitive))
        throw AppError(QStringLiteral("备份文件中没有系统数据库！"));
    for (const QString &name : names)
        CheckDatabaseFile(extracted.filePath(name), name);

    // Every new file next to its target first, whole and on disk, so the swaps
    // are renames within one folder.
    RemoveUnjournalledLeftovers(home);
    QList<JournalEntry> entries;
    auto dropIncoming = [&] {
        for (const JournalEntry &e : entries)
            QFile::remove(home + e.name + kNewSuffix);
    };
    for (const QString &name : names) {
        // Stale journals would be rolled into the new files.
        if (QFileInfo::exists(home + name + QStringLiteral("-journal"))) {
            dropIncoming();
            throw AppError(QStringLiteral("%1 还有未完成的事务，不能还原！").arg(name));
        }
        // The journal's steps tell how far a name got by which of these
        // exist, so nothing else may stand under them.
        const QString incoming = home + name + kNewSuffix;
        if (QFileInfo::exists(incoming) || QFileInfo::exists(home + name + kOldSuffix)) {
            dropIncoming();
            throw AppError(QStringLiteral("程序目录中有妨碍还原 %1 的文件！").arg(name));
        }
        entries.append({name, QFileInfo::exists(home + name)});
        if (!QFile::copy(extracted.filePath(name), incoming) || !SyncFile(incoming)) {
            dropIncoming();
            throw AppError(QStringLiteral("无法写入 %1！").arg(name));
        }
        QFile::setPermissions(incoming, QFile::ReadOwner | QFile::WriteOwner);
    }
    try {
        WriteJournal(home, QStringLiteral("forward"), entries);
    } catch (const AppError &) {
        dropIncoming();
        throw;
    }
    try {
        Settle(home, QStringLiteral("forward"), entries);
    } catch (const AppError &failure) {
        // Undo what was swapped; if even that fails, the journal stays and the
        // next start settles the folder.
        try {
            WriteJournal(home, QStringLiteral("back"), entries);
            Settle(home, QStringLiteral("back"), entries);
        } catch (const AppError &) {
            throw AppError(failure.message() + QStringLiteral("\n程序下次启动时将完成还原。"));
        }
        throw;
    }
}
