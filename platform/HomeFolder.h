#pragma once

#include <QString>
#include <QStringList>

// The program folder: every data file of the program lives in it.
// Chosen by "--home DIR" (or "--home=DIR"), else $PELLMARSH_HOME, else
// QStandardPaths::AppDataLocation.
QString ChooseHomeFolder(const QStringList &arguments);
// The current program folder, absolute, with a trailing "/". Empty before SetHomeFolder.
QString HomeFolder();
void SetHomeFolder(const QString &folder);
// Creates the folder (and parents) with mode 0700 when it does not exist.
// Returns true when it was created now (the caller then seeds it).
bool CreatePrivateFolder(const QString &folder, QString *error = nullptr);
