/*
 * Exercises the life of a year in the program folder: opening its databases, creating them,
 * filling the Province table, and the upgrade that runs at a start. Results are checked on three
 * sides: the returned value with its notices, the rows in the system database, and the files on
 * disk. Several tests first damage the folder or its tables, then expect the call either to repair
 * the damage or to fail without leaving traces.
 */
#include "core/Years.h"
#include "core/Database.h"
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
    const TOpenedYear current = OpenYearDatabases(home.databases(), 2026);
    ASSERT_TRUE(current);
    EXPECT_EQ(current.Year, 2026);
    EXPECT_EQ(current.YearId,
              home.session().SystemDb->Value("select id from Years where CurYear=2026").toInt());
    EXPECT_EQ(current.BudgetDbPath, "2026Y_Querrin.mdb");
    EXPECT_EQ(current.FinalDbPath, "2026J_Querrin.mdb");
    EXPECT_EQ(current.YearFolder, "2026/");
    // Just one of the two files is removed. The final-accounts file of 2027 could still be opened,
    // yet the year must fail as a whole.
    ASSERT_TRUE(QFile::remove(home.file("2027Y_Querrin.mdb")));
    const TOpenedYear opened = OpenYearDatabases(home.databases(), 2027);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.notices,
              (QList<TNotice>{{TNotice::Error, QStringLiteral("2027年业务数据库连接失败！请检查！")}}));
    // A failed open returns a blank result, so nothing of the half-opened year can be taken from
    // it.
    EXPECT_EQ(opened.Year, 0);
    EXPECT_TRUE(opened.BudgetDbPath.isEmpty());
    // Both connections still point to 2026; opening 2027 must not close them before it has
    // succeeded.
    EXPECT_TRUE(home.session().BudgetDb->FileName().endsWith("2026Y_Querrin.mdb"));
    EXPECT_TRUE(home.session().FinalDb->FileName().endsWith("2026J_Querrin.mdb"));
}

TEST(Years, CreationKeepsExistingFilesAndCompletesAHalfMadeYear)
{
    TestHome home;
    // A crash left the final-accounts file with data but no rows and no links.
    ASSERT_TRUE(QFile::copy(home.file("Tem_Querrin.mdb"), home.file("2030J_Querrin.mdb")));
    {
        TDatabase crashed;
        ASSERT_TRUE(crashed.Open(home.file("2030J_Querrin.mdb")));
        // A marker the template does not have: it survives only if creation keeps the existing
        // file instead of copying the template over it.
        crashed.Exec("create table Keep(x int)");
    }

    const TOpenedYear created = CreateYearDatabasesFor(home.databases(), 2030, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created.Year, 2030);
    const TConnection db = home.session().SystemDb;
    EXPECT_EQ(db->Count("select * from Years where CurYear=2030"), 1);
    // One row for the budget database and one for the final accounts.
    EXPECT_EQ(db->Count("select * from OperationDatabase where CurYear=2030"), 2);
    {
        TDatabase final;
        ASSERT_TRUE(final.Open(home.file("2030J_Querrin.mdb")));
        EXPECT_TRUE(final.HasTable("Keep"));
        // The plain copy of the template had no links; finding Unit shows that they were added to
        // the kept file.
        EXPECT_TRUE(final.HasTable("Unit"));
    }

    // Running it again changes nothing and duplicates no row.
    EXPECT_FALSE(CreateYearDatabasesFor(home.databases(), 2030, true));
    // The second call returns false because there was nothing left to create, not because the year
    // is damaged.
    EXPECT_EQ(db->Count("select * from OperationDatabase where CurYear=2030"), 2);
}

TEST(Years, Year2007GetsOnlyTheFinalAccountsDatabase)
{
    TestHome home;
    const TOpenedYear created = CreateYearDatabasesFor(home.databases(), 2007, false);
    ASSERT_TRUE(created);
    EXPECT_FALSE(QFile::exists(home.file("2007Y_Querrin.mdb")));
    EXPECT_TRUE(QFile::exists(home.file("2007J_Querrin.mdb")));
    // The path stays empty for the database that was not made, so a caller has to test it before
    // use.
    EXPECT_TRUE(created.BudgetDbPath.isEmpty());
    EXPECT_EQ(created.FinalDbPath, "2007J_Querrin.mdb");
}

