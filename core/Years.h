#pragma once

#include "core/Outcome.h"
#include "core/Session.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// Business years and their databases: opening a year, creating one, keeping
// the Province table and its links in place.

// Tables of the system database that every yearly file links, in link order.
const QStringList &SharedLinkedTables();

QString BudgetDbFileName(int year); // "2026Y_Querrin.mdb"
QString FinalDbFileName(int year);  // "2026J_Querrin.mdb"

// A business year whose databases are open: the year part of a session.
struct TOpenedYear : TOutcome {
    int Year = 0;
    int YearId = 0;
    QString YearFolder;
    QString BudgetDbPath;
    QString FinalDbPath;
    TDatabases *Databases = nullptr; // the set the year was opened on

    // session moved onto this year (and onto the databases it was opened
    // on), the rest of it as it was.
    TSession AppliedTo(TSession session) const;
    // A year not opened, with outcome's messages.
    static TOpenedYear NotOpened(const TOutcome &outcome);
};

// Connects the two databases of year and, only when that worked, returns it
// opened. On failure not ok with the error "<year>年业务数据库连接失败！请检查！"
// (or why the file's upgrade failed); the open connections stay on the
// previous year. The year is read from the system database of databases and
// opened on its budget and final-accounts databases.
TOpenedYear OpenYearDatabases(TDatabases &databases, int year);

// Creates the files, links and rows of year, all or nothing: new yearly
// files are made under a pending name and renamed into place once the year
// is registered. Never overwrites an existing yearly file (one kept from an
// older crash is linked and used). withBudget false leaves out the budget
// database (the year 2007). Throws AppError with the program's messages
// (folder not creatable, template database missing); then nothing of the
// year remains.
void CreateYearFiles(TDatabases &databases, int year, bool withBudget);
// Completes or undoes a year creation that a crash cut short: pending files
// of a registered year are renamed into place, those of an unregistered one
// removed with its empty folder. Run at every start and before a creation;
// db is the system database.
void FinishYearCreations(TConnection db);

// The coming year at the first login of a run (currentYear 0: this calendar
// year + 1), else currentYear, the year of the login in force: created when
// the Years table lacks it, then opened; LastYear written;
// EnsureProvinceTable. Throws AppError. Not ok when the year existed already
// or could not be opened; the outcome carries the messages of the opening,
// the ini write and the Province table in their order.
TOpenedYear CreateYearDatabases(TDatabases &databases, int currentYear);
// The same for an explicit year (the year-creation panel and the year window).
TOpenedYear CreateYearDatabasesFor(TDatabases &databases, int year, bool withBudget);

// Readers of the system database db; each throws AppError when it fails.
// Whether Years has a row for year.
bool YearExists(TConnection db, int year);
// Years other than current, in year order.
QList<int> OtherYears(TConnection db, int current);
// Largest CurYear of Years; Null when there is none.
QVariant MaxYear(TConnection db);
// OperationDatabase rows of year for dataType (1 budget, 2 final accounts).
int CountYearDatabases(TConnection db, int year, int dataType);

// Makes sure the system database has the Province table (filled from the GBK
// file "Province.txt" when it is missing or empty) and that the files of
// year link it. The outcome carries "省份文件不存在！" or "添加省份失败！"
// when the table could not be filled.
TOutcome EnsureProvinceTable(TDatabases &databases, int year);
void LinkProvinceTable(TDatabases &databases, int year);

// The status text "系统业务年度:[<year>]".
QString YearStatusText(int year);
