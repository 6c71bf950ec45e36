#pragma once

// What a login settles for the rest of the run: who works, on which business
// year and budget type, and where that year's data lie. Logic takes what it
// needs of it as parameters, so that a walk from a window to a table row
// shows which year and which database it works on.

#include "core/BudgetType.h"
#include "core/Database.h"

#include <QString>

struct TSessionUser {
    QString Id;       // users.id, as text
    QString Name;     // users.name
    QString Identity; // users.User_identity ("ADMIN" or "USER")
};

struct TSession {
    TSessionUser User;
    QString LoginDate; // "yyyy-mm-dd"
    int Year = 0;      // business year
    int YearId = 0;    // Years.id of Year
    TBudgetType BudgetType = TBudgetType::Budget;
    QString YearFolder;   // relative to the program folder ("2026/")
    QString CodeLevels;   // unit code rule, one digit per level
    QString BudgetDbPath; // relative to the program folder; empty when the year has none
    QString FinalDbPath;  // likewise
    // The databases the start opened and the login completed: the set (for
    // opening, closing and linking files) and the three the logic works on.
    // The set outlives every session that names it.
    TDatabases *Databases = nullptr;
    TConnection SystemDb;
    TConnection BudgetDb;
    TConnection FinalDb;

    // Names the set's databases as the session's.
    void UseDatabases(TDatabases &set)
    {
        Databases = &set;
        SystemDb = set.ADOConn;
        BudgetDb = set.ADOConn_Yu;
        FinalDb = set.ADOConn_Jue;
    }
    int StoredBudgetType() const { return ::StoredBudgetType(BudgetType); }
    // The year's database of a budget type, and of the session's own.
    TConnection YearDb(TBudgetType type) const { return type == TBudgetType::Budget ? BudgetDb : FinalDb; }
    TConnection YearDb() const { return YearDb(BudgetType); }
    // The same session on the other budget type (a login's template import
    // may work on the type the dialog chose before the login settles it).
    TSession WithBudgetType(TBudgetType type) const
    {
        TSession other = *this;
        other.BudgetType = type;
        return other;
    }
};
