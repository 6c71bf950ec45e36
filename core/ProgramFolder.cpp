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
#include <QTemporaryDir>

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

bool SetUpProgramFolder(const QStringList &arguments, QString *error)
{
    const QString chosen = ChooseHomeFolder(arguments);
    if (chosen.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可用的程序目录");
        return false;
    }
    const QString folder = QDir::cleanPath(QFileInfo(NormalizePath(chosen)).absoluteFilePath());
    auto cannotCreate = [&] {
        if (error)
            *error = QStringLiteral("创建本地") + folder + QStringLiteral("文件目录失败！");
        return false;
    };
    if (!QFileInfo(folder).isDir()) {
        // A new folder is seeded in a private staging folder beside it and
        // renamed into place when complete, so a start that is killed half
        // way leaves no folder at all and the next start seeds again.
        const QString parent = QFileInfo(folder).absolutePath();
        if (!QDir().mkpath(parent))
            return cannotCreate();
        RemoveStaleStaging(folder);
        QTemporaryDir staging(parent + QLatin1Char('/') + StagingPrefix(folder) + QStringLiteral("XXXXXX"));
        if (!staging.isValid())
            return cannotCreate();
        if (!SeedProgramFolder(staging.path(), error))
            return false;
        // Renamed away, the staging folder is gone and its removal does nothing.
        if (!QDir().rename(staging.path(), folder) && !QFileInfo(folder).isDir())
            return cannotCreate();
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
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
