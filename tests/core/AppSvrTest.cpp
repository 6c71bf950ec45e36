/*
 * Runs the one shared AppSvr object against database files that a TestHome supplies, so each test
 * builds a TestHome before its first call. Statements go to a connection chosen by index, and data
 * written through one connection is often read back through another to show which file it reached.
 * Failures surface in three ways that the tests keep apart: a false or -1 result, a text passed to
 * OnSqlFailure, and a thrown AppError. Tests that need the yearly files call createYear(2026)
 * first. AppSvr outlives a single test, so the hooks and connections set on it are shared state.
 */
#include "core/AppSvr.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace
{
// The reported text is this prefix, including its trailing carriage return, followed directly by
// the SQL that failed. The tests compare the whole string, so a change to either part shows up.
const QString kFailure = QStringLiteral("sql执行失败！\r");

int CountRows(const QString &sql, int index)
{
    // OpenCount gives -1 for a failure and 0 for an empty result. Starting from -2 makes a call
    // that leaves n untouched distinguishable from both.
    int n = -2;
    AppSvr.OpenCount(sql, n, index);
    return n;
}

} // namespace

// Fixes how each kind of call tells failure from emptiness. One faulty statement is sent through
// OpenCount, GetValue and OpenQuery, and the hook collects what they report.
TEST(AppSvr, FailureResultsAndMessages)
{
    TestHome home;
    QStringList reported;
    AppSvr.OnSqlFailure = [&reported](const QString &text) { reported << text; };
    // ExecSQL: false and silent.
    EXPECT_FALSE(AppSvr.ExecSQL(QStringLiteral("insert into NoSuchTable values(1)"), kSysConn));
    EXPECT_TRUE(reported.isEmpty());

    // OpenCount: -1 after the message; 0 for an empty result.
    const QString bad = QStringLiteral("select * from NoSuchTable");
    // A failing count must yield -1 and exactly one report. The two counts further down succeed,
    // one of them with no rows, and neither is a failure.
    EXPECT_EQ(CountRows(bad, kSysConn), -1);
    EXPECT_EQ(reported, QStringList{kFailure + bad});
    EXPECT_EQ(CountRows(QStringLiteral("select * from Users where Name='nobody'"), kSysConn), 0);
    EXPECT_EQ(CountRows(QStringLiteral("select * from UnitType"), kSysConn), 2);

    // GetValue: Null for no row and for a failure (with the message), a value otherwise.
    reported.clear();
    // v starts as a valid 5, so an invalid v after the call proves that GetValue overwrites the
    // old value when no row is found.
    QVariant v = 5;
    AppSvr.GetValue(QStringLiteral("select Name from Users where Name='nobody'"), v, kSysConn);
    EXPECT_FALSE(v.isValid());
    AppSvr.GetValue(QStringLiteral("select Pass from Users where Name='admin'"), v, kSysConn);
    EXPECT_TRUE(v.isValid());
    EXPECT_EQ(v.toString(), QString()); // an empty text is a value, not Null
    // Unlike the search for 'nobody', this statement does return a row. Its single field is NULL,
    // and the caller gets the same invalid value in both cases.
    AppSvr.GetValue(QStringLiteral("select Max(CurYear) from Years"), v, kSysConn);
    EXPECT_FALSE(v.isValid()); // aggregate over no rows is Null
    AppSvr.GetValue(bad, v, kSysConn);
    EXPECT_FALSE(v.isValid());
    // Four GetValue calls ran since the list was cleared, but only the faulty one may report. A
    // missing row and a NULL field are ordinary results.
    EXPECT_EQ(reported, QStringList{kFailure + bad});

    // OpenQuery: closed query after the message.
    reported.clear();
    TAdoQuery query(kSysConn);
    AppSvr.OpenQuery(QStringLiteral("select * from Users"), query);
    EXPECT_TRUE(query.Active());
    // The query still holds the open Users result here. The failing statement has to close it, or
    // the caller would go on reading rows of the earlier select.
    AppSvr.OpenQuery(bad, query);
    EXPECT_FALSE(query.Active());
    EXPECT_EQ(reported, QStringList{kFailure + bad});
    EXPECT_TRUE(home.messages().messages().isEmpty()); // the data module shows nothing itself
    // The hook holds a reference to the local list, and AppSvr lives on after the test. It has to
    // be removed before that list is destroyed.
    AppSvr.OnSqlFailure = nullptr;
}

