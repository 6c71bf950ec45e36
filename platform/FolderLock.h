#pragma once

#include <QString>

// A lock held in a folder for as long as this object lives: one running copy
// per program folder, whoever runs it. The lock is an advisory lock on a file
// in the folder, so the system drops it with the process however the process
// ends, and the file records who holds it for the message of the next start.
class FolderLock
{
public:
    explicit FolderLock(const QString &folder);
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // True when this object now holds the lock. False when another copy holds
    // it (holder() names its user) or the lock file cannot be opened (error()).
    bool tryLock();
    bool isLocked() const { return fd >= 0 && locked; }
    // The user name written by the copy that holds the lock; empty when unknown.
    const QString &holder() const { return holderName; }
    const QString &error() const { return errorText; }
    const QString &path() const { return file; }

    // The login name of the user this process runs as.
    static QString CurrentUserName();

private:
    QString file;
    int fd = -1;
    bool locked = false;
    QString holderName;
    QString errorText;
};

inline const QString kFolderLockName = QStringLiteral("Pellmarsh.lock");
