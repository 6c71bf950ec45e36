// The session of a bench's business year: what a login to that year would
// hand the windows and logic, read from the program folder that is open.
#pragma once

#include "core/Database.h"
#include "core/Public.h"
#include "core/Session.h"

#include <QString>

namespace bench
{

// The bench program's set of databases, as a program start opens it and a
// login completes it.
inline TDatabases &Databases()
{
    static TDatabases set;
    return set;
}

// A clerk's login (identity "USER", the one that may keep the registry and
// enter data) to year on budgetType, with the folder's current code rule.
inline TSession YearSession(int year, TBudgetType budgetType = TBudgetType::Budget)
{
    TSession session;
    session.UseDatabases(Databases());
    session.User.Identity = QStringLiteral("USER");
    session.Year = year;
    session.YearId =
        session.SystemDb->Value(QStringLiteral("select id from Years where CurYear=?"), {year}).toInt();
    session.BudgetType = budgetType;
    session.YearFolder = QString::number(year) + u'/';
    session.CodeLevels = ReadCodeRule(session.SystemDb);
    TAdoQuery paths(session.SystemDb);
    paths.Open(QStringLiteral("select DataType, DataPath from OperationDatabase where CurYear=?"), {year});
    for (; !paths.Eof(); paths.Next())
        (paths.Fields(0).toInt() == 1 ? session.BudgetDbPath : session.FinalDbPath) =
            paths.Fields(1).toString();
    return session;
}

} // namespace bench
