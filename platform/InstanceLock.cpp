#include "platform/InstanceLock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

QString InstanceLock::DefaultPath(const QString &name)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return runtime + QLatin1Char('/') + name + QStringLiteral(".lock");
    // No private folder: the user's id keeps the name apart from other users'.
    return QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-%1.lock").arg(getuid());
}

InstanceLock::InstanceLock(const QString &name, const QString &folder)
    : file(folder.isEmpty() ? DefaultPath(name) : folder + QLatin1Char('/') + name + QStringLiteral(".lock")),
      lock(std::make_unique<QLockFile>(file))
{
    // A lock left by a crashed copy is taken over (QLockFile checks the pid);
    // a live one is never considered stale.
    lock->setStaleLockTime(0);
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::tryLock()
{
    return lock->isLocked() || lock->tryLock(0);
}

bool InstanceLock::isLocked() const
{
    return lock->isLocked();
}