TEST(AppSvr, BoundValuesAreNeverSQL)
{
    TestHome home;
    // Pasted into the SQL text, this name would end the string and the value list and then empty
    // Duty. Bound as a value, it must come back letter for letter.
    const QString name = QStringLiteral("x'); delete from Duty; --");
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into Duty(D_Name, IsSys) values(?, ?)"), {name, true},
                               kSysConn));
    // The new row's key is read at once, since later statements use it to find this row again.
    const qint64 id = AppSvr.LastInsertId(kSysConn);
    EXPECT_EQ(
        AppSvr.GetValue(QStringLiteral("select D_Name from Duty where D_Code=?"), {id}, kSysConn).toString(),
        name);
    EXPECT_EQ(
        AppSvr.GetValue(QStringLiteral("select IsSys from Duty where D_Code=?"), {id}, kSysConn).toInt(), 1);
    EXPECT_EQ(AppSvr.OpenCount(QStringLiteral("select * from Users where Name=?"), {QStringLiteral("ADMIN")},
                               kSysConn),
              1); // names compare without case
    // An invalid QVariant binds as NULL. The row still counts as changed, and reading the field
    // afterwards gives an invalid value, not an empty text.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("update Duty set D_Name=? where D_Code=?"), {QVariant(), id},
                               kSysConn));
    EXPECT_EQ(AppSvr.RowsAffected(kSysConn), 1);
    EXPECT_FALSE(
        AppSvr.GetValue(QStringLiteral("select D_Name from Duty where D_Code=?"), {id}, kSysConn).isValid());
}

// Values reach their placeholders alike whether written in place, given as
// a list, or as a list inside braces (which reads as the list itself); a
// placeholder without a value binds NULL.
TEST(AppSvr, ValuesBindAlikeInPlaceAndAsAList)
{
    TestHome home;
    // The columns have no declared type, so SQLite stores each value in the type it was bound
    // with. That lets the whole row be compared with the values that went in.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table Scratch(k, i, l, d, t, n, b)"), kSysConn));
    const QString insert = QStringLiteral("insert into Scratch values(?, ?, ?, ?, ?, ?, ?)");
    const QString text = QStringLiteral("住房补贴");
    // 1LL << 40 is 1099511627776, too large for 32 bits, so a binding that narrows integers would
    // fail the comparison below.
    const QVariantList list{2, 7, 1LL << 40, 0.5, text, QVariant(), true};
    ASSERT_TRUE(AppSvr.ExecSQL(insert, {1, 7, 1LL << 40, 0.5, text, QVariant(), true}, kSysConn));
    ASSERT_TRUE(AppSvr.ExecSQL(insert, list, kSysConn));
    QVariantList third = list;
    // Only the key differs from the second row. The keys 1 to 4 record which way of passing values
    // made each row, and the select sorts by them.
    third[0] = 3;
    ASSERT_TRUE(AppSvr.ExecSQL(insert, {third}, kSysConn));
    AppSvr.Exec(insert, {4, 7, 1LL << 40, 0.5, text}, kSysConn); // the last two bind NULL
    TAdoQuery q(kSysConn);
    q.Open(QStringLiteral("select k, i, l, d, t, n, b from Scratch order by k"));
    for (qlonglong k = 1; k <= 4; ++k, q.Next()) {
        ASSERT_FALSE(q.Eof()) << k;
        // Integers read back as 64-bit values and true reads back as 1. Row 4 was given five
        // values for seven placeholders, so its b is NULL, while n is NULL in all four rows.
        const QVariantList expected{k, 7LL, 1LL << 40, 0.5, text, QVariant(), k == 4 ? QVariant() : 1LL};
        EXPECT_EQ(q.Row(), expected) << k;
    }
    EXPECT_TRUE(q.Eof());
    // Exec throws where ExecSQL would return false, so callers of Exec need no check of a result
    // but must be ready for AppError.
    EXPECT_THROW(AppSvr.Exec(QStringLiteral("insert into NoSuchTable values(?)"), {1}, kSysConn), AppError);
}

