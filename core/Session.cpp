/*
 * Carries login data between the global variables and a TSession value, in both directions.
 * SessionOfLogin takes a snapshot, so later changes to the globals do not reach it; the Publish
 * functions write one back.
 */
#include "core/Session.h"

#include "core/LoginState.h"

TSession SessionOfLogin()
{
    TSession session;
    session.User = {gUserId, gUserName, gUserIdentity};
    session.LoginDate = gLoginDate;
    session.Year = gCurYear;
    session.YearId = gYearId;
    // A number other than 0 reads as FinalAccounts, so a 2 here would be published again as 1.
    session.BudgetType = gBudgetType == 0 ? TBudgetType::Budget : TBudgetType::FinalAccounts;
    session.YearFolder = gYearFolder;
    session.CodeLevels = gCodeLevels;
    session.BudgetDbPath = gBudgetDbPath;
    session.FinalDbPath = gFinalDbPath;
    // Databases and the three connections are still unset here; UseDatabases fills them.
    return session;
}

void PublishLoginYear(const TSession &session)
{
    gCurYear = session.Year;
    gYearId = session.YearId;
    gYearFolder = session.YearFolder;
    gBudgetDbPath = session.BudgetDbPath;
    gFinalDbPath = session.FinalDbPath;
}

void PublishLoginUser(const TSession &session)
{
    gUserId = session.User.Id;
    gUserName = session.User.Name;
    gUserIdentity = session.User.Identity;
    gLoginDate = session.LoginDate;
    gCodeLevels = session.CodeLevels;
}

void PublishLoginState(const TSession &session)
{
    PublishLoginYear(session);
    PublishLoginUser(session);
    gBudgetType = session.BudgetType == TBudgetType::Budget ? 0 : 1;
}
