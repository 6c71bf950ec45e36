#pragma once

#include <QString>
#include <memory>

class QLockFile;

// Stand-in for the named mutex that keeps a second copy of the program from
// starting: a lock file in the temporary folder under the mutex name.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &name = QStringLiteral("QDTarnwell"),
                          const QString &folder = QString());
    ~InstanceLock();
    // True when this process now holds the lock; false when another live process does.
    bool tryLock();
    bool isLocked() const;

private:
    std::unique_ptr<QLockFile> lock;
};
