#include "platform/InstanceLock.h"

#include <QDir>
#include <QLockFile>

InstanceLock::InstanceLock(const QString &name, const QString &folder)
    : lock(std::make_unique<QLockFile>((folder.isEmpty() ? QDir::tempPath() : folder) + QLatin1Char('/') +
                                       name + QStringLiteral(".lock")))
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