TEST(AppSvr, QueryWalksRowsAndNamesFields)
{
    TestHome home;
    TAdoQuery query(kSysConn);
    // Index 99 names no connection. The query must still open, on the connection it was
    // constructed with.
    AppSvr.OpenQuery(QStringLiteral("select UT_Code, UT_Name from UnitType order by UT_Code"), query, 99);
    ASSERT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), 2);
    EXPECT_EQ(query.FieldNames(), (QStringList{QStringLiteral("UT_Code"), QStringLiteral("UT_Name")}));
    QStringList names;
    // First puts the cursor on the first row and Next moves it until Eof. The field is asked for
    // as ut_name although the column is UT_Name, so the lookup must ignore case.
    for (query.First(); !query.Eof(); query.Next())
        names << query.FieldByName(QStringLiteral("ut_name")).toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("行政单位"), QStringLiteral("事业单位")}));
    EXPECT_THROW(query.FieldByName(QStringLiteral("nope")), AppError);
    // The same query object is opened again with a condition that no row meets. It is at its end
    // immediately, yet it knows the new statement's columns and has dropped those of the previous
    // one.
    AppSvr.OpenQuery(QStringLiteral("select UT_Code from UnitType where 0"), query);
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.FieldNames(), QStringList{QStringLiteral("UT_Code")});
}

// An index outside the range does not fail in ExecSQL and OpenCount but falls back to the
// connection used last. The result of such a call therefore depends on the call before it, and the
// order of the lines below matters.
TEST(AppSvr, IndexOutsideRangeKeepsTheLastConnection)
{
    TestHome home;
    home.createYear(2026);
    // This table exists only in the budget file. Whether a later statement succeeds therefore
    // tells which connection it ran on.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table OnlyBudget(a)"), kBudgetConn));
    // The shared query stays on connection 1 for indexes 5 and -1.
    EXPECT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into OnlyBudget values(1)"), 5));
    EXPECT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into OnlyBudget values(2)"), -1));
    // Counting through index 7 finds both rows, so OpenCount follows the same last connection as
    // ExecSQL.
    EXPECT_EQ(CountRows(QStringLiteral("select * from OnlyBudget"), 7), 2);
    // This insert fails because the system database has no OnlyBudget, but it still moves the
    // shared query to connection 0. That is why the next call, with index 5, fails as well.
    EXPECT_FALSE(AppSvr.ExecSQL(QStringLiteral("insert into OnlyBudget values(3)"), kSysConn));
    EXPECT_FALSE(AppSvr.ExecSQL(QStringLiteral("insert into OnlyBudget values(3)"), 5)); // now on 0
    // These three do not fall back. Connection returns a null pointer for an unknown index, while
    // TTransaction and Exec throw.
    EXPECT_EQ(AppSvr.Connection(5), nullptr);
    EXPECT_THROW(TTransaction(5), AppError);
    EXPECT_THROW(AppSvr.Exec(QStringLiteral("select 1"), {}, 5), AppError);
}

