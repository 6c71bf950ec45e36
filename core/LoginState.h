#pragma once

#include <QString>

// The login state, set by the login dialog and the year window and read
// everywhere. Names are the program's own.

extern QString gUserId;       // users.id of the logged-in user, as text
extern QString gUserName;     // users.name
extern QString gUserIdentity; // users.User_identity ("ADMIN" or "USER")
extern QString gUserPass;     // users.pass as stored (a hash)
extern QString gLoginDate;    // "yyyy-mm-dd" of the login

extern int gCurYear;          // business year; 0 until the first login dialog opens
extern int gYearId;           // Years.id of gCurYear
extern int gBudgetType;       // 0 budget (预算), 1 final accounts (决算); stored data use +1
extern QString gYearFolder;   // the year folder, relative to the program folder ("2026/")
extern QString gCodeLevels;   // unit code rule, one digit per level (Options '01')
extern QString gBudgetDbPath; // year's budget database, relative to the program folder; empty when none
extern QString gFinalDbPath;  // year's final-accounts database, relative; empty when none
extern int gMenuStyle;        // 0 tool-bar menu, 1 list menu

// Data module state.
extern QString gConnString; // database file (absolute) that ConnectDatabase opened last
extern int gSysDbConnected; // 1 once the system database is connected at start

// Screen state.
extern QString gFloatFormat; // number format of the report on screen ("0.00")
extern int gCurFunction;     // 1 template design, 2 data entry, 3 unit registry, 4 data packing, 0 other

// Back to the values of a fresh start (tests and re-login use it).
void ResetLoginState();
