/*
 * Reads, writes, lists and copies files for tests, and swaps TMPDIR for as long as a guard object
 * lives. Nothing here reports an error: a file that cannot be opened reads as empty bytes or stays
 * unwritten, and a failed copy is passed over.
 */
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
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

// had tells an unset TMPDIR from an empty one, which read the same in saved, so that the
// destructor can unset it again.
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

void CopyTree(const QString &from, const QString &to)
{
    // QFile::copy does not overwrite, so old files have to go first.
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(source, target);
    }
}