TEST(AppSvr, ConnectDatabase)
{
    TestHome home;
    const QString system = home.file(kSystemDbName);
    ASSERT_TRUE(
        AppSvr.ConnectDatabase(system, QStringLiteral("admin"), AppSvr.ADOConn_tmp, QStringLiteral("pw")));
    // The password was accepted by the call above but must not become part of the file name that
    // the connection reports.
    EXPECT_FALSE(AppSvr.ADOConn_tmp.FileName().contains(QStringLiteral("pw")));
    // A missing file: false, the open connection stays on its old file.
    EXPECT_FALSE(AppSvr.ConnectDatabase(home.file(QStringLiteral("none.mdb")), QStringLiteral("admin"),
                                        AppSvr.ADOConn_tmp, QString()));
    EXPECT_TRUE(AppSvr.ADOConn_tmp.Connected());
    // The two Users rows show that the scratch connection still reads the system database after
    // the refused file.
    EXPECT_EQ(CountRows(QStringLiteral("select * from Users"), kTmpConn), 2);
    // A file that is not a database: false, no message.
    QFile junk(home.file(QStringLiteral("junk.mdb")));
    junk.open(QIODevice::WriteOnly);
    // 4096 bytes of 'x' carry no database header, so the file exists and has content but cannot be
    // opened as a database.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(
        AppSvr.ConnectDatabase(junk.fileName(), QStringLiteral("admin"), AppSvr.ADOConn_tmp, QString()));
    EXPECT_TRUE(home.messages().messages().isEmpty());
    // An empty file is no new database: refused on every connection and on
    // a handle of its own, left empty, and the scratch connection stays.
    QFile empty(home.file(QStringLiteral("2025J_Querrin.mdb")));
    // SQLite takes a file of zero bytes for a new, empty database and opens it without complaint.
    // The refusal must therefore come from the program's own check.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(
        AppSvr.ConnectDatabase(empty.fileName(), QStringLiteral("admin"), AppSvr.ADOConn_tmp, QString()));
    EXPECT_EQ(CountRows(QStringLiteral("select * from Users"), kTmpConn), 2);
    // This handle is separate from the connections AppSvr owns. It shows that the check sits in
    // Open itself and that the reason reaches the caller through the second argument.
    TAdoConnection own(-1);
    QString why;
    EXPECT_FALSE(own.Open(empty.fileName(), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("not a database"))) << why.toStdString();
    EXPECT_THROW(AppSvr.LinkTable(system, empty.fileName(), QStringLiteral("Users"), QStringLiteral("Users")),
                 AppError);
    // None of the refused attempts may have written a header into the file, which would turn it
    // into a database.
    EXPECT_EQ(QFileInfo(empty.fileName()).size(), 0);
    EXPECT_TRUE(home.messages().messages().isEmpty());
    // Names resolve without regard to case and separators.
    EXPECT_TRUE(AppSvr.ConnectDatabase(home.path() + QStringLiteral("system_querrin.MDB"), QString(),
                                       AppSvr.ADOConn_tmp));
    // The scratch connection now has the same file open under another spelling. The search must
    // still answer with the system connection.
    EXPECT_EQ(AppSvr.IndexOfDatabase(kSystemDbName), kSysConn);
}

