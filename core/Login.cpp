#include "core/Login.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Passwords.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/AppError.h"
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

TLoginOutcome PerformLogin(const TLoginRequest &request, const std::function<void()> &autoImport)
{
    auto refuse = [](TLoginResult result, const QString &text) {
        TLoginOutcome outcome;
        outcome.ok = false;
        outcome.result = result;
        outcome.info(text);
        return outcome;
    };
    const QString userName = request.UserName.trimmed();
    if (userName.isEmpty())
        return refuse(TLoginResult::NoUserName, QStringLiteral("登陆用户不能为空，请选择！"));
    const QString yearText = request.YearText.trimmed();
    if (yearText.isEmpty())
        return refuse(TLoginResult::NoYear, QStringLiteral("年度不能为空！"));
    bool isNumber = false;
    const int year = yearText.toInt(&isNumber);
    if (yearText < QLatin1String("2008") || !isNumber)
        return refuse(TLoginResult::YearTooSmall, QStringLiteral("年度不能小于2008！"));

    TAdoQuery user(kSysConn);
    AppSvr.OpenQuery("select id, Name, pass, User_identity from users where Name=?", {userName}, user);
    bool upgrade = false;
    if (!user.Active() || user.IsEmpty() ||
        !StoredPasswordMatches(user.AsString("pass"), request.Password, &upgrade))
        return refuse(TLoginResult::WrongPassword, QStringLiteral("密码错误，请重新输入！"));
    const QString userId = user.AsString("id");
    if (upgrade)
        SetUserPassword(userId, request.Password);

    // The login state changes only once the year's databases are open.
    TLoginOutcome outcome;
    if (TOutcome opened = OpenYearDatabases(year); !opened) {
        outcome.add(opened);
        outcome.ok = false;
        outcome.result = TLoginResult::YearNotOpened;
        return outcome;
    }
    gUserId = userId;
    gUserName = user.AsString("Name");
    gUserIdentity = user.AsString("User_identity");
    gUserPass = user.AsString("pass");
    gLoginDate = TodayStr();
    LoadCodeLevels();

    if (request.Budget && autoImport)
        autoImport();

    outcome.add(WriteIniString("LastLoadMess", "LastUsers", gUserName));
    outcome.add(WriteIniString("LastLoadMess", "LastYear", QString::number(gCurYear)));
    if (request.Budget) {
        gBudgetType = 0;
        outcome.add(WriteIniString("LastLoadMess", "LastBudget", "0"));
        if (!gBudgetDbPath.isEmpty())
            AppSvr.ConnectDatabase(GetAppPath() + gBudgetDbPath, "admin", AppSvr.ADOConn_Yu);
    } else {
        gBudgetType = 1;
        outcome.add(WriteIniString("LastLoadMess", "LastBudget", "1"));
        if (!gFinalDbPath.isEmpty())
            AppSvr.ConnectDatabase(GetAppPath() + gFinalDbPath, "admin", AppSvr.ADOConn_Jue);
    }
    outcome.add(WriteIniString("LastLoadMess", "LastMenu", "0"));
    if (gOnYearOpened)
        gOnYearOpened(gCurYear);
    QDir().mkpath(GetAppPath() + QString::number(gCurYear) + "/");
    outcome.add(EnsureProvinceTable());
    return outcome;
}

TOutcome CreateYearFromPanel(const QString &yearText)
{
    const QString text = yearText.trimmed();
    bool isNumber = false;
    const int year = text.toInt(&isNumber);
    if (!isNumber || year < 1900 || year >= 2999)
        return TOutcome::Info(QStringLiteral("年度的数值应该在1900－2999之间，请重新填写！"), false);
    if (YearExists(year))
        return TOutcome::Info(QStringLiteral("在当前系统中已经存在【") + text +
                                  QStringLiteral("】年度，请重新填写要创建的年号！"),
                              false);
    try {
        return CreateYearDatabasesFor(year, year != 2007);
    } catch (const AppError &error) {
        return TOutcome::Error(error.message());
    }
}
