#include "core/ProgramFolder.h"
#include "core/Backup.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/FolderLock.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace
{
// Shipped files other than the databases, kept as Qt resources under ":/shipped".
bool copyShippedFiles(const QString &folder, QString *error)
{
    QDirIterator it(QStringLiteral(":/shipped"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = source.mid(QStringLiteral(":/shipped/").size());
        const QString target = JoinPath(folder, relative);
        if (QFileInfo::exists(target))
            continue;
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target)) {
            if (error)
                *error = target;
            return false;
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    return true;
}
} // namespace

bool SeedProgramFolder(const QString &folder, QString *error)
{
    try {
        const QString systemDb = JoinPath(folder, kSystemDbName);
        if (!QFileInfo::exists(ResolvePath(systemDb)))
            CreateDatabaseFile(SystemSchema(), systemDb);
        const QString templateDb = JoinPath(folder, kTemplateDbName);
        if (!QFileInfo::exists(ResolvePath(templateDb)))
            CreateDatabaseFile(YearlySchema(), templateDb);
    } catch (const AppError &e) {
        if (error)
            *error = e.message();
        return false;
    }
    return copyShippedFiles(folder, error);
}

namespace
{
// Prefix of the staging folders that a first start seeds beside the folder;
// a staging folder whose seeding completed is renamed to the second prefix
// before its files move in.
QString StagingPrefix(const QString &folder)
{
    return QStringLiteral(".") + QFileInfo(folder).fileName() + QStringLiteral(".seeding-");
}

QString SeededPrefix(const QString &folder)
{
    return QStringLiteral(".") + QFileInfo(folder).fileName() + QStringLiteral(".seeded-");
}

QStringList StagingFolders(const QString &folder, const QString &prefix)
{
    const QDir parent(QFileInfo(folder).absolutePath());
    QStringList found;
    for (const QString &name :
         parent.entryList({prefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        if (!QFileInfo(parent.filePath(name)).isSymLink())
            found << parent.filePath(name);
    return found;
}

// Moves what a completed seeding staged into folder, the system database
// last: a folder holding it has every seeded file. Names the folder has
// already are kept as they are.
bool MoveSeededFiles(const QString &seeded, const QString &folder)
{
    QStringList names =
        QDir(seeded).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (names.removeAll(kSystemDbName) > 0)
        names.append(kSystemDbName);
    for (const QString &name : names) {
        const QByteArray from = QFile::encodeName(seeded + QLatin1Char('/') + name);
        const QByteArray to = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat existing {
        };
        if (::lstat(to.constData(), &existing) == 0)
            continue;
        if (::rename(from.constData(), to.constData()) != 0)
            return false;
    }
    QDir(seeded).removeRecursively();
    return true;
}

// What starts that were killed left beside the folder: a seeding that
// completed moves in, any other is removed. Runs under the folder's lock
// only, so no start still at work loses its staging.
bool SettleStaging(const QString &folder)
{
    for (const QString &staging : StagingFolders(folder, StagingPrefix(folder)))
        QDir(staging).removeRecursively();
    for (const QString &seeded : StagingFolders(folder, SeededPrefix(folder)))
        if (!MoveSeededFiles(seeded, folder))
            return false;
    return true;
}
} // namespace

namespace
{
// Whether an entry of a folder is one that this program writes there: the
// shipped files, the databases, year folders, backups, audit listings and
// the leftovers of a restore or of the folder's lock.
bool IsOurEntry(const QString &name)
{
    static const QRegularExpression ours(
        QStringLiteral(
            "^(System_Querrin\\.mdb|Tem_Querrin\\.mdb|Pellmarsh\\.mdb|Pellmarsh\\.ini|Province\\.txt|"
            "帮助\\.chm|restore\\.journal|Pellmarsh\\.lock|\\d{4}[YJ]_Querrin\\.mdb)(\\..*|-.*)?$|"
            "^(\\d{4}|back|Error|backup-.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    return ours.match(name).hasMatch();
}

QStringList FolderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QString CannotCreate(const QString &folder)
{
    return QStringLiteral("创建本地") + folder + QStringLiteral("文件目录失败！");
}

// Seeds folder, which holds nothing but its lock, in a private staging
// folder beside it. The staging folder is renamed when its seeding is
// complete and its files then move in, the system database last, so a start
// killed half way leaves a staging folder that the next start removes (the
// folder is still new then) or one that it moves in.
bool SeedNewFolder(const QString &folder, QString *error)
{
    const QString parent = QFileInfo(folder).absolutePath();
    QTemporaryDir staging(parent + QLatin1Char('/') + StagingPrefix(folder) + QStringLiteral("XXXXXX"));
    if (!staging.isValid()) {
        if (error)
            *error = CannotCreate(folder);
        return false;
    }
    if (!SeedProgramFolder(staging.path(), error))
        return false;
    const QString seeded = parent + QLatin1Char('/') + SeededPrefix(folder) + staging.path().right(6);
    if (!QDir().rename(staging.path(), seeded)) {
        if (error)
            *error = CannotCreate(folder);
        return false;
    }
    staging.setAutoRemove(false);
    if (!MoveSeededFiles(seeded, folder)) {
        if (error)
            *error = CannotCreate(folder);
        return false;
    }
    return true;
}
} // namespace

TFolderStart PrepareProgramFolder(const QStringList &arguments, QString *folderOut,
                                  std::unique_ptr<FolderLock> *lockOut, QString *error)
{
    auto fail = [&](const QString &text) {
        if (error)
            *error = text;
        return TFolderStart::Failed;
    };
    const QString chosen = ChooseHomeFolder(arguments);
    if (chosen.isEmpty())
        return fail(QStringLiteral("没有可用的程序目录"));
    const QString folder = QDir::cleanPath(QFileInfo(NormalizePath(chosen)).absoluteFilePath());
    if (folderOut)
        *folderOut = folder;
    const QByteArray path = QFile::encodeName(folder);
    if (QFileInfo(folder).isDir()) {
        const QStringList entries = FolderEntries(folder);
        if (!entries.isEmpty() && std::none_of(entries.cbegin(), entries.cend(), IsOurEntry))
            // Another program's folder, or a typing error: nothing in it is
            // touched, not even by the lock.
            return fail(
                QStringLiteral("目录") + folder +
                QStringLiteral("中已有其他文件，不是本系统的程序目录，请另选一个空目录或本系统的程序目录！"));
    } else {
        // A new folder is made private at once; the lock goes into it before
        // anything else does. Another start making it at the same moment is
        // told by the lock.
        if (!QDir().mkpath(QFileInfo(folder).absolutePath()) ||
            (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) || !QFileInfo(folder).isDir())
            return fail(CannotCreate(folder));
    }
    auto lock = std::make_unique<FolderLock>(folder);
    if (!lock->tryLock()) {
        if (!lock->error().isEmpty())
            return fail(QStringLiteral("无法锁定程序目录") + folder + QStringLiteral("：") + lock->error());
        if (lockOut)
            *lockOut = std::move(lock);
        return TFolderStart::InUse;
    }
    // From here on this start is the folder's only one. Staging goes beside
    // the real folder, so that its files move in by a rename even when the
    // folder is a link to another file system.
    QString real = QFileInfo(folder).canonicalFilePath();
    if (real.isEmpty())
        real = folder;
    if (!SettleStaging(real))
        return fail(CannotCreate(folder));
    QStringList entries = FolderEntries(folder);
    entries.removeAll(kFolderLockName);
    if (entries.isEmpty() && !SeedNewFolder(real, error))
        return TFolderStart::Failed;
    if (lockOut)
        *lockOut = std::move(lock);
    return TFolderStart::Ready;
}

namespace
{
// SQLite names the super-journal of a commit across files after the main
// file: "-mj", six hex digits, a 9 and two more. Each file's rollback
// journal records its full name until the commit is complete.
bool IsSuperJournalName(const QString &name)
{
    static const QRegularExpression superName(QStringLiteral("^.+-mj[0-9A-F]{6}9[0-9A-F]{2}$"));
    return superName.match(name).hasMatch();
}

// Removes the super-journals in folder that no rollback journal names. One
// that a hot journal names stays: without it SQLite would take the cut
// commit for complete and skip the roll back of that file.
void RemoveOrphanedSuperJournals(const QString &folder)
{
    const QDir dir(folder);
    QStringList supers = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    supers.removeIf([](const QString &name) { return !IsSuperJournalName(name); });
    if (supers.isEmpty())
        return;
    QDirIterator journals(folder, {QStringLiteral("*-journal")}, QDir::Files | QDir::Hidden | QDir::System,
                          QDirIterator::Subdirectories);
    while (journals.hasNext() && !supers.isEmpty()) {
        QFile journal(journals.next());
        // A journal that cannot be read may name any of them.
        if (!journal.open(QIODevice::ReadOnly))
            return;
        const QByteArray content = journal.readAll();
        supers.removeIf([&](const QString &name) { return content.contains(QFile::encodeName(name)); });
    }
    for (const QString &name : supers)
        QFile::remove(dir.filePath(name));
}
} // namespace

QString FolderInUseMessage(const QString &folder, const QString &holder)
{
    return QStringLiteral("程序目录") + folder + QStringLiteral("正在被用户") +
           (holder.isEmpty() ? QStringLiteral("(未知)") : holder) +
           QStringLiteral("使用，不能同时再运行一个本系统！");
}

bool OpenProgramFolder(const QString &folder, QString *error)
{
    SetHomeFolder(folder);
    // A restore cut short is settled before any database is opened.
    try {
        RecoverInterruptedRestore(folder);
    } catch (const AppError &failure) {
        if (error)
            *error = QStringLiteral("上次数据库还原没有完成，无法恢复：") + failure.message();
        return false;
    }
    RemoveOrphanedSuperJournals(folder);
    return true;
}

bool SetUpProgramFolder(const QStringList &arguments, QString *error)
{
    QString folder;
    std::unique_ptr<FolderLock> lock;
    switch (PrepareProgramFolder(arguments, &folder, &lock, error)) {
    case TFolderStart::Ready:
        return OpenProgramFolder(folder, error);
    case TFolderStart::InUse:
        if (error)
            *error = FolderInUseMessage(folder, lock->holder());
        return false;
    case TFolderStart::Failed:
        break;
    }
    return false;
}
