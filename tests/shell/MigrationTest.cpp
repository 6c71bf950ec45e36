/*
 * Builds an earlier single-file database by hand, runs the start-up on it and checks that its
 * shared rows reach the system database while a 2006 year database takes the file's place, or that
 * a failed copy leaves the file as it was. The home starts unconnected and the file is written
 * first, because DataModuleCreate() is what runs the migration, through hooks that must be
 * installed before it.
 */
#include "core/Migration.h"
#include "core/Database.h"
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
    TDatabase conn;
    ASSERT_TRUE(conn.Open(home.file("Pellmarsh.mdb")));
    conn.Exec("create table Users(ID integer primary key, Name text, Pass text, User_identity text)");
    conn.Exec("insert into Users values(1,'legacy','','USER')");
    conn.Exec("create table Duty(D_Code integer primary key, D_Name text, IsSys int)");
    // Three of these names are junk and unused: -z, 2006 and the empty one. x1abc is junk too, but
    // the dd column of fujianTwoJ2006 below still uses it, so it survives along with 科长.
    conn.Exec("insert into Duty(D_Name, IsSys) values('x1abc',0),('-z',0),('2006',0),('',0),('科长',0)");
    conn.Exec(
        "create table Unit(ID integer primary key, CurYear int, UnitCode text, Name text, IDClass int)");
    conn.Exec("insert into Unit values(7,2006,'001','A',1)");
    conn.Exec("create table StandardDuty(SD_Code integer primary key, SD_Name text)");
    conn.Exec("create table Dept(ID integer primary key, dept_code text, dept_name text)");
    conn.Exec("create table Years(ID integer primary key, CurYear int, Path text)");
    conn.Exec(
        "create table fujianTwoJ2006(id integer, unitid int, unitcode text, cc text, dd text, ee text)");
    conn.Exec("insert into fujianTwoJ2006 values(1,7,'001','','x1abc','')");
    conn.Close();
}

TEST(Migration, SharedTablesMoveAndJunkDutyNamesGoUnlessStillUsed)
{
    TestHome home(UnconnectedHome());
    WriteLegacyFile(home);
    TDatabases &databases = home.databases();
    InstallStartupHooks(databases);
    ASSERT_TRUE(databases.DataModuleCreate());

    TDatabase &system = databases.ADOConn;
    EXPECT_FALSE(QFile::exists(home.file("Pellmarsh.mdb")));
    EXPECT_EQ(system.Value("select Name from Users").toString(), "legacy");
    EXPECT_EQ(system.Count("select * from Unit where UnitCode='001'"), 1);
    QStringList duties;
    TAdoQuery query(system);
    query.Open("select D_Name from Duty order by D_Code");
    for (query.First(); !query.Eof(); query.Next())
        duties << query.Fields(0).toString();
    EXPECT_EQ(duties, (QStringList{"x1abc", QStringLiteral("科长")}));

    TDatabase migrated;
    ASSERT_TRUE(migrated.Open(home.file("2006J_Querrin.mdb")));
    for (const QString &table : SharedLinkedTables())
        EXPECT_TRUE(migrated.HasTable(table)) << table.toStdString();
    EXPECT_EQ(migrated.Count("select * from Users"), 1);
}

TEST(Migration, FailedCopyKeepsTheLegacyFileWhole)
{
    TestHome home(UnconnectedHome());
    WriteLegacyFile(home);
    TDatabase conn;
    ASSERT_TRUE(conn.Open(home.file("Pellmarsh.mdb")));
    // One missing shared table is enough to make the copy fail. No legacy row may then remain in
    // the system database, which the count on 'legacy' checks.
    conn.Exec("drop table StandardDuty");
    conn.Close();
    TDatabases &databases = home.databases();
    InstallStartupHooks(databases);
    TOutcome migration;
    // Replaces the installed hook to keep the outcome, so it has to come after
    // InstallStartupHooks(). The start itself still succeeds when the migration fails.
    databases.MigrateLegacyDb = [&migration, &databases] { migration = MigrateLegacyDb(databases); };
    ASSERT_TRUE(databases.DataModuleCreate());
    EXPECT_FALSE(migration);
    EXPECT_EQ(migration.notices,
              (QList<TNotice>{{TNotice::Error, QStringLiteral("旧版数据库迁移失败，旧数据未作改动！")}}));

    EXPECT_TRUE(QFile::exists(home.file("Pellmarsh.mdb")));
    EXPECT_FALSE(QFile::exists(home.file("2006J_Querrin.mdb")));
    EXPECT_EQ(databases.ADOConn.Count("select * from Users where Name='legacy'"), 0);
    ASSERT_TRUE(conn.Open(home.file("Pellmarsh.mdb")));
    EXPECT_TRUE(conn.HasTable("Users"));
    EXPECT_TRUE(conn.HasTable("Duty"));
    conn.Close();
}

TEST(Migration, JunkDutyNames)
{
    // Junk is the empty name, digits alone, a leading dash, or x in either case followed by a
    // digit. 12ab mixes digits with letters and xa1 has a letter after the x, so both are kept.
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
