#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

NoSystemTempFolder::NoSystemTempFolder() : saved(qgetenv("TMPDIR")), had(qEnvironmentVariableIsSet("TMPDIR"))
{
    qputenv("TMPDIR", "/nonexistent-system-temp-folder");
}

NoSystemTempFolder::~NoSystemTempFolder()
{
    if (had)
        qputenv("TMPDIR", saved);
    else
        qunsetenv("TMPDIR");
}

QStringList UnpackFoldersIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("unpack-*")},
                                  QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}
