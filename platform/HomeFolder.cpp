/*
 * Resolves the home folder from the command line, the environment or the platform default, and
 * holds it for the process. ChooseHomeFolder only computes a path; HomeFolder returns an empty
 * string until SetHomeFolder has stored one.
 */
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <sys/stat.h>

namespace
{
QString currentHome;
}

QString ChooseHomeFolder(const QStringList &arguments)
{
    // Starts at 1 to pass over the program name; the first match wins, and a final "--home"
    // without a value is ignored.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--home") && i + 1 < arguments.size())
            return QDir::cleanPath(QDir::current().absoluteFilePath(NormalizePath(arguments[i + 1])));
        if (arg.startsWith(QLatin1String("--home=")))
            return QDir::cleanPath(QDir::current().absoluteFilePath(NormalizePath(arg.mid(7))));
    }
    const QString env = qEnvironmentVariable("PELLMARSH_HOME");
    if (!env.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(NormalizePath(env)));
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString HomeFolder()
{
    return currentHome;
}

void SetHomeFolder(const QString &folder)
{
    currentHome =
        folder.isEmpty() ? QString() : WithTrailingSlash(QFileInfo(NormalizePath(folder)).absoluteFilePath());
}

// False with error untouched means the folder already existed, and its rights stay as they are;
// only a failed mkpath fills error.
bool CreatePrivateFolder(const QString &folder, QString *error)
{
    const QString path = NormalizePath(folder);
    if (QFileInfo(path).isDir())
        return false;
    if (!QDir().mkpath(path)) {
        if (error)
            *error = path;
        return false;
    }
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return true;
}
