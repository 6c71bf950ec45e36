#pragma once

#include "core/Outcome.h"
#include "core/Session.h"
#include "core/Years.h"

#include <QString>
#include <QStringList>

#include <functional>

// What the login dialog asks the login to do.
struct TLoginRequest {
    QString UserName;
    QString Password;
    QString YearText;
    bool Budget = false; // 预算 checked; otherwise the final-accounts side
};

enum class TLoginResult {
    Ok,
    NoUserName,    // "登陆用户不能为空，请选择！"
    NoYear,        // "年度不能为空！"
    YearTooSmall,  // "年度不能小于2008！"
    WrongPassword, // "密码错误，请重新输入！" (also an unknown user)
    YearNotOpened, // the year's databases did not connect (their message is carried)
    Failed,        // a statement failed ("sql执行失败！" and SQLite's reason are carried)
};

// The login's result with the messages for the dialog to show, in order:
// the failure's, or those of the ini writes and the Province table.
struct TLoginOutcome : TOutcome {
    TLoginResult result = TLoginResult::Ok;
    TSession Session; // the login's, when it got through
};

// Checks the user, opens the year, reads the code rule, runs autoImport for
// budget logins (with the session as it stands, before the budget type is
// settled), records the choices in the ini file and returns the session,
// which works on databases.
TLoginOutcome PerformLogin(TDatabases &databases, const TLoginRequest &request,
                           const std::function<void(const TSession &)> &autoImport = {});

// Texts the login dialog offers (from the system database db): user names in
// id order, years in order. Throw AppError when they cannot be read.
QStringList LoginUserNames(TConnection db);
QStringList LoginYears(TConnection db);

// The ini choices of the last login.
struct TLastLogin {
    QString User;
    QString Year;
    QString Budget; // "0", "1" or anything else
    QString Menu;
};
TLastLogin ReadLastLogin();

// The year-creation panel's checks and creation. Carries the program's
// messages; ok when year was created and opened.
TOpenedYear CreateYearFromPanel(TDatabases &databases, const QString &yearText);

// The ini file's presence, checked when the login dialog opens.
bool IniFilePresent();