TEST(AppSvr, LinkedTablesReadAndWriteTheSystemDatabase)
{
    TestHome home;
    home.createYear(2026);
    // Users lives in the system database, yet the budget connection reads its two rows through a
    // link. For UNIT on the next line, 0 means linked but empty, where an unknown table would give
    // -1.
    EXPECT_EQ(CountRows(QStringLiteral("select * from Users"), kBudgetConn), 2);
    EXPECT_EQ(CountRows(QStringLiteral("select * from UNIT"), kFinalConn), 0);
    // The row is written through the final-accounts connection and then read through the system
    // and budget connections. All three must see it, because a link leads to one table and is not
    // a copy.
    ASSERT_TRUE(
        AppSvr.ExecSQL(QStringLiteral("insert into Unit(CurYear, UnitCode, Name) values(2026, '001', ?)"),
                       {QStringLiteral("财政部")}, kFinalConn));
    EXPECT_EQ(AppSvr.GetValue(QStringLiteral("select Name from Unit where UnitCode='001'"), {}, kSysConn)
                  .toString(),
              QStringLiteral("财政部"));
    EXPECT_EQ(CountRows(QStringLiteral("select * from Unit"), kBudgetConn), 1);
    // Tables that are not linked stay out of sight of the yearly file's table list.
    const QStringList tables = AppSvr.ADOConn_Yu.TableNames();
    // A linked table such as Duty is listed like a table of the yearly file. The table that holds
    // the links themselves stays hidden.
    EXPECT_TRUE(tables.contains(QStringLiteral("Duty")));
    EXPECT_FALSE(tables.contains(QStringLiteral("Options")));
    EXPECT_FALSE(tables.contains(QLatin1String(kLinkTableName)));
    EXPECT_TRUE(AppSvr.ADOConn_Yu.FieldNames(QStringLiteral("unit")).contains(QStringLiteral("ProCode")));
    // The links survive a reconnect and a program folder that moved.
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file(QStringLiteral("2026Y_Querrin.mdb")), QString(),
                                       AppSvr.ADOConn_tmp));
    // The scratch connection opened the yearly file without any call to LinkTable, so the links
    // have to come from the file itself.
    EXPECT_EQ(CountRows(QStringLiteral("select * from Unit"), kTmpConn), 1);
}

TEST(AppSvr, LinkTableErrorsReachTheCaller)
{
    TestHome home;
    home.createYear(2026);
    const QString system = home.file(kSystemDbName);
    const QString budget = home.file(QStringLiteral("2026Y_Querrin.mdb"));
    // Unit is already linked into the yearly file, and a second link under the same name is
    // refused. The next two calls fail because the source table and then the source file do not
    // exist.
    EXPECT_THROW(AppSvr.LinkTable(system, budget, QStringLiteral("Unit"), QStringLiteral("Unit")), AppError);
    EXPECT_THROW(AppSvr.LinkTable(system, budget, QStringLiteral("NoTable"), QStringLiteral("NoTable")),
                 AppError);
    EXPECT_THROW(AppSvr.LinkTable(home.file(QStringLiteral("none.mdb")), budget, QStringLiteral("Unit"),
                                  QStringLiteral("Unit")),
                 AppError);
    // Here the source table exists, but the yearly file has a table of its own with that name.
    // LinkTable must throw and not hide or replace it.
    AppSvr.ExecSQL(QStringLiteral("create table Local(a)"), kBudgetConn);
    AppSvr.ExecSQL(QStringLiteral("create table Local(b)"), kSysConn);
    EXPECT_THROW(AppSvr.LinkTable(system, budget, QStringLiteral("Local"), QStringLiteral("Local")),
                 AppError);
}

TEST(AppSvr, ProvinceLinkedIntoAnOpenYear)
{
    TestHome home;
    home.createYear(2026);
    const QString system = home.file(kSystemDbName);
    const QString budget = home.file(QStringLiteral("2026Y_Querrin.mdb"));
    EXPECT_FALSE(AppSvr.HasProvinceTable(system));
    EXPECT_FALSE(AppSvr.HasProvinceTable(budget));
    // A missing file is an error and must not be reported as a database without the table, which
    // would give false.
    EXPECT_THROW(AppSvr.HasProvinceTable(home.file(QStringLiteral("none.mdb"))), AppError);

    // As the province set-up does it: create, fill and link in one transaction of connection 0.
    TTransaction transaction(kSysConn);
    ASSERT_TRUE(AppSvr.ExecSQL(
        QStringLiteral(
            "Create Table Province (ProCode varchar(10) Primary Key, ProName varchar(50) Not Null)"),
        kSysConn));
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into Province values(?, ?)"),
                               {QStringLiteral("11"), QStringLiteral("北京市")}, kSysConn));
    // Province is not committed yet, and a separate handle on the system file would not see it.
    // LinkTable has to work in this state, inside the open transaction.
    AppSvr.LinkTable(system, budget, QStringLiteral("Province"), QStringLiteral("Province"));
    transaction.Commit();

    EXPECT_TRUE(AppSvr.HasProvinceTable(system));
    EXPECT_TRUE(AppSvr.HasProvinceTable(budget));
    // The budget connection has been open since createYear and was not reconnected. The new link
    // must work on it straight away, whatever the case of the table name.
    EXPECT_EQ(AppSvr.GetValue(QStringLiteral("select ProName from province"), {}, kBudgetConn).toString(),
              QStringLiteral("北京市"));
}

