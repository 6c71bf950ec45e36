#pragma once

#include "core/Database.h"

#include <QList>
#include <QString>

// The duty list (职务/职称) of the system database and how much report data
// refers to each duty.
namespace duty
{

struct DutyRow {
    int code = 0;
    QString name;
    bool isSys = false;
};

// db is the system database throughout; every function throws AppError
// when a statement on it fails.
QList<DutyRow> ReadDuties(TConnection db);

// Why name cannot be added; empty when it can.
QString CheckNewDuty(TConnection db, const QString &name);
// Why the duty cannot be renamed to name; empty when it can. Counts its use.
QString CheckRenameDuty(TConnection db, const DutyRow &row, const QString &name);

void AddDuty(TConnection db, const QString &name);
void RenameDuty(TConnection db, int code, const QString &name);
void DeleteDuties(TConnection db, const QList<int> &codes);

// Report data rows of every yearly database listed in the system database
// that refer to the duty (by code or by name, as the report column says). A
// yearly database that cannot be opened or read counts as using it.
int DutyUseCount(TConnection db, int code, const QString &name);

} // namespace duty
