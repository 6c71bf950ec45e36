#include "core/Migration.h"
#include "core/AppSvr.h"
#include "core/Upgrade.h"
#include "core/Years.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <gtest/gtest.h>

namespace
{

TestHome::Options UnconnectedHome()
{
    TestHome::Options options;
    options.connect = false;
    return options;
}

// The single database of the earlier release, with a few shared rows.
void WriteLegacyFile(const TestHome &home)
{
    ASSERT_TRUE(QFile::copy(home.file("Tem_Querrin.mdb"), home.file("Pellmarsh.mdb")));
    TAdoConnection conn(kTmpConn);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("Pellmarsh.mdb"), "admin", conn));
    conn.Execute("create table Users(ID integer primary key, Name text, Pass text, User_identity text)");
    conn.Execute("insert into Users values(1,'legacy','','USER')");
    conn.Execute("create table Duty(D_Code integer primary key, D_Name text, IsSys int)");
    conn.Execute("insert into Duty(D_Name, IsSys) values('x1abc',0),('-z',0),('2006',0),('',0),('科长',0)");
    conn.Execute(
        "create table Unit(ID integer primary key, CurYear int, UnitCode text, Name text, IDClass int)");
    conn.Execute("insert into Unit values(7,2006,'001','A',1)");
    conn.Execute("create table StandardDuty(SD_Code integer primary key, SD_Name text)");
    conn.Execute("create table Dept(ID integer primary key, dept_code text, dept_name text)");
    conn.Execute("create table Years(ID integer primary key, CurYear int, Path text)");
    conn.Execute(
        "create table fujianTwoJ2006(id integer, unitid int, unitcode text, cc text, dd text, ee text)");
    conn.Execute("insert into fujianTwoJ2006 values(1,7,'001','','x1abc','')");
    conn.Close();
}

TEST(Migration, SharedTablesMoveAndJunkDutyNamesGoUnlessStillUsed)
{
    TestHome home(UnconnectedHome());
    WriteLegacyFile(home);
    InstallStartupHooks();
    ASSERT_TRUE(AppSvr.DataModuleCreate());

    EXPECT_FALSE(QFile::exists(home.file("Pellmarsh.mdb")));
    EXPECT_EQ(AppSvr.GetValue("select Name from Users", QVariantList(), kSysConn).toString(), "legacy");
    EXPECT_EQ(AppSvr.OpenCount("select * from Unit where UnitCode='001'", QVariantList(), kSysConn), 1);
    QStringList duties;
    TAdoQuery query(kSysConn);
    AppSvr.OpenQuery("select D_Name from Duty order by D_Code", query);
    for (query.First(); !query.Eof(); query.Next())
        duties << query.Fields(0).toString();
    EXPECT_EQ(duties, (QStringList{"x1abc", QStringLiteral("科长")}));

    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("2006J_Querrin.mdb"), "admin", AppSvr.ADOConn_tmp));
    for (const QString &table : SharedLinkedTables())
        EXPECT_TRUE(AppSvr.ADOConn_tmp.HasTable(table)) << table.toStdString();
    EXPECT_EQ(AppSvr.OpenCount("select * from Users", QVariantList(), kTmpConn), 1);
    AppSvr.ADOConn_tmp.Close();
}

TEST(Migration, FailedCopyKeepsTheLegacyFileWhole)
{
    TestHome home(UnconnectedHome());
    WriteLegacyFile(home);
    TAdoConnection conn(kTmpConn);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("Pellmarsh.mdb"), "admin", conn));
    conn.Execute("drop table StandardDuty");
    conn.Close();
    InstallStartupHooks();
    TOutcome migration;
    AppSvr.MigrateLegacyDb = [&migration] { migration = MigrateLegacyDb(); };
    ASSERT_TRUE(AppSvr.DataModuleCreate());
    EXPECT_FALSE(migration);
    EXPECT_EQ(migration.notices,
              (QList<TNotice>{{TNotice::Error, QStringLiteral("旧版数据库迁移失败，旧数据未作改动！")}}));

    EXPECT_TRUE(QFile::exists(home.file("Pellmarsh.mdb")));
    EXPECT_FALSE(QFile::exists(home.file("2006J_Querrin.mdb")));
    EXPECT_EQ(AppSvr.OpenCount("select * from Users where Name='legacy'", QVariantList(), kSysConn), 0);
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file("Pellmarsh.mdb"), "admin", conn));
    EXPECT_TRUE(conn.HasTable("Users"));
    EXPECT_TRUE(conn.HasTable("Duty"));
    conn.Close();
}

TEST(Migration, JunkDutyNames)
{
    const struct {
        QString name;
        bool junk;
    } cases[] = {{"", true},      {"x1", true},   {"X9abc", true},
                 {"-a", true},    {"2006", true}, {"12", true},
                 {"12ab", false}, {"xa1", false}, {QStringLiteral("科长"), false}};
    for (const auto &c : cases)
        EXPECT_EQ(IsJunkDutyName(c.name), c.junk) << c.name.toStdString();
}

} // namespace
