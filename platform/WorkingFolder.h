#pragma once

#include <QString>
#include <QStringList>

// A private working folder (parent + prefix + six characters, owner only)
// that the process working in it holds by an advisory lock on a file in it.
// The system releases the lock however the process ends, so a later sweep
// tells the folder of a killed process from one still in use and removes
// only the first. The folder and everything in it go with the object.
class WorkingFolder
{
public:
    WorkingFolder(const QString &parent, const QString &prefix);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder &) = delete;
    WorkingFolder &operator=(const WorkingFolder &) = delete;

    // False when the folder could not be made or locked; errorString says why.
    bool isValid() const { return lockFd >= 0; }
    QString path() const { return folder; }
    QString filePath(const QString &name) const { return folder + QLatin1Char('/') + name; }
    QString errorString() const { return error; }

    // Removes the folders parent/<prefix>?????? of the given prefixes that
    // no live process holds; folders without the lock file are not ours
    // unless empty.
    static void RemoveStale(const QString &parent, const QStringList &prefixes);

private:
    static void RemoveFolder(const QString &path);

    QString folder;
    QString error;
    int lockFd = -1;
};