TEST(Years, MissingTemplateDatabaseIsReportedAndNothingIsWritten)
{
    TestHome home;
    ASSERT_TRUE(QFile::remove(home.file("Tem_Querrin.mdb")));
    try {
        // FAIL() returns from the test instead of throwing, so the handler below sees the error of
        // the creation alone.
        CreateYearFiles(home.databases(), 2031, true);
        FAIL() << "no error";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("模板数据库不存在,请核实!Tem_Querrin.mdb"));
    }
    // The template is looked for before the year's row is written, otherwise the year would exist
    // without its files.
    EXPECT_FALSE(YearExists(home.session().SystemDb, 2031));
}

TEST(Years, EmptyProvinceTableIsFilledFromTheGbkFile)
{
    TestHome home;
    home.createYear(2026);
    // The seeded system database has no Province table yet; either way the
    // fill finds no rows.
    const TConnection db = home.session().SystemDb;
    if (db->HasTable("Province"))
        db->Exec("delete from Province");
    QFile file(home.file("Province.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Four lines, two usable: the line for 13 has four fields instead of two, and the second 11
    // repeats a code.
    file.write(ToGbk(QStringLiteral("11,北京市\r\n12,天津市\r\n13,河北,省,x\r\n11,重复\r\n")));
    // Closing writes out the buffered text, which the fill reads from disk.
    file.close();
    const TOutcome filled = EnsureProvinceTable(home.databases(), 2026);
    EXPECT_TRUE(filled);
    EXPECT_TRUE(filled.notices.isEmpty());
    // Lines that cannot be used are passed over without a notice, and for a repeated code the
    // first name stays.
    EXPECT_EQ(db->Count("select * from Province"), 2);
    EXPECT_EQ(db->Value("select ProName from Province where ProCode='11'").toString(),
              QStringLiteral("北京市"));
    // The table must be reachable from both yearly files as well, not just from the system
    // database.
    EXPECT_TRUE(home.databases().HasProvinceTable(home.file("2026Y_Querrin.mdb")));
    EXPECT_TRUE(home.databases().HasProvinceTable(home.file("2026J_Querrin.mdb")));
}

TEST(Upgrade, CodeRuleAndDepartmentsAreEnforcedAtEveryStart)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    db->Exec("update Options set Sys_Value='2222' where Sys_Code='01'");
    db->Exec("insert into Options(Sys_Code, Sys_Name, Sys_Value) values('02','x','keep')");
    // The first upgrade brings the tables to their regular state; the damage done after it shows
    // that the second one repairs again rather than running once.
    UpgradeSystemDb(home.databases());
    const TDeptReference &ref = DeptReference();
    const QString removed = ref.Seeds.first().first;
    db->Exec("delete from Dept where dept_code=?", {removed});
    db->Exec("update Dept set dept_name='changed' where dept_code=?", {ref.Names.first().first});
    UpgradeSystemDb(home.databases());

    EXPECT_EQ(db->Value("select Sys_Value from Options where Sys_Code='01'").toString(), "3333333");
    // Only the rule under 01 is forced back; other options keep what the user set.
    EXPECT_EQ(db->Value("select Sys_Value from Options where Sys_Code='02'").toString(), "keep");
    // Exactly one: the deleted department is put back, and not twice.
    EXPECT_EQ(db->Count("select * from Dept where dept_code=?", {removed}), 1);
    EXPECT_EQ(db->Value("select dept_name from Dept where dept_code=?", {ref.Names.first().first}).toString(),
              ref.Names.first().second);
    EXPECT_EQ(db->Count("select * from Dept where dept_code=?", {ref.RetiredAlways}), 0);
    // The retired department is among the seeds but is removed again at every start, hence one row
    // fewer than there are seeds.
    EXPECT_EQ(db->Count("select * from Dept"), ref.Seeds.size() - 1);
}

} // namespace
