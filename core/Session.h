#pragma once

// What a login settles for the rest of the run: who works, on which business
// year and budget type, and where that year's data lie. Logic takes what it
// needs of it as parameters, so that a walk from a window to a table row
// shows which year and which database it works on.

#include "core/AppSvr.h"

#include <QString>

// The budget type a login works on. Stored data (ReportM.BudgetType, pack
// headers, OperationDatabase.DataType) number them from 1: StoredBudgetType.
enum class TBudgetType { Budget = 0, FinalAccounts = 1 };

constexpr int StoredBudgetType(TBudgetType type)
{
    return static_cast<int>(type) + 1;
}

// Stored 1 is the budget; anything else was always taken as final accounts.
constexpr TBudgetType BudgetTypeFromStored(int stored)
{
    return stored == 1 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
}

// One of the data module's connections. A budget type and a connection index
// were once the same int (1 and 2 happen to be both); this type keeps one
// from being passed for the other.
class TConnection
{
public:
    constexpr explicit TConnection(ConnectionIndex index) : m_index(index) {}
    constexpr int Index() const { return m_index; }
    friend constexpr bool operator==(TConnection, TConnection) = default;

private:
    int m_index;
};

// The year's database of a budget type.
constexpr TConnection YearConnection(TBudgetType type)
{
    return TConnection(type == TBudgetType::Budget ? kBudgetConn : kFinalConn);
}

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
    TConnection SystemDb{kSysConn};
    TConnection BudgetDb{kBudgetConn};
    TConnection FinalDb{kFinalConn};

    int StoredBudgetType() const { return ::StoredBudgetType(BudgetType); }
    // The year's database of the session's budget type.
    TConnection YearDb() const { return YearConnection(BudgetType); }
    // The same session on the other budget type (a login's template import
    // may work on the type the dialog chose before the login settles it).
    TSession WithBudgetType(TBudgetType type) const
    {
        TSession other = *this;
        other.BudgetType = type;
        return other;
    }
};
