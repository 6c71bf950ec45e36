#include "core/Upgrade.h"

#include "core/SystemOptions.h"

#include "core/Database.h"
#include "core/Migration.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "core/Schema.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "platform/Paths.h"

#include <QFileInfo>

const TDeptReference &DeptReference()
{
    static const TDeptReference reference = [] {
        TDeptReference r;
        r.Seeds = {
            {"101", QStringLiteral("全国人大常委会办公厅")},
            {"102", QStringLiteral("全国政协办公厅")},
            {"103", QStringLiteral("最高人民法院")},
            {"104", QStringLiteral("最高人民检察院")},
            {"105", QStringLiteral("外交部")},
            {"106", QStringLiteral("国家发展和改革委员会")},
            {"107", QStringLiteral("教育部")},
            {"108", QStringLiteral("科学技术部")},
            {"109", QStringLiteral("工业和信息化部")},
            {"110", QStringLiteral("民政部")},
            {"111", QStringLiteral("司法部")},
            {"112", QStringLiteral("财政部")},
            {"113", QStringLiteral("人力资源和社会保障部")},
            {"114", QStringLiteral("自然资源部")},
            {"115", QStringLiteral("生态环境部")},
            {"116", QStringLiteral("住房和城乡建设部")},
            {"117", QStringLiteral("交通运输部")},
            {"118", QStringLiteral("水利部")},
            {"119", QStringLiteral("农业农村部")},
            {"121", QStringLiteral("文化部")},
        };
        r.RetiredWhenPresent = "199";
        for (const auto &seed : r.Seeds)
            if (seed.first != "121")
                r.Names << seed;
        r.Names << qMakePair(QString("120"), QStringLiteral("商务部"))
                << qMakePair(QString("122"), QStringLiteral("卫生健康委员会"))
                << qMakePair(QString("123"), QStringLiteral("审计署"))
                << qMakePair(QString("124"), QStringLiteral("国务院国有资产监督管理委员会"));
        // The ministry of code 121 was merged away: seeded, then removed.
        r.RetiredAlways = "121";
        r.LastName = qMakePair(QString("125"), QStringLiteral("文化和旅游部"));
        return r;
    }();
    return reference;
}

namespace
{
const QString kConnectFailed = QStringLiteral("数据库连接失败，请检查系统是否安装完整！");

// The empty yearly database that years are copied from follows the schema
// of the program too. A missing or foreign one is left for the year creation
// to report.
void UpgradeTemplateDb()
{
    const QString file = ResolvePath(GetAppPath() + kTemplateDbName);
    if (!QFileInfo(file).isFile())
        return;
    TDatabase conn;
    if (conn.Open(file) && IsOurDatabase(conn, YearlySchema()))
        UpgradeToSchema(conn, YearlySchema());
}
} // namespace

TSystemDbRefused::TSystemDbRefused() : AppError(kConnectFailed) {}

void UpgradeSystemDb(TDatabases &databases)
{
    TDatabase &systemDb = databases.ADOConn;
    // The start has already said that the file could not be opened.
    if (!systemDb.Connected())
        throw AppError(kConnectFailed);
    if (!IsOurDatabase(systemDb, SystemSchema())) {
        // An empty file or someone else's database: refused and left as it is.
        databases.CloseRefusedSystemDb();
        throw TSystemDbRefused();
    }
    // A failed upgrade ends the start-up with its reason; nothing changed.
    UpgradeToSchema(systemDb, SystemSchema());
    UpgradeTemplateDb();
    FinishYearCreations(systemDb);

    // The reference data go in whole or not at all; a failure ends the
    // start-up with SQLite's reason instead of leaving half of them.
    try {
        TTransaction transaction(systemDb);
        // Only a missing or unreadable rule is replaced: the options window is
        // the one writer of a rule, and changes it only while no unit uses it.
        TAdoQuery rule(systemDb);
        rule.Open("select Sys_Value from Options where Sys_Code='01'");
        if (rule.IsEmpty() || !IsValidCodeRule(rule.AsString("Sys_Value").trimmed()))
            systemDb.Exec("update Options set Sys_Value='3333333' where Sys_Code='01'", {});

        const TDeptReference &ref = DeptReference();
        // A seed removed for good below is not inserted first: it would only
        // be deleted again, and every start would write the file.
        for (const auto &[code, name] : ref.Seeds)
            if (code != ref.RetiredAlways)
                systemDb.Exec("Insert into Dept(dept_code,dept_name) select ?,? "
                              "where not exists (select 1 from Dept where dept_code=?)",
                              {code, name, code});
        systemDb.Exec("delete from Dept where dept_code=?", {ref.RetiredWhenPresent});
        // A name already right is not written again: a start that changes
        // nothing then commits nothing, and waits for no disk.
        for (const auto &[code, name] : ref.Names)
            systemDb.Exec("Update Dept Set dept_name=? where dept_code=? and dept_name is not ?",
                          {name, code, name});
        systemDb.Exec("delete from Dept where dept_code=?", {ref.RetiredAlways});
        systemDb.Exec("Update Dept Set dept_name=? where dept_code=? and dept_name is not ?",
                      {ref.LastName.second, ref.LastName.first, ref.LastName.second});
        transaction.Commit();
    } catch (const AppError &failure) {
        throw AppError(QStringLiteral("数据库升级失败！") + kSystemDbName + QStringLiteral("：") +
                       failure.message());
    }
}

void InstallStartupHooks(TDatabases &databases)
{
    databases.MigrateLegacyDb = [&databases] { MigrateLegacyDb(databases); };
    databases.UpgradeSystemDb = [&databases] { UpgradeSystemDb(databases); };
}