TEST(AppSvr, FillRowNumNumbersEachUnitFromTheFirstFixedRow)
{
    TestHome home;
    home.createYear(2026);
    // FillRowNum is given only the report number 7. This row leads it to the table to be numbered,
    // rpt2026.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("insert into ReportM(Id, TableName) values(7, 'rpt2026')"),
                               kFinalConn));
    // The rows for report 7 are entered with 6 before 5, so the start must be the smallest and not
    // the first one stored. Row 1 belongs to report 8 and must not count.
    for (const auto &[report, row] : {std::pair{7, 6}, std::pair{7, 5}, std::pair{8, 1}})
        ASSERT_TRUE(
            AppSvr.ExecSQL(QStringLiteral("insert into ReportFiexedRow(ReportId, RowNum) values(?, ?)"),
                           {report, row}, kFinalConn));
    AppSvr.ExecSQL(
        QStringLiteral(
            "create table rpt2026(Id INTEGER PRIMARY KEY AUTOINCREMENT, UnitCode TEXT, RowNum INTEGER)"),
        kFinalConn);
    // The units are mixed on purpose, so their rows are not adjacent. The quote in 003' would
    // break a statement that put the code into its text unescaped.
    for (const char *code : {"001", "001", "002", "001", "002", "003'"})
        AppSvr.ExecSQL(QStringLiteral("insert into rpt2026(UnitCode) values(?)"), {QString::fromLatin1(code)},
                       kFinalConn);

    AppSvr.FillRowNum(QStringLiteral("7"), QStringList{QStringLiteral("001"), QStringLiteral("003'")},
                      kFinalConn);
    TAdoQuery q(kFinalConn);
    AppSvr.OpenQuery(QStringLiteral("select RowNum from rpt2026 order by Id"), q);
    QList<QVariant> nums;
    for (; !q.Eof(); q.Next())
        nums << q.Fields(0);
    // The number is 5 plus the distance of the Id from the unit's first Id. Unit 001 has Ids 1, 2
    // and 4 and gets 5, 6 and 8, so the gap left by another unit remains. Unit 003' starts at Id 6
    // and gets 5. Unit 002 was not asked for and stays NULL.
    EXPECT_EQ(nums, (QList<QVariant>{5LL, 6LL, QVariant(), 8LL, QVariant(), 5LL}));

    // With no unit given, unit 002 is numbered too. Its Ids 3 and 5 give 5 and 7.
    AppSvr.FillRowNum(QStringLiteral("7"), QString(), kFinalConn);
    EXPECT_EQ(AppSvr
                  .GetValue(QStringLiteral("select group_concat(RowNum) from rpt2026 where UnitCode='002'"),
                            {}, kFinalConn)
                  .toString(),
              QStringLiteral("5,7"));
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

