#include "core/Session.h"

#include "core/LoginState.h"

TSession SessionOfLogin()
{
    TSession session;
    session.User = {gUserId, gUserName, gUserIdentity};
    session.LoginDate = gLoginDate;
    session.Year = gCurYear;
    session.YearId = gYearId;
    session.BudgetType = gBudgetType == 0 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
    session.YearFolder = gYearFolder;
    session.CodeLevels = gCodeLevels;
    session.BudgetDbPath = gBudgetDbPath;
    session.FinalDbPath = gFinalDbPath;
    return session;
}
