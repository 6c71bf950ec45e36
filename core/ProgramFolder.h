#pragma once

#include <QString>
#include <QStringList>

// Chooses the program folder (--home DIR, $PELLMARSH_HOME, the user's data
// folder) and seeds it when it does not exist yet or is empty. A folder that
// holds files, none of them the program's, is refused and left as it is; any
// other existing folder is used as it stands. folder gets the chosen folder.
// Returns false with error set when the folder is refused or cannot be seeded.
bool PrepareProgramFolder(const QStringList &arguments, QString *folder, QString *error = nullptr);
// Makes folder the program folder (GetAppPath), after a restore that was cut
// short in it has been settled.
bool OpenProgramFolder(const QString &folder, QString *error = nullptr);
// Both of the above.
bool SetUpProgramFolder(const QStringList &arguments, QString *error = nullptr);
// Writes the shipped files into folder: the system database, the empty
// yearly database, Pellmarsh.ini and the pictures. Existing files are kept.
bool SeedProgramFolder(const QString &folder, QString *error = nullptr);

inline const QString kSystemDbName = QStringLiteral("System_Querrin.mdb");
inline const QString kTemplateDbName = QStringLiteral("Tem_Querrin.mdb");
