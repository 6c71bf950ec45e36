/*
 * Holds the login, connection and screen state as global variables; ResetLoginState puts each back
 * to its initial value, so a variable added here needs its line there too, or its old value
 * survives a reset.
 */
#include "core/LoginState.h"

QString gUserId;
QString gUserName;
QString gUserIdentity;
QString gUserPass;
QString gLoginDate;
int gCurYear = 0;
int gYearId = 0;
int gBudgetType = 0;
QString gYearFolder;
QString gCodeLevels;
QString gBudgetDbPath;
QString gFinalDbPath;
int gMenuStyle = 0;
QString gConnString;
int gSysDbConnected = 0;
QString gFloatFormat;
int gCurFunction = 0;

void ResetLoginState()
{
    gUserId.clear();
    gUserName.clear();
    gUserIdentity.clear();
    gUserPass.clear();
    gLoginDate.clear();
    gCurYear = 0;
    gYearId = 0;
    gBudgetType = 0;
    gYearFolder.clear();
    gCodeLevels.clear();
    gBudgetDbPath.clear();
    gFinalDbPath.clear();
    gMenuStyle = 0;
    gConnString.clear();
    gSysDbConnected = 0;
    gFloatFormat.clear();
    gCurFunction = 0;
}
