#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// Business years and their databases: opening a year, creating one, keeping
// the Province table and its links in place.

// Tables of the system database that every yearly file links, in link order.
const QStringList &SharedLinkedTables();

QString BudgetDbFileName(int year); // "2026Y_Querrin.mdb"
QString FinalDbFileName(int year);  // "2026J_Querrin.mdb"

// Connects the two databases of year and, only when that worked, makes it the
// current year (gCurYear, gYearId, gBudgetDbPath, gFinalDbPath). On failure
// the error box "<year>年业务数据库连接失败！请检查！" and false; the login
// state and the open connections stay on the previous year.
bool OpenYearDatabases(int year);

// Creates the files, links and rows of year. Never overwrites an existing
// yearly file; the Years and OperationDatabase rows are written last in one
// transaction, and links that already exist are kept, so a year left half
// made by a crash is completed by the next call. withBudget false leaves out
// the budget database (the year 2007). Throws AppError with the program's
// messages (folder not creatable, template database missing).
void CreateYearFiles(int year, bool withBudget);

// The coming year at the first login of a run (gCurYear 0: this calendar
// year + 1), else gCurYear: created when the Years table lacks it, then
// opened; LastYear written; EnsureProvinceTable. panelYear is the year shown
// in the login's year-creation panel (2007 there leaves out the budget
// database). Throws AppError. Returns false when the year existed already or
// could not be opened.
bool CreateYearDatabases(int panelYear = 0);
// The same for an explicit year (the year-creation panel and the year window).
bool CreateYearDatabasesFor(int year, bool withBudget);

// Whether Years has a row for year.
bool YearExists(int year);
// Years other than current, in year order.
QList<int> OtherYears(int current);
// Largest CurYear of Years; Null when there is none.
QVariant MaxYear();
// OperationDatabase rows of year for dataType (1 budget, 2 final accounts);
// -1 when the count failed (the failure was shown).
int CountYearDatabases(int year, int dataType);

// Makes sure the system database has the Province table (filled from the GBK
// file "Province.txt" when it is missing or empty) and that the current
// year's files link it.
void EnsureProvinceTable();
void LinkProvinceTable();

// The status text "系统业务年度:[<year>]".
QString YearStatusText(int year);

// Called with the year after a year was opened by creation or a switch (the
// main window shows it in its status bar).
extern std::function<void(int)> gOnYearOpened;
