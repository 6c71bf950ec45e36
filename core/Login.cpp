#include "core/Login.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Passwords.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

bool IniFilePresent()
{
    return FileExistsCI(GetAppPath() + kIniFileName);
}

QStringList LoginUserNames()
{
    QStringList names;
    TAdoQuery query(kSysConn);
    AppSvr.OpenQuery("select Name from users order by id", query);
    for (query.First(); !query.Eof(); query.Next())
        names << query.Fields(0).toString();
    return names;
}

QStringList LoginYears()
{
    QStringList years;
    TAdoQuery query(kSysConn);
    AppSvr.OpenQuery("select CurYear from years order by curYear", query);
    for (query.First(); !query.Eof(); query.Next())
        years << query.Fields(0).toString();
    return years;
}

TLastLogin ReadLastLogin()
{
    TLastLogin last;
    last.User = ReadIniString("LastLoadMess", "LastUsers");
    last.Year = ReadIniString("LastLoadMess", "LastYear");
    last.Budget = ReadIniString("LastLoadMess", "LastBudget").trimmed();
    last.Menu = ReadIniString("LastLoadMess", "LastMenu").trimmed();
    return last;
}

TLoginResult PerformLogin(const TLoginRequest &request, const std::function<void()> &autoImport)
{
    const QString userName = request.UserName.trimmed();
    if (userName.isEmpty()) {
        ShowInfo(QStringLiteral("登陆用户不能为空，请选择！"));
        return TLoginResult::NoUserName;
    }
    const QString yearText = request.YearText.trimmed();
    if (yearText.isEmpty()) {
        ShowInfo(QStringLiteral("年度不能为空！"));
        return TLoginResult::NoYear;
    }
    bool isNumber = false;
    const int year = yearText.toInt(&isNumber);
    if (yearText < QLatin1String("2008") || !isNumber) {
        ShowInfo(QStringLiteral("年度不能小于2008！"));
        return TLoginResult::YearTooSmall;
    }

    TAdoQuery user(kSysConn);
    AppSvr.OpenQuery("select id, Name, pass, User_identity from users where Name=?", {userName}, user);
    bool upgrade = false;
    if (!user.Active() || user.IsEmpty() ||
        !StoredPasswordMatches(user.AsString("pass"), request.Password, &upgrade)) {
        ShowInfo(QStringLiteral("密码错误，请重新输入！"));
        return TLoginResult::WrongPassword;
    }
    const QString userId = user.AsString("id");
    if (upgrade)
        SetUserPassword(userId, request.Password);

    // The login state changes only once the year's databases are open.
    if (!OpenYearDatabases(year))
        return TLoginResult::YearNotOpened;
    gUserId = userId;
    gUserName = user.AsString("Name");
    gUserIdentity = user.AsString("User_identity");
    gUserPass = user.AsString("pass");
    gLoginDate = TodayStr();
    LoadCodeLevels();

    if (request.Budget && autoImport)
        autoImport();

    WriteIniString("LastLoadMess", "LastUsers", gUserName);
    WriteIniString("LastLoadMess", "LastYear", QString::number(gCurYear));
    if (request.Budget) {
        gBudgetType = 0;
        WriteIniString("LastLoadMess", "LastBudget", "0");
        if (!gBudgetDbPath.isEmpty())
            AppSvr.ConnectDatabase(GetAppPath() + gBudgetDbPath, "admin", AppSvr.ADOConn_Yu);
    } else {
        gBudgetType = 1;
        WriteIniString("LastLoadMess", "LastBudget", "1");
        if (!gFinalDbPath.isEmpty())
            AppSvr.ConnectDatabase(GetAppPath() + gFinalDbPath, "admin", AppSvr.ADOConn_Jue);
    }
    WriteIniString("LastLoadMess", "LastMenu", "0");
    if (gOnYearOpened)
        gOnYearOpened(gCurYear);
    QDir().mkpath(GetAppPath() + QString::number(gCurYear) + "/");
    EnsureProvinceTable();
    return TLoginResult::Ok;
}

bool CreateYearFromPanel(const QString &yearText)
{
    const QString text = yearText.trimmed();
    bool isNumber = false;
    const int year = text.toInt(&isNumber);
    if (!isNumber || year < 1900 || year >= 2999) {
        ShowInfo(QStringLiteral("年度的数值应该在1900－2999之间，请重新填写！"));
        return false;
    }
    if (YearExists(year)) {
        ShowInfo(QStringLiteral("在当前系统中已经存在【") + text +
                 QStringLiteral("】年度，请重新填写要创建的年号！"));
        return false;
    }
    try {
        return CreateYearDatabasesFor(year, year != 2007);
    } catch (const AppError &error) {
        ShowError(error.message());
        return false;
    }
}
