#pragma once

#include "platform/AppError.h"

#include <QList>
#include <QPair>
#include <QString>

class TDatabases;

// The system database is there but is not one of ours (an empty file,
// someone else's database): the connection is closed and the start-up ends.
// The window says so as it says a failed connection.
class TSystemDbRefused : public AppError
{
public:
    TSystemDbRefused();
};

// Brings the system database and the empty yearly database to the current
// release at every start: their schema steps, the unit code rule (Options
// '01') and the department reference list. Throws AppError when the system
// database is not connected (the start-up then ends; the start has
// said why), TSystemDbRefused when it is not ours, and AppError naming the
// file when an upgrade fails or a file is newer than the program.
void UpgradeSystemDb(TDatabases &databases);

// The department reference data that the upgrade enforces.
struct TDeptReference {
    QList<QPair<QString, QString>> Seeds; // code, name: inserted when missing
    QString RetiredWhenPresent;           // deleted when present
    QList<QPair<QString, QString>> Names; // code, name: name enforced
    QString RetiredAlways;                // deleted after the names (also a seed)
    QPair<QString, QString> LastName;     // one more enforced name
};
const TDeptReference &DeptReference();

// Sets the migration and upgrade hooks of the set of databases to the
// routines of this folder.
void InstallStartupHooks(TDatabases &databases);
