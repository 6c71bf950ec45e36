#include "tests/support/TestHome.h"
#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "platform/Paths.h"

#include <QDir>

#include <QFile>
#include <stdexcept>

TestHome::TestHome() : TestHome(Options{}) {}

TestHome::TestHome(const Options &options)
{
    if (!tempDir.isValid())
        throw std::runtime_error("no temporary folder");
    folder = WithTrailingSlash(tempDir.path());
    previousHome = HomeFolder();
    answerer = std::make_unique<ScriptedAnswerer>();
    AppSvr.CloseAll();
    AppSvr.MigrateLegacyDb = nullptr;
    AppSvr.UpgradeSystemDb = nullptr;
    ResetLoginState();
    SetHomeFolder(folder);
    if (options.seed) {
        QString error;
        if (!SeedProgramFolder(folder, &error))
            throw std::runtime_error(error.toStdString());
    }
    if (options.seed && options.connect)
        AppSvr.DataModuleCreate();
}

TestHome::~TestHome()
{
    AppSvr.CloseAll();
    AppSvr.MigrateLegacyDb = nullptr;
    AppSvr.UpgradeSystemDb = nullptr;
    ResetLoginState();
    SetHomeFolder(previousHome);
    answerer.reset();
}

const QStringList &TestHome::linkedTables()
{
    static const QStringList tables = {QStringLiteral("Users"),
                                       QStringLiteral("Dept"),
                                       QStringLiteral("Duty"),
                                       QStringLiteral("Unit"),
                                       QStringLiteral("StandardDuty"),
                                       QStringLiteral("Years"),
                                       QStringLiteral("ImportSet"),
                                       QStringLiteral("SelCondition"),
                                       QStringLiteral("SelCon_rel"),
                                       QStringLiteral("SelCon_Con"),
                                       QStringLiteral("TotalAnalyse"),
                                       QStringLiteral("TotalAnalyse_rel"),
                                       QStringLiteral("TotalAnalyse_Con")};
    return tables;
}

int TestHome::createYear(int year, int budgetType)
{
    const QString y = QString::number(year);
    const QString system = folder + kSystemDbName;
    const QString budget = y + QStringLiteral("Y_Querrin.mdb");
    const QString final = y + QStringLiteral("J_Querrin.mdb");
    for (const QString &name : {budget, final}) {
        QFile::remove(folder + name);
        if (!QFile::copy(folder + kTemplateDbName, folder + name))
            throw std::runtime_error("cannot copy the template database");
        QFile::setPermissions(folder + name, QFile::ReadOwner | QFile::WriteOwner);
    }
    QDir().mkpath(folder + y);
    AppSvr.ExecSQL(QStringLiteral("insert into Years(CurYear, Path) values(?, ?)"),
                   {year, y + QStringLiteral("\\")}, kSysConn);
    const int yearId = int(AppSvr.LastInsertId(kSysConn));
    AppSvr.ExecSQL(
        QStringLiteral("insert into OperationDatabase(CurYear, DataType, DataPath) values(?, 1, ?)"),
        {year, budget}, kSysConn);
    AppSvr.ExecSQL(
        QStringLiteral("insert into OperationDatabase(CurYear, DataType, DataPath) values(?, 2, ?)"),
        {year, final}, kSysConn);
    QStringList tables = linkedTables();
    if (AppSvr.ADOConn.HasTable(QStringLiteral("Province")))
        tables << QStringLiteral("Province");
    for (const QString &target : {final, budget})
        for (const QString &table : tables)
            AppSvr.LinkTable(system, folder + target, table, table);
    if (!AppSvr.ConnectDatabase(folder + budget, QStringLiteral("admin"), AppSvr.ADOConn_Yu) ||
        !AppSvr.ConnectDatabase(folder + final, QStringLiteral("admin"), AppSvr.ADOConn_Jue))
        throw std::runtime_error("cannot open the yearly databases");
    gCurYear = year;
    gYearId = yearId;
    gBudgetDbPath = budget;
    gFinalDbPath = final;
    gYearFolder = y + QLatin1Char('/');
    gBudgetType = budgetType;
    return yearId;
}

void TestHome::loginAs(const QString &userName)
{
    TAdoQuery query(kSysConn);
    AppSvr.OpenQuery(QStringLiteral("select ID, Name, User_identity, Pass from Users where Name=?"),
                     {userName}, query);
    if (!query.Active() || query.IsEmpty())
        throw std::runtime_error("no such user");
    gUserId = query.FieldByName(QStringLiteral("ID")).toString();
    gUserName = query.FieldByName(QStringLiteral("Name")).toString();
    gUserIdentity = query.FieldByName(QStringLiteral("User_identity")).toString();
    gUserPass = query.FieldByName(QStringLiteral("Pass")).toString();
    gLoginDate = TodayStr();
}
