#pragma once

// Data packs written at a unit's installation: the audit before packing, the
// rows of a unit subtree in every applied input report with the unit records
// and the duty list, and the marks of what was reported.

#include "core/Session.h"
#include "entry/AuditEngine.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The unit being packed, from its tree node.
struct TPackUnit {
    QString Code;
    QString Benelux;
    bool IsDept = false;
    int IDClass = 1;
};

// Applied input reports of the year and budget type (ReportM order). Report
// table names are checked identifiers.
QList<TRpt> AppliedInputReports(const TSession &session);

// "2008住房改革支出预算报表[0102 部委甲-司乙].RAR"
QString DataPackFileName(int year, int budgetType, const TPackUnit &unit);
// "[0102部委甲-司乙]错误的上报数据.txt"
QString PackErrorListingName(const TPackUnit &unit);

// Outcome of the audit before packing. Refusal (information box) or
// ErrorText (error box) stop the run; a failed audit or possible duplicates
// leave their listing for the user to open.
struct TPackAudit {
    QString Refusal;
    QString ErrorText;
    QList<TRpt> Reports;
    bool Failed = false;       // findings; the run stops with "数据上报失败！"
    bool PossibleSame = false; // 15- and 18-digit ID numbers of one person; the user decides
    bool ReportedBefore = false;
    QString Listing; // full name of the listing (deleted when there were no findings)
};
TPackAudit CheckBeforePack(const TPackUnit &unit, const TSession &session,
                           const std::function<void(const QString &)> &progress = {});

// Writes the pack and then, in one transaction, marks the packed non-cover
// rows as reported. Throws AppError: the container's errors, or
// kDataMarkFailed plus the reason after a failed marking (the pack is
// deleted then).
void PackData(const TPackUnit &unit, const QList<TRpt> &reports, const TSession &session,
              const QString &packPath);
inline const QString kDataMarkFailed = QStringLiteral("数据库操作失败!请稍后再试。");
