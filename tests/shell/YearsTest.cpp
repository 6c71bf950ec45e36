#include "core/Years.h"
#include "core/AppSvr.h"
#include "core/Public.h"
#include "core/Upgrade.h"
#include "platform/AppError.h"
#include "platform/Gbk.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

namespace
{

TEST(Years, FailedOpenKeepsTheCurrentYearAndItsConnections)
{
    TestHome home;
    home.createYear(2026);
    home.createYear(2027);
    const TOpenedYear current = OpenYearDatabases(2026);
    ASSERT_TRUE(current);
    EXPECT_EQ(current.Year, 2026);
    EXPECT_EQ(current.YearId,
              AppSvr.GetValue("select id from Years where CurYear=2026", {}, kSysConn).toInt());
    EXPECT_EQ(current.BudgetDbPath, "2026Y_Querrin.mdb");
    EXPECT_EQ(current.FinalDbPath, "2026J_Querrin.mdb");
    EXPECT_EQ(current.YearFolder, "2026/");
    ASSERT_TRUE(QFile::remove(home.file("2027Y_Querrin.mdb")));
    const TOpenedYear opened = OpenYearDatabases(2027);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.notices,
              (QList<TNotice>{{TNotice::Error, QStringLiteral("2027年业务数据库连接失败！请检查！")}}));
    EXPECT_EQ(opened.Year, 0);
    EXPECT_TRUE(opened.BudgetDbPath.isEmpty());
    EXPECT_TRUE(AppSvr.ADOConn_Yu.FileName().endsWith("2026Y_Querrin.mdb"));
    EXPECT_TRUE(AppSvr.ADOConn_Jue.FileName().endsWith("2026J_Querrin.mdb"));
}

TEST(Years, CreationKeepsExistingFilesAndCompletesAHalfMadeYear)
{
    TestHome home;
    // A crash left the final-accounts file with data but no rows and no links.
    ASSERT_TRUE(QFile::copy(home.file("Tem_Querrin.mdb"), home.file("2030J_Querrin.mdb")));
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("2030J_Querrin.mdb"), "admin", AppSvr.ADOConn_tmp));
    AppSvr.ADOConn_tmp.Execute("create table Keep(x int)");
    AppSvr.ADOConn_tmp.Close();

    const TOpenedYear created = CreateYearDatabasesFor(2030, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created.Year, 2030);
    EXPECT_EQ(AppSvr.OpenCount("select * from Years where CurYear=2030", QVariantList(), kSysConn), 1);
    EXPECT_EQ(
        AppSvr.OpenCount("select * from OperationDatabase where CurYear=2030", QVariantList(), kSysConn), 2);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("2030J_Querrin.mdb"), "admin", AppSvr.ADOConn_tmp));
    EXPECT_TRUE(AppSvr.ADOConn_tmp.HasTable("Keep"));
    EXPECT_TRUE(AppSvr.ADOConn_tmp.HasTable("Unit"));
    AppSvr.ADOConn_tmp.Close();

    // Running it again changes nothing and duplicates no row.
    EXPECT_FALSE(CreateYearDatabasesFor(2030, true));
    EXPECT_EQ(
        AppSvr.OpenCount("select * from OperationDatabase where CurYear=2030", QVariantList(), kSysConn), 2);
}

TEST(Years, Year2007GetsOnlyTheFinalAccountsDatabase)
{
    TestHome home;
    const TOpenedYear created = CreateYearDatabasesFor(2007, false);
    ASSERT_TRUE(created);
    EXPECT_FALSE(QFile::exists(home.file("2007Y_Querrin.mdb")));
    EXPECT_TRUE(QFile::exists(home.file("2007J_Querrin.mdb")));
    EXPECT_TRUE(created.BudgetDbPath.isEmpty());
    EXPECT_EQ(created.FinalDbPath, "2007J_Querrin.mdb");
}

TEST(Years, MissingTemplateDatabaseIsReportedAndNothingIsWritten)
{
    TestHome home;
    ASSERT_TRUE(QFile::remove(home.file("Tem_Querrin.mdb")));
    try {
        CreateYearFiles(2031, true);
        FAIL() << "no error";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("模板数据库不存在,请核实!Tem_Querrin.mdb"));
    }
    EXPECT_FALSE(YearExists(2031));
}

TEST(Years, EmptyProvinceTableIsFilledFromTheGbkFile)
{
    TestHome home;
    home.createYear(2026);
    AppSvr.ExecSQL("delete from Province", kSysConn);
    QFile file(home.file("Province.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ToGbk(QStringLiteral("11,北京市\r\n12,天津市\r\n13,河北,省,x\r\n11,重复\r\n")));
    file.close();
    const TOutcome filled = EnsureProvinceTable(2026);
    EXPECT_TRUE(filled);
    EXPECT_TRUE(filled.notices.isEmpty());
    EXPECT_EQ(AppSvr.OpenCount("select * from Province", QVariantList(), kSysConn), 2);
    EXPECT_EQ(AppSvr.GetValue("select ProName from Province where ProCode='11'", QVariantList(), kSysConn)
                  .toString(),
              QStringLiteral("北京市"));
    EXPECT_TRUE(AppSvr.HasProvinceTable(home.file("2026Y_Querrin.mdb")));
    EXPECT_TRUE(AppSvr.HasProvinceTable(home.file("2026J_Querrin.mdb")));
}

TEST(Upgrade, CodeRuleAndDepartmentsAreEnforcedAtEveryStart)
{
    TestHome home;
    AppSvr.ExecSQL("update Options set Sys_Value='2222' where Sys_Code='01'", kSysConn);
    AppSvr.ExecSQL("insert into Options(Sys_Code, Sys_Name, Sys_Value) values('02','x','keep')", kSysConn);
    UpgradeSystemDb();
    const TDeptReference &ref = DeptReference();
    const QString removed = ref.Seeds.first().first;
    AppSvr.ExecSQL("delete from Dept where dept_code=?", {removed}, kSysConn);
    AppSvr.ExecSQL("update Dept set dept_name='changed' where dept_code=?", {ref.Names.first().first},
                   kSysConn);
    UpgradeSystemDb();

    EXPECT_EQ(AppSvr.GetValue("select Sys_Value from Options where Sys_Code='01'", QVariantList(), kSysConn)
                  .toString(),
              "3333333");
    EXPECT_EQ(AppSvr.GetValue("select Sys_Value from Options where Sys_Code='02'", QVariantList(), kSysConn)
                  .toString(),
              "keep");
    EXPECT_EQ(AppSvr.OpenCount("select * from Dept where dept_code=?", QVariantList{removed}, kSysConn), 1);
    EXPECT_EQ(
        AppSvr.GetValue("select dept_name from Dept where dept_code=?", {ref.Names.first().first}, kSysConn)
            .toString(),
        ref.Names.first().second);
    EXPECT_EQ(
        AppSvr.OpenCount("select * from Dept where dept_code=?", QVariantList{ref.RetiredAlways}, kSysConn),
        0);
    EXPECT_EQ(AppSvr.OpenCount("select * from Dept", QVariantList(), kSysConn), ref.Seeds.size() - 1);
}

} // namespace
