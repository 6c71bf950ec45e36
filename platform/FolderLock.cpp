#include "platform/FolderLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool discardName(int fd)
{
    return ftruncate(fd, 0) == 0;
}
} // namespace

QString FolderLock::CurrentUserName()
{
    if (const passwd *entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    const QString fromEnvironment = qEnvironmentVariable("USER");
    return fromEnvironment.isEmpty() ? QString::number(geteuid()) : fromEnvironment;
}

FolderLock::FolderLock(const QString &folder)
    : file(folder + (folder.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + kFolderLockName)
{
}

FolderLock::~FolderLock()
{
    if (fd >= 0) {
        if (locked) {
            // The name goes with the lock; a copy that reads the file later
            // finds it unlocked whatever it says.
            discardName(fd);
            flock(fd, LOCK_UN);
        }
        ::close(fd);
    }
}

bool FolderLock::tryLock()
{
    if (isLocked())
        return true;
    const QByteArray name = QFile::encodeName(file);
    if (fd < 0) {
        // Everyone who may use the folder may take its lock: the folder's own
        // rights decide who reaches the file.
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0)
            fchmod(fd, 0666);
        else
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            errorText = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int failure = errno;
        if (failure != EWOULDBLOCK) {
            errorText = QString::fromLocal8Bit(std::strerror(failure));
            return false;
        }
        char buffer[256] = {};
        const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
        holderName = got > 0 ? QString::fromUtf8(buffer, int(got)).section(QLatin1Char('\n'), 0, 0).trimmed()
                             : QString();
        return false;
    }
    locked = true;
    const QByteArray record = CurrentUserName().toUtf8() + '\n' + QByteArray::number(qint64(getpid())) + '\n';
    // Read-only to this user, the file keeps no name: the lock holds all the same.
    [[maybe_unused]] const bool named =
        discardName(fd) && pwrite(fd, record.constData(), size_t(record.size()), 0) == record.size();
    return true;
}
