#pragma once

// Taking a unit's staff list over from an archive of another system: a
// password zip of two recordsets in XML, the units (Enterprise.xml) and the
// employees (Employee.xml). The archive is outside input: it is unpacked
// into a private temporary folder under caps, its XML is parsed without
// entities, and every value reaches the database as a bound parameter.

#include "entry/ImportEarlier.h"
#include "entry/XmlRecordset.h"

#include <QList>
#include <QString>

struct TImportArchive {
    QString Refusal; // the message when the archive cannot be used
    TXmlRecordset Units;
    TXmlRecordset Employees;
    // The first-level unit when the archive has exactly one.
    QString OnlyUnitCode, OnlyUnitName;
};

// Reads the archive with the pack password, else with the cipher key (both
// settings). Years up to 2007 refuse every archive. Nothing is written
// outside the private folder, which is gone when this returns.
TImportArchive ReadImportArchive(const QString &zipFile, int businessYear);

// Writes the archive's units into a new database file (table Enterprise) for
// the unit picker; throws AppError.
void WriteEnterpriseTable(const TXmlRecordset &units, const QString &databaseFile);

// An employee that was not stored: the values the sheet shows for
// correction, and its line of the error listing.
struct TRejectedEmployee {
    QString Name, IDCard, Duty, StandardDuty, IsUpgrade, StartWorkTime;
    double CurUseArea = 0, LengthOfService = 0, MonthWageIn98 = 0;
    QString ErrorLine;
};

struct TXmlImportResult {
    QString Refusal; // the message when nothing was imported
    int Accepted = 0;
    QList<TRejectedEmployee> Rejected; // in import order
    bool DutyAdded = false;
    QString Listing;     // the error listing, written only when an employee was rejected
    QString AutoCaption; // caption of the report's auto-number column, empty when none
};

// Rows of the unit in the report (the import replaces them).
int CountUnitRows(const TImportContext &context);

// Replaces the unit's rows of the report by the valid employees of archive
// unit enCode and recalculates the formulas reading the report, in one
// transaction on the year's database; unknown duties join table Duty in the
// same transaction. Rejected employees are listed in "Error\" + enName + "["
// + enCode + "]错误数据.txt". Throws AppError (nothing written) on failure.
TXmlImportResult ImportEmployees(const TImportContext &context, const TXmlRecordset &employees,
                                 const QString &enCode, const QString &enName);

// A start of work as the archive writes it (2001-03-15, 2001年3月,
// 2001-03-01T00:00:00 …) as year and month (yyyy-mm); empty when it cannot
// be read.
QString StartOfWork(const QString &text);
