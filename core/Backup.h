#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

class WorkingFolder;

// Backup and restore of the program's databases: the system database, the
// template database and every yearly database, each copied whole by a
// statement of its own (VACUUM INTO) into one zip archive and brought back
// from it. Every statement runs through a database object, so a failing one
// is reported like any other.

// Names (relative to the program folder) of the databases a backup holds:
// the two shipped ones and the yearly files the system database lists, as
// far as they exist.
QStringList ProgramDatabaseNames();

// Default archive: program folder + "back/backPellmarsh" + YYYYMMDDHH + ".RAR".
QString DefaultBackupName(const QDateTime &now = QDateTime::currentDateTime());

// Writes a consistent copy of every program database into zipFile (replacing
// it only once complete). Throws AppError.
void BackupDatabases(const QString &zipFile);

// Replaces the program's databases by those of zipFile. The archive is
// checked first (only database names of the program, sizes capped, the
// system database present, every file a whole SQLite database of the right
// kind); the old files are kept until every new one is in place, and put
// back when a swap fails. The swap is journalled, so a restore that is
// killed half way is finished at the next start (RecoverInterruptedRestore)
// and the folder never holds a mix of old and new files. The caller closes the connections before and opens
// them again after. Throws AppError with the reason; nothing changed then.
void RestoreDatabases(const QString &zipFile);

// Brings the program folder back to one whole set of databases after a
// restore that was cut short: finishes the swap when the journal says so, or
// undoes it; removes the leftovers of a restore or backup. Runs at start-up
// before any connection opens. Throws AppError when the folder cannot be
// settled.
void RecoverInterruptedRestore(const QString &programFolder);
// Removes the working folders that a backup, restore or unpacking killed
// half way left in the program folder; those still in use are kept.
// RecoverInterruptedRestore runs it first.
void RemoveStaleStagingFolders(const QString &programFolder);
// A new working folder in the program folder for unpacking an archive that
// comes in (data and template packs, XML archives, reference files); check
// isValid(). It goes with the object, or at the next start after a kill.
std::unique_ptr<WorkingFolder> NewUnpackFolder();
// Whether the program folder holds a restore that is not yet settled; its
// databases must not be opened then.
bool RestorePending();

// Whether name is one of the program's database file names.
bool IsProgramDatabaseName(const QString &name);
