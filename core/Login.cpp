/*
 * Takes a user from the login dialog to an open year. Login checks the input, then the password,
 * then opens the year's databases, and only after that builds the session, runs the import and
 * records the choices; each refusal returns early with its own result and message. PerformLogin
 * wraps it so that an AppError becomes a Failed outcome, and CreateYearFromPanel does the same for
 * creating a year. The plain readers let AppError reach their caller.
 */
#include "core/Login.h"

#include "core/Database.h"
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

QStringList LoginUserNames(TConnection db)
{
    QStringList names;
    TAdoQuery query(db);
    query.Open("select Name from users order by id");
    for (query.First(); !query.Eof(); query.Next())
        names << query.Fields(0).toString();
    return names;
}

QStringList LoginYears(TConnection db)
{
    QStringList years;
    TAdoQuery query(db);
    query.Open("select CurYear from years order by curYear");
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

namespace
{
TLoginOutcome Login(TDatabases &databases, const TLoginRequest &request,
                    const std::function<void(const TSession &)> &autoImport)
{
    // The Session of a refusal stays default-constructed, so callers must look at ok before using
    // it.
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

    TDatabase &system = databases.ADOConn;
    TAdoQuery user(system);
    user.Open("select id, Name, pass, User_identity from users where Name=?", {userName});
    bool upgrade = false;
    // An unknown name and a wrong password give the same answer; IsEmpty comes first so that pass
    // is read only when a row exists.
    if (user.IsEmpty() || !StoredPasswordMatches(user.AsString("pass"), request.Password, &upgrade))
        return refuse(TLoginResult::WrongPassword, QStringLiteral("密码错误，请重新输入！"));
    const QString userId = user.AsString("id");
    // Done before the year is opened, so an upgraded hash stays even if the login then stops at
    // YearNotOpened.
    if (upgrade)
        KeepUpgradedPassword(system, userId, request.Password);

    // The login goes through only once the year's databases are open.
    TLoginOutcome outcome;
    const TOpenedYear opened = OpenYearDatabases(databases, year);
    if (!opened) {
        // add copies the messages only, so ok has to be cleared separately.
        outcome.add(opened);
        outcome.ok = false;
        outcome.result = TLoginResult::YearNotOpened;
        return outcome;
    }
    TSession session = opened.AppliedTo(TSession());
    session.User = {userId, user.AsString("Name"), user.AsString("User_identity")};
    session.LoginDate = TodayStr();
    session.CodeLevels = ReadCodeRule(system);
    session.BudgetType = request.Budget ? TBudgetType::Budget : TBudgetType::FinalAccounts;

    // The session already carries the user, code rule and budget type here. An AppError from the
    // import ends the login before the ini writes below.
    if (request.Budget && autoImport)
        autoImport(session);

    // A failed ini write adds its message but does not undo the login, because add leaves ok true.
    outcome.add(WriteIniString("LastLoadMess", "LastUsers", session.User.Name));
    outcome.add(WriteIniString("LastLoadMess", "LastYear", QString::number(session.Year)));
    // LastBudget is 0 for budget and 1 for final accounts, the reverse of request.Budget read as a
    // number. An empty path means that side has no database, so its connection is left alone here.
    if (request.Budget) {
        outcome.add(WriteIniString("LastLoadMess", "LastBudget", "0"));
        if (!session.BudgetDbPath.isEmpty())
            databases.ConnectDatabase(GetAppPath() + session.BudgetDbPath, "admin", databases.ADOConn_Yu);
    } else {
        outcome.add(WriteIniString("LastLoadMess", "LastBudget", "1"));
        if (!session.FinalDbPath.isEmpty())
            databases.ConnectDatabase(GetAppPath() + session.FinalDbPath, "admin", databases.ADOConn_Jue);
    }
    outcome.add(WriteIniString("LastLoadMess", "LastMenu", "0"));
    QDir().mkpath(GetAppPath() + QString::number(session.Year) + "/");
    outcome.add(EnsureProvinceTable(databases, session.Year));
    outcome.Session = session;
    return outcome;
}
} // namespace

TLoginOutcome PerformLogin(TDatabases &databases, const TLoginRequest &request,
                           const std::function<void(const TSession &)> &autoImport)
{
    // Only AppError is turned into an outcome; other exception types pass through to the caller.
    try {
        return Login(databases, request, autoImport);
    } catch (const AppError &failure) {
        TLoginOutcome outcome;
        outcome.ok = false;
        outcome.result = TLoginResult::Failed;
        outcome.error(QStringLiteral("sql执行失败！") + QLatin1Char('\n') + failure.message());
        return outcome;
    }
}

TOpenedYear CreateYearFromPanel(TDatabases &databases, const QString &yearText)
{
    const QString text = yearText.trimmed();
    bool isNumber = false;
    const int year = text.toInt(&isNumber);
    if (!isNumber || year < 1900 || year >= 2999)
        return TOpenedYear::NotOpened(
            TOutcome::Info(QStringLiteral("年度的数值应该在1900－2999之间，请重新填写！"), false));
    try {
        // Checked before creation so that an existing year is reported rather than created again.
        // Info is ok by default, hence the explicit false.
        if (YearExists(databases.ADOConn, year))
            return TOpenedYear::NotOpened(
                TOutcome::Info(QStringLiteral("在当前系统中已经存在【") + text +
                                   QStringLiteral("】年度，请重新填写要创建的年号！"),
                               false));
        return CreateYearDatabasesFor(databases, year, year != 2007);
    } catch (const AppError &error) {
        return TOpenedYear::NotOpened(TOutcome::Error(error.message()));
    }
}
