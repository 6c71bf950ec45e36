/*
 * Makes, locks, empties and sweeps temporary folders on a POSIX system. The constructor creates
 * the folder and then takes an flock on the lock file inside it; lockFd stays open as long as the
 * object lives, and the destructor removes the folder before closing it. RemoveStale tries the
 * same lock on folders left behind, and RemoveFolder does the deleting for both.
 */
#include "platform/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
const QString kLockName = QStringLiteral("working.lock");
}

WorkingFolder::WorkingFolder(const QString &parent, const QString &prefix)
{
    QString base = parent;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // mkdtemp writes the six characters over the X's in place, so it needs a writable buffer,
    // which is decoded again below.
    QByteArray name = QFile::encodeName(base + prefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(name.data())) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    folder = QFile::decodeName(name);
    const int fd =
        ::open(QFile::encodeName(filePath(kLockName)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read errno before close and the removal, which can overwrite it.
        error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        RemoveFolder(folder);
        return;
    }
    lockFd = fd;
}

WorkingFolder::~WorkingFolder()
{
    // A failed constructor either made no folder or has already had it removed.
    if (lockFd < 0)
        return;
    RemoveFolder(folder);
    ::close(lockFd);
}

// The lock file goes last, so a folder cut short at any point either still
// holds its lock file or is empty: both are ours to remove, anything else is
// not.
void WorkingFolder::RemoveFolder(const QString &path)
{
    QDir dir(path);
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (entry.fileName() == kLockName)
            continue;
        // A link to a folder is removed as a link; following it would empty a folder elsewhere.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    QFile::remove(dir.filePath(kLockName));
    QDir().rmdir(path);
}

void WorkingFolder::RemoveStale(const QString &parent, const QStringList &prefixes)
{
    const QDir home(parent);
    QStringList patterns;
    for (const QString &prefix : prefixes)
        patterns << prefix + QStringLiteral("??????");
    for (const QString &name : home.entryList(patterns, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString folder = home.filePath(name);
        if (QFileInfo(folder).isSymLink())
            continue;
        if (QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            QDir().rmdir(folder);
            continue;
        }
        // Without O_CREAT the sweep puts no lock file into a folder that has none, and O_NOFOLLOW
        // refuses a link in its place.
        const int fd = ::open(QFile::encodeName(folder + QLatin1Char('/') + kLockName).constData(),
                              O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue; // not one of ours
        // Held, the folder belongs to a process still at work.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            RemoveFolder(folder);
        ::close(fd);
    }
}
