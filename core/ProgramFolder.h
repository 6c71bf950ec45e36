#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class FolderLock;

enum class TFolderStart {
    Ready,  // the folder is locked by this start and seeded when it was new
    InUse,  // another running copy holds the folder's lock
    Failed, // refused, or it cannot be created, locked or seeded (error says why)
};

// Chooses the program folder (--home DIR, $PELLMARSH_HOME, the user's data
// folder) and takes its lock before anything in it is created, seeded or
// cleaned up. A folder that holds files, none of them the program's, is
// refused and left as it is, lock file included. A new folder is created
// private; under the lock, what killed starts left beside it is settled and
// a folder holding nothing but the lock is seeded. Any other folder is used
// as it stands. folder gets the chosen folder; lock gets the lock, held when
// Ready, naming its holder when InUse.
TFolderStart PrepareProgramFolder(const QStringList &arguments, QString *folder,
                                  std::unique_ptr<FolderLock> *lock, QString *error = nullptr);
// The message of a start that finds the folder's lock held by holder.
QString FolderInUseMessage(const QString &folder, const QString &holder);
// Makes folder the program folder (GetAppPath), after a restore that was cut
// short in it has been settled and the super-journals that no journal needs
// have been removed. Runs under the folder's lock.
bool OpenProgramFolder(const QString &folder, QString *error = nullptr);
// Both of the above, the lock held while they run.
bool SetUpProgramFolder(const QStringList &arguments, QString *error = nullptr);
// Writes the shipped files into folder: the system database, the empty
// yearly database, Pellmarsh.ini and the pictures. Existing files are kept.
bool SeedProgramFolder(const QString &folder, QString *error = nullptr);

inline const QString kSystemDbName = QStringLiteral("System_Querrin.mdb");
inline const QString kTemplateDbName = QStringLiteral("Tem_Querrin.mdb");
