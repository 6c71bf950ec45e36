#pragma once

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

QList<DutyRow> ReadDuties();

// Why name cannot be added; empty when it can.
QString CheckNewDuty(const QString &name);
// Why the duty cannot be renamed to name; empty when it can. Counts its use.
QString CheckRenameDuty(const DutyRow &row, const QString &name);

void AddDuty(const QString &name);
void RenameDuty(int code, const QString &name);
void DeleteDuties(const QList<int> &codes);

// Report data rows of every yearly database that refer to the duty (by code
// or by name, as the report column says). A yearly database that cannot be
// opened or read counts as using it.
int DutyUseCount(int code, const QString &name);

} // namespace duty
