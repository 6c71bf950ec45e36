#pragma once

#include <QString>
#include <memory>

class QLockFile;

// Stand-in for the named mutex that keeps a second copy of the program from
// starting: a lock file under the mutex name in the user's own runtime
// folder, so that one user's copy never refuses or blocks another user's.
class InstanceLock
{
public:
    explicit InstanceLock(const QString &name = QStringLiteral("QDTarnwell"),
                          const QString &folder = QString());
    ~InstanceLock();
    // True when this process now holds the lock; false when another live process does.
    bool tryLock();
    bool isLocked() const;
    // The lock file.
    const QString &path() const { return file; }

    // The folder the lock lives in when none is given: the user's runtime
    // folder (private to the user); where the system has none, the temporary
    // folder, with the user's name in the lock's name.
    static QString DefaultPath(const QString &name);

private:
    QString file;
    std::unique_ptr<QLockFile> lock;
};
