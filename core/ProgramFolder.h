#pragma once

#include <QString>
#include <QStringList>

// Chooses the program folder (--home DIR, $PELLMARSH_HOME, the user's data
// folder), creates and seeds it when it does not exist yet, and makes it the
// program folder (GetAppPath). An existing folder is used as it stands,
// after a restore that was cut short in it has been settled.
// Returns false with error set when the folder cannot be created or seeded.
bool SetUpProgramFolder(const QStringList &arguments, QString *error = nullptr);
// Writes the shipped files into folder: the system database, the empty
// yearly database, Pellmarsh.ini and the pictures. Existing files are kept.
bool SeedProgramFolder(const QString &folder, QString *error = nullptr);

inline const QString kSystemDbName = QStringLiteral("System_Querrin.mdb");
inline const QString kTemplateDbName = QStringLiteral("Tem_Querrin.mdb");
