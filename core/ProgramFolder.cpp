#include "core/ProgramFolder.h"
#include "core/Backup.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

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
// Prefix of the staging folders that a first start seeds beside the folder.
QString StagingPrefix(const QString &folder)
{
    return QStringLiteral(".") + QFileInfo(folder).fileName() + QStringLiteral(".seeding-");
}

// Staging folders of starts that were killed before they completed.
void RemoveStaleStaging(const QString &folder)
{
    QDir parent(QFileInfo(folder).absolutePath());
    const QStringList stale = parent.entryList({StagingPrefix(folder) + QLatin1Char('*')},
                                               QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : stale)
        QDir(parent.filePath(name)).removeRecursively();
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

// Seeds folder, which must not exist or be empty, in a private staging folder
// beside it that is renamed into place when complete: a start killed half way
// leaves no folder (or the empty one) and the next start seeds again.
bool SeedInPlace(const QString &folder, bool existsEmpty, QString *error)
{
    auto cannotCreate = [&] {
        if (error)
            *error = QStringLiteral("创建本地") + folder + QStringLiteral("文件目录失败！");
        return false;
    };
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return cannotCreate();
    RemoveStaleStaging(folder);
    QTemporaryDir staging(parent + QLatin1Char('/') + StagingPrefix(folder) + QStringLiteral("XXXXXX"));
    if (!staging.isValid())
        return cannotCreate();
    if (!SeedProgramFolder(staging.path(), error))
        return false;
    const QByteArray from = QFile::encodeName(staging.path());
    const QByteArray to = QFile::encodeName(folder);
    mode_t mode = 0700;
    if (existsEmpty) {
        // The folder someone made for the program keeps the rights given to it.
        struct stat before {
        };
        if (::stat(to.constData(), &before) == 0)
            mode = before.st_mode & 07777;
        // rename() replaces an empty folder in one step and refuses one that
        // is no longer empty, so nothing put there meanwhile is lost.
        if (::rename(from.constData(), to.constData()) != 0)
            return cannotCreate();
    } else if (!QDir().rename(staging.path(), folder) && !QFileInfo(folder).isDir()) {
        return cannotCreate();
    }
    ::chmod(to.constData(), mode);
    return true;
}
} // namespace

bool PrepareProgramFolder(const QStringList &arguments, QString *folderOut, QString *error)
{
    const QString chosen = ChooseHomeFolder(arguments);
    if (chosen.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可用的程序目录");
        return false;
    }
    const QString folder = QDir::cleanPath(QFileInfo(NormalizePath(chosen)).absoluteFilePath());
    if (folderOut)
        *folderOut = folder;
    if (!QFileInfo(folder).isDir())
        return SeedInPlace(folder, false, error);
    const QStringList entries = FolderEntries(folder);
    if (entries.isEmpty())
        return SeedInPlace(folder, true, error);
    if (std::none_of(entries.cbegin(), entries.cend(), IsOurEntry)) {
        // Another program's folder, or a typing error: nothing in it is touched.
        if (error)
            *error =
                QStringLiteral("目录") + folder +
                QStringLiteral("中已有其他文件，不是本系统的程序目录，请另选一个空目录或本系统的程序目录！");
        return false;
    }
    return true;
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
    return true;
}

bool SetUpProgramFolder(const QStringList &arguments, QString *error)
{
    QString folder;
    return PrepareProgramFolder(arguments, &folder, error) && OpenProgramFolder(folder, error);
}
