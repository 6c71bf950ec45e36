#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Brings the system database to the current release at every start: missing
// tables and columns, the unit code rule (Options '01') and the department
// reference list. Throws AppError when the system database is not connected
// (the start-up then ends).
void UpgradeSystemDb();

// The department reference data that the upgrade enforces.
struct TDeptReference {
    QList<QPair<QString, QString>> Seeds; // code, name: inserted when missing
    QString RetiredWhenPresent;           // deleted when present
    QList<QPair<QString, QString>> Names; // code, name: name enforced
    QString RetiredAlways;                // deleted after the names (also a seed)
    QPair<QString, QString> LastName;     // one more enforced name
};
const TDeptReference &DeptReference();

// Sets AppSvr's migration and upgrade hooks to the routines of this folder.
void InstallStartupHooks();
