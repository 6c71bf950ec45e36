#pragma once

// The data audit of stored report rows and the error listings that every
// audit writes.

#include "core/Database.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

// A report as the packer and receiver hand it to the audit (the applied
// ReportM row).
struct TRpt {
    QString TableName;
    QString Title;    // RepNum + " " + ShowStr
    QString UnitType; // "0" for every unit, else a unit type code
    int Id = 0;
    int MoneyUnit = 0;
    int RepType = 0; // 0 fixed rows, 1 list
    int StartRow = 0;
};
// The entry of an applied report read from ReportM of db.
TRpt ReadRpt(int reportId, TConnection db);

// Kinds of section lines of WriteErrorLine.
enum ErrorLineKind : int { kErrorLinePlain = 0, kErrorLineNotSaved = 1, kErrorLineHeader = 2 };

// An error listing: a GBK text file under the program folder's "Error"
// folder, opened for appending. Lines are written at once (a crash keeps the
// lines before it); an I/O error throws AppError.
class TErrorListing
{
public:
    // Opens fullName for appending, creating it.
    explicit TErrorListing(const QString &fullName);
    ~TErrorListing();
    TErrorListing(const TErrorListing &) = delete;
    TErrorListing &operator=(const TErrorListing &) = delete;

    const QString &FileName() const { return fileName; }
    void WriteLine(const QString &text);
    // kind 0 the text; 1 the "not saved" section line; 2 the section header,
    // worded for a window that is browsing (editing false) or editing; other
    // kinds write nothing.
    void WriteErrorLine(const QString &text, int kind, bool editing = false);
    void Close();

private:
    QString fileName;
    std::unique_ptr<QFile> file;
};

// A name from units, reports or packs made safe as one file name: path
// separators, drive colons, wildcard and control characters become "_", and
// names that are only dots become "_"; never empty.
QString SafeFileName(const QString &name);
// Full name of listing `fileName` (made safe) in the program folder's Error
// folder.
QString ErrorListingPath(const QString &fileName);
// Deletes an old listing of that name and creates the folder and the empty
// file; returns its full name. Throws AppError when it cannot be created.
QString StartErrorListing(const QString &fileName);

// Audits the stored rows of `report` for every unit of `units` (an open query
// of Unit rows with at least id, UnitCode, Name and UnitTypeCode and the
// fields that the report's edit conditions name; walked from its first row
// and left at its end). Reads the report's data tables, or their "Tmp" work
// copies when useWorkTables, also for the reports that cross-report formulas
// read. year: the business year (its units, its ID number rules). Findings
// are appended to `listing`; true when there were none.
// `progress` receives "正在审核【" code name "】的数据..." per audited unit.
bool AuditUnitData(const TRpt &report, TAdoQuery &units, TConnection db, int year, TErrorListing &listing,
                   bool useWorkTables, const std::function<void(const QString &)> &progress = {});
// An audit of several reports over one set of units, as the packer and the
// receiver run it: the templates of all its reports (columns, column
// formulas, cell formulas) and the columns of their tables are read when the
// audit starts, in a few statements, and kept until it ends; nothing is kept
// beyond it. Audit writes what AuditUnitData writes for the same report (a
// report not named at the start reads its template then).
class TDataAudit
{
public:
    TDataAudit(const QList<TRpt> &reports, TConnection db, int year, TErrorListing &listing,
               bool useWorkTables);
    ~TDataAudit();
    TDataAudit(const TDataAudit &) = delete;
    TDataAudit &operator=(const TDataAudit &) = delete;

    bool Audit(const TRpt &report, TAdoQuery &units,
               const std::function<void(const QString &)> &progress = {});

    struct Templates;

private:
    void loadTemplates(const QList<TRpt> &reports);

    TConnection conn;
    int year;
    TErrorListing &listing;
    bool useWorkTables;
    // Shared with the connection's kept copy when it was read outside a
    // transaction (see the constructor).
    std::shared_ptr<Templates> templates;
    bool templatesKept = false;
};

// The data tables whose rows AuditUnitData reads for `report`: none when no
// column of it is checked and it has no table formula (its rows stay
// unread, and AuditUnitData finds nothing); else its own table and the
// tables its formulas read, without the work tables' suffix.
QStringList AuditReadTables(const TRpt &report, TConnection db);

// Whether AuditUnitData first screens the rows of all units in one pass and
// checks one by one only the units that may fail (the default), or checks
// every unit one by one. Both write the same findings; tests compare them.
void SetAuditScreening(bool on);