// Walks through three starting states: no database, a damaged system database, and a legacy file.
// The result, the notices and the hooks that ran are checked for each.
TEST(AppSvr, DataModuleCreate)
{
    {
        TestHome empty({false, false});
        int hooks = 0;
        AppSvr.UpgradeSystemDb = [&hooks] { ++hooks; };
        const TOutcome created = AppSvr.DataModuleCreate();
        EXPECT_FALSE(created);
        EXPECT_EQ(
            created.notices,
            (QList<TNotice>{{TNotice::Info, QStringLiteral("没有找到数据库，请检查系统是否安装完整！")}}));
        // Without a database there is nothing to upgrade, so the hook must not be called.
        EXPECT_EQ(hooks, 0);
    }
    {
        TestHome broken({true, false});
        QFile::remove(broken.file(kSystemDbName));
        QFile junk(broken.file(kSystemDbName));
        junk.open(QIODevice::WriteOnly);
        junk.write(QByteArray(2048, 'j'));
        junk.close();
        int upgrades = 0;
        AppSvr.UpgradeSystemDb = [&upgrades] { ++upgrades; };
        const TOutcome created = AppSvr.DataModuleCreate();
        // A system database that exists but cannot be opened does not make the outcome a failure.
        // The caller has to ask SystemDbConnected or look at the notices to learn of it.
        EXPECT_TRUE(created);
        EXPECT_FALSE(AppSvr.SystemDbConnected());
        EXPECT_EQ(
            created.notices,
            (QList<TNotice>{{TNotice::Info, QStringLiteral("数据库连接失败，请检查系统是否安装完整！")}}));
        EXPECT_EQ(upgrades, 1); // runs even so
    }
    {
        TestHome legacy({true, false});
        QFile::copy(legacy.file(kTemplateDbName), legacy.file(QStringLiteral("Pellmarsh.mdb")));
        QStringList calls;
        AppSvr.MigrateLegacyDb = [&calls] { calls << QStringLiteral("migrate"); };
        AppSvr.UpgradeSystemDb = [&calls] { calls << QStringLiteral("upgrade"); };
        EXPECT_TRUE(AppSvr.DataModuleCreate());
        EXPECT_TRUE(AppSvr.SystemDbConnected());
        // The migration must come before the upgrade. The legacy file is found under its new name
        // afterwards and no longer under the old one.
        EXPECT_EQ(calls, (QStringList{QStringLiteral("migrate"), QStringLiteral("upgrade")}));
        EXPECT_TRUE(QFile::exists(legacy.file(QStringLiteral("2006J_Querrin.mdb"))));
        EXPECT_FALSE(QFile::exists(legacy.file(QStringLiteral("Pellmarsh.mdb"))));

        // With 2006J present nothing is migrated, the upgrade still runs.
        QFile::copy(legacy.file(kTemplateDbName), legacy.file(QStringLiteral("Pellmarsh.mdb")));
        calls.clear();
        EXPECT_TRUE(AppSvr.DataModuleCreate());
        EXPECT_EQ(calls, QStringList{QStringLiteral("upgrade")});
        EXPECT_TRUE(QFile::exists(legacy.file(QStringLiteral("Pellmarsh.mdb"))));
    }
}

// The same SQL text is run before and after the table changes shape, so nothing remembered about a
// statement may outlive the schema it was made for.
TEST(AppSvr, RepeatedStatementsFollowSchemaChanges)
{
    TestHome home;
    const QString insert = QStringLiteral("insert into Scratch(a) values(?)");
    const QString select = QStringLiteral("select * from Scratch");
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table Scratch(a)"), kSysConn));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(AppSvr.ExecSQL(insert, {i}, kSysConn));
    TAdoQuery q(kSysConn);
    AppSvr.OpenQuery(select, q);
    EXPECT_EQ(q.FieldCount(), 1);
    // One call carries two statements, and both must run. Afterwards Scratch has a second column
    // with a default.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("drop table Scratch; create table Scratch(a, b default 'x')"),
                               kSysConn));
    // The insert text has not changed and names only a, so b takes its default 'x'. The select,
    // opened again on the same query object, must now show two fields.
    ASSERT_TRUE(AppSvr.ExecSQL(insert, {7}, kSysConn));
    AppSvr.OpenQuery(select, q);
    EXPECT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.Row(), (QVariantList{7LL, QStringLiteral("x")}));
    // A statement that fails keeps failing cleanly and leaves no transaction open.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("drop table Scratch"), kSysConn));
    EXPECT_FALSE(AppSvr.ExecSQL(insert, {1}, kSysConn));
    EXPECT_FALSE(AppSvr.InTransaction(kSysConn));
}

