#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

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

bool SetUpProgramFolder(const QStringList &arguments, QString *error)
{
    const QString folder = ChooseHomeFolder(arguments);
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可用的程序目录");
        return false;
    }
    QString createError;
    const bool created = CreatePrivateFolder(folder, &createError);
    if (!created && !QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("创建本地") + folder + QStringLiteral("文件目录失败！");
        return false;
    }
    if (created && !SeedProgramFolder(folder, error))
        return false;
    SetHomeFolder(folder);
    return true;
}