// The table list is kept between calls; every way the list can change must
// show at once: own schema changes, another connection's, a new link, and a
// rollback that brings back an older schema.
TEST(AppSvr, TableAndIndexListsFollowEveryChange)
{
    TestHome home;
    home.createYear(2026);
    TAdoConnection &budget = AppSvr.ADOConn_Yu;
    auto has = [&](const QString &table) { return budget.TableNames().contains(table, Qt::CaseInsensitive); };
    // This first call makes the connection read its table list before anything changes. Without
    // it, the checks below could pass on a list that had never been kept.
    EXPECT_FALSE(has(QStringLiteral("Scratch")));
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table Scratch(a)"), kBudgetConn));
    EXPECT_TRUE(has(QStringLiteral("Scratch")));
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create index Scratch_a on Scratch(a)"), kBudgetConn));
    EXPECT_TRUE(budget.IndexNames().contains(QStringLiteral("Scratch_a")));

    // Another connection on the same file.
    ASSERT_TRUE(AppSvr.ConnectDatabase(home.file(QStringLiteral("2026Y_Querrin.mdb")), QString(),
                                       AppSvr.ADOConn_tmp));
    // The change is made through the scratch connection, so the budget connection has run nothing
    // itself that could tell it to drop its list.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("drop table Scratch; create table Other(a)"), kTmpConn));
    EXPECT_FALSE(has(QStringLiteral("Scratch")));
    EXPECT_FALSE(budget.IndexNames().contains(QStringLiteral("Scratch_a")));
    EXPECT_TRUE(has(QStringLiteral("Other")));

    // A new link, written by the linking code's own handle.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table Province (ProCode varchar(10))"), kSysConn));
    // Creating Province in the system database alone does not make it visible in the yearly file.
    // Only the link does.
    EXPECT_FALSE(has(QStringLiteral("Province")));
    AppSvr.LinkTable(home.file(kSystemDbName), home.file(QStringLiteral("2026Y_Querrin.mdb")),
                     QStringLiteral("Province"), QStringLiteral("Province"));
    EXPECT_TRUE(has(QStringLiteral("Province")));

    // Read inside transactions that are rolled back: the schema cookie comes
    // back to the same number with other tables each time. Plain statements
    // as well as the program's transactions.
    for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
        // If the cookie stands at 10, creating First makes it 11 and the rollback returns it to
        // 10. Creating Second makes it 11 again, so a list kept for number 11 would show First and
        // miss Second.
        budget.Execute(QStringLiteral("begin"));
        budget.Execute(QStringLiteral("create table %1(a)").arg(name));
        EXPECT_TRUE(has(name));
        budget.Execute(QStringLiteral("rollback"));
    }
    for (const QString &name : {QStringLiteral("Third"), QStringLiteral("Fourth")}) {
        // This transaction is never committed, so leaving the loop body rolls it back together
        // with the table.
        TTransaction transaction(kBudgetConn);
        ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table %1(a)").arg(name), kBudgetConn));
        EXPECT_TRUE(has(name));
        {
            // The inner transaction also ends without a commit. Only the table created inside it
            // may vanish, while the outer one must remain listed until the outer scope ends.
            TTransaction nested(kBudgetConn);
            ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("create table %1Nested(a)").arg(name), kBudgetConn));
            EXPECT_TRUE(has(name + QStringLiteral("Nested")));
        }
        EXPECT_FALSE(has(name + QStringLiteral("Nested")));
        EXPECT_TRUE(has(name));
    }
    for (const char *name : {"First", "Second", "Third", "Fourth"})
        EXPECT_FALSE(has(QString::fromLatin1(name)));
    EXPECT_TRUE(has(QStringLiteral("Other")));
}
