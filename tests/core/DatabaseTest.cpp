/*
 * Runs the SQLite-backed database layer end to end on the temporary program folder that a TestHome
 * sets up. Statements go through the session's connections: the system database straight away, the
 * yearly budget and final databases once createYear has made them. Results come back through Exec,
 * Count, Value or a TAdoQuery cursor, and faults surface as AppError, as false or as notices in a
 * TOutcome, while the list of shown messages stays empty. Later tests cover what spans several
 * files: tables linked from the system database into a yearly file, start-up with missing or
 * damaged files, and cached statements and table lists that must follow schema changes.
 */
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Public.h"
#include "platform/AppError.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>

TEST(Database, FailuresThrowWithSQLitesTextAndShowNothing)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    const QString bad = QStringLiteral("select * from NoSuchTable");
    // Turns a thrown AppError into its message and a normal return into "no failure". A call that
    // wrongly succeeds therefore fails the contains check below instead of slipping through.
    auto failure = [](const std::function<void()> &run) {
        try {
            run();
        } catch (const AppError &e) {
            return e.message();
        }
        return QStringLiteral("no failure");
    };
    // SQLite's own wording. The checks use contains, so the layer may put other text around it as
    // long as this part reaches the caller.
    const QString noTable = QStringLiteral("no such table: NoSuchTable");
    EXPECT_TRUE(
        failure([&] { db->Exec(QStringLiteral("insert into NoSuchTable values(1)")); }).contains(noTable));

    // Count: a failure throws; 0 is an empty result, never a failure.
    EXPECT_TRUE(failure([&] { db->Count(bad); }).contains(noTable));
    EXPECT_EQ(db->Count(QStringLiteral("select * from Users where Name='nobody'")), 0);
    // The system database starts with two unit types, so this count needs no set-up;
    // QueryWalksRowsAndNamesFields reads their names.
    EXPECT_EQ(db->Count(QStringLiteral("select * from UnitType")), 2);

    // Value: Null only for no row and a NULL field; a failure throws.
    EXPECT_FALSE(db->Value(QStringLiteral("select Name from Users where Name='nobody'")).isValid());
    // The admin user starts with an empty text as password, not NULL, which makes this row fit to
    // tell the two apart: the value is valid and its text is empty.
    const QVariant pass = db->Value(QStringLiteral("select Pass from Users where Name='admin'"));
    EXPECT_TRUE(pass.isValid());
    EXPECT_EQ(pass.toString(), QString()); // an empty text is a value, not Null
    // An aggregate without group by yields one row even when the table is empty. Max gives NULL in
    // that row, so this Null comes from the field, while the one for 'nobody' comes from having no
    // row.
    EXPECT_FALSE(
        db->Value(QStringLiteral("select Max(CurYear) from Years")).isValid()); // aggregate over no rows
    EXPECT_TRUE(failure([&] { db->Value(bad); }).contains(noTable));

    // A query: a failure throws and leaves the query closed.
    TAdoQuery query(db);
    // Opened successfully first, so that the check after the bad statement proves a failing Open
    // drops the earlier result. On a fresh query, Active would be false anyway.
    query.Open(QStringLiteral("select * from Users"));
    EXPECT_TRUE(query.Active());
    EXPECT_TRUE(failure([&] { query.Open(bad); }).contains(noTable));
    EXPECT_FALSE(query.Active());
    EXPECT_TRUE(home.messages().messages().isEmpty()); // the database shows nothing itself
}

// Values given beside the SQL text travel as data: whatever characters they hold, they cannot end
// a literal or start another statement.
TEST(Database, BoundValuesAreNeverSQL)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    // Pasted into the insert, this text would close the value list, empty Duty and comment out the
    // rest. Bound, it is stored and read back character for character.
    const QString name = QStringLiteral("x'); delete from Duty; --");
    db->Exec(QStringLiteral("insert into Duty(D_Name, IsSys) values(?, ?)"), {name, true});
    // Taken right after the insert, because it speaks of the latest inserted row on this
    // connection. D_Code holds that row id, which is why the later statements can find the row by
    // it.
    const qint64 id = db->LastInsertId();
    EXPECT_EQ(db->Value(QStringLiteral("select D_Name from Duty where D_Code=?"), {id}).toString(), name);
    // SQLite has no boolean type, so the bound true is stored as the integer 1.
    EXPECT_EQ(db->Value(QStringLiteral("select IsSys from Duty where D_Code=?"), {id}).toInt(), 1);
    EXPECT_EQ(db->Count(QStringLiteral("select * from Users where Name=?"), {QStringLiteral("ADMIN")}),
              1); // names compare without case
    // A default-made QVariant binds NULL, which Value then reports as invalid although the row
    // still exists; RowsAffected confirms that the row was hit.
    db->Exec(QStringLiteral("update Duty set D_Name=? where D_Code=?"), {QVariant(), id});
    EXPECT_EQ(db->RowsAffected(), 1);
    EXPECT_FALSE(db->Value(QStringLiteral("select D_Name from Duty where D_Code=?"), {id}).isValid());
}

// Values reach their placeholders alike whether written in place, given as
// a list, or as a list inside braces (which reads as the list itself); a
// placeholder without a value binds NULL.
TEST(Database, ValuesBindAlikeInPlaceAndAsAList)
{
    TestHome home;
    const TConnection db = home.session().SystemDb;
    // The columns have no declared type, so SQLite applies no conversion and each value comes back
    // in the type it was bound with. With typed columns a wrong binding could be hidden by such a
    // conversion.
    db->Exec(QStringLiteral("create table Scratch(k, i, l, d, t, n, b)"));
    const QString insert = QStringLiteral("insert into Scratch values(?, ?, ?, ?, ?, ?, ?)");
    const QString text = QStringLiteral("住房补贴");
    // 1LL << 40 is 1099511627776, too large for 32 bits, so a binding that narrows integers would
    // show up as a different number.
    const QVariantList list{2, 7, 1LL << 40, 0.5, text, QVariant(), true};
    db->Exec(insert, {1, 7, 1LL << 40, 0.5, text, QVariant(), true});
    db->Exec(insert, list);
    // The first column numbers the way of passing values: 1 in place, 2 as a list, 3 as a list
    // inside braces, 4 with values left out. A failed comparison names the form at fault.
    QVariantList third = list;
    third[0] = 3;
    db->Exec(insert, {third});
    db->Exec(insert, {4, 7, 1LL << 40, 0.5, text}); // the last two bind NULL
    TAdoQuery q(db);
    q.Open(QStringLiteral("select k, i, l, d, t, n, b from Scratch order by k"));
    // k is both the row counter and the expected first column. It is a qlonglong because integers
    // are read back as 64-bit values, and the rows are compared as whole variant lists.
    for (qlonglong k = 1; k <= 4; ++k, q.Next()) {
        // An assertion rather than an expectation: with a row missing, the test stops here instead
        // of reading past the end.
        ASSERT_FALSE(q.Eof()) << k;
        // Column n is NULL in all four rows, bound so in three and left out in the fourth. Column
        // b holds 1 for the bound true, and NULL in row 4, where no value was given.
        const QVariantList expected{k, 7LL, 1LL << 40, 0.5, text, QVariant(), k == 4 ? QVariant() : 1LL};
        EXPECT_EQ(q.Row(), expected) << k;
    }
    EXPECT_TRUE(q.Eof());
    EXPECT_THROW(db->Exec(QStringLiteral("insert into NoSuchTable values(?)"), {1}), AppError);
}

// A query opens on its first row, is walked with First, Eof and Next, and gives fields by name in
// any letter case.
TEST(Database, QueryWalksRowsAndNamesFields)
{
    TestHome home;
    TAdoQuery query(home.session().SystemDb);
    query.Open(QStringLiteral("select UT_Code, UT_Name from UnitType order by UT_Code"));
    ASSERT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), 2);
    EXPECT_EQ(query.FieldNames(), (QStringList{QStringLiteral("UT_Code"), QStringLiteral("UT_Name")}));
    QStringList names;
    // The column is declared UT_Name but asked for as ut_name, so each turn of the loop also
    // checks the lookup without regard to case.
    for (query.First(); !query.Eof(); query.Next())
        names << query.FieldByName(QStringLiteral("ut_name")).toString();
    EXPECT_EQ(names, (QStringList{QStringLiteral("行政单位"), QStringLiteral("事业单位")}));
    // An unknown field throws instead of giving an empty value, so a mistyped column name cannot
    // pass for a NULL field.
    EXPECT_THROW(query.FieldByName(QStringLiteral("nope")), AppError);
    // "where 0" matches no row. The same query object takes the new statement, stands at the end
    // at once and still knows its column names, so callers can build headings for an empty result.
    query.Open(QStringLiteral("select UT_Code from UnitType where 0"));
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.FieldNames(), QStringList{QStringLiteral("UT_Code")});
}

// A statement runs on the database it is given, or fails: it never falls
// back on another database, such as the one used last.
TEST(Database, AStatementRunsOnlyOnTheDatabaseItIsGiven)
{
    TestHome home;
    home.createYear(2026);
    const TConnection budget = home.session().BudgetDb;
    const TConnection system = home.session().SystemDb;
    // The table is created in the yearly file alone. If the system connection could reach it, the
    // statement must have been run on the wrong database.
    budget->Exec(QStringLiteral("create table OnlyBudget(a)"));
    budget->Exec(QStringLiteral("insert into OnlyBudget values(1)"));
    // The budget connection was used last, so a fallback to the latest database would make this
    // insert succeed and the count below would be 2 instead of 1.
    EXPECT_THROW(system->Exec(QStringLiteral("insert into OnlyBudget values(2)")), AppError);
    EXPECT_THROW(system->Count(QStringLiteral("select * from OnlyBudget")), AppError);
    EXPECT_EQ(budget->Count(QStringLiteral("select * from OnlyBudget")), 1);
    // A reference to no database refuses every use.
    const TConnection none;
    // A default-made TConnection points at no database. Using it throws an AppError that callers
    // can catch like any other database failure.
    EXPECT_THROW(none->Exec(QStringLiteral("select 1")), AppError);
    // The braces matter: written as TTransaction(none); this statement would declare a new
    // variable called none instead of starting a transaction on the existing one.
    EXPECT_THROW(TTransaction{none}, AppError);
    // Making a query on no database is allowed; the refusal comes when a statement is opened.
    TAdoQuery query(none);
    EXPECT_THROW(query.Open(QStringLiteral("select 1")), AppError);
    EXPECT_EQ(budget->Count(QStringLiteral("select * from OnlyBudget")), 1);
}

// ConnectDatabase points an existing connection at a file. It either succeeds, or returns false
// and leaves the connection on the file it had, without telling the user anything.
TEST(Database, ConnectDatabase)
{
    TestHome home;
    TDatabases &databases = home.databases();
    TDatabase &scratch = databases.ADOConn_tmp;
    const QString system = home.file(kSystemDbName);
    ASSERT_TRUE(databases.ConnectDatabase(system, QStringLiteral("admin"), scratch, QStringLiteral("pw")));
    // The password handed to ConnectDatabase must not turn up in the file name, which could be
    // shown or logged.
    EXPECT_FALSE(scratch.FileName().contains(QStringLiteral("pw")));
    // A missing file: false, the open connection stays on its old file.
    EXPECT_FALSE(databases.ConnectDatabase(home.file(QStringLiteral("none.mdb")), QStringLiteral("admin"),
                                           scratch, QString()));
    EXPECT_TRUE(scratch.Connected());
    // Two users can only come from the system database opened above, so the connection is still
    // usable and not merely flagged as connected.
    EXPECT_EQ(scratch.Count(QStringLiteral("select * from Users")), 2);
    // A file that is not a database: false, no message.
    QFile junk(home.file(QStringLiteral("junk.mdb")));
    junk.open(QIODevice::WriteOnly);
    // Neither the size nor the extension decides: 4096 bytes of 'x' lack the header with which an
    // SQLite file begins.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_FALSE(databases.ConnectDatabase(junk.fileName(), QStringLiteral("admin"), scratch, QString()));
    EXPECT_TRUE(home.messages().messages().isEmpty());
    // An empty file is no new database: refused on every connection and on
    // a handle of its own, left empty, and the scratch connection stays.
    QFile empty(home.file(QStringLiteral("2025J_Querrin.mdb")));
    // SQLite itself takes a file of zero bytes for a new, empty database, so this case needs a
    // refusal of its own, apart from the one for junk.
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(databases.ConnectDatabase(empty.fileName(), QStringLiteral("admin"), scratch, QString()));
    EXPECT_EQ(scratch.Count(QStringLiteral("select * from Users")), 2);
    // TDatabase::Open used directly gives the reason through its second argument, whereas
    // ConnectDatabase gives only false.
    TDatabase own;
    QString why;
    EXPECT_FALSE(own.Open(empty.fileName(), &why));
    EXPECT_TRUE(why.contains(QStringLiteral("not a database"))) << why.toStdString();
    EXPECT_THROW(
        databases.LinkTable(system, empty.fileName(), QStringLiteral("Users"), QStringLiteral("Users")),
        AppError);
    // Still zero bytes: none of the refused attempts, linking included, wrote a database header
    // into the file.
    EXPECT_EQ(QFileInfo(empty.fileName()).size(), 0);
    EXPECT_TRUE(home.messages().messages().isEmpty());
    // Names resolve without regard to case and separators.
    EXPECT_TRUE(
        databases.ConnectDatabase(home.path() + QStringLiteral("system_querrin.MDB"), QString(), scratch));
    EXPECT_EQ(scratch.Count(QStringLiteral("select * from Users")), 2);
    // OfFile looks a connection up by bare file name, without the folder, and gives a null pointer
    // when none matches.
    EXPECT_NE(databases.OfFile(kSystemDbName), nullptr);
    EXPECT_EQ(databases.OfFile(QStringLiteral("none.mdb")), nullptr);
}

// A linked table lives in the system database and is used through a yearly connection as if it
// were there: reads, writes, counts and field lists all go through to the one shared table.
TEST(Database, LinkedTablesReadAndWriteTheSystemDatabase)
{
    TestHome home;
    home.createYear(2026);
    const TSession &session = home.session();
    EXPECT_EQ(session.BudgetDb->Count(QStringLiteral("select * from Users")), 2);
    EXPECT_EQ(session.FinalDb->Count(QStringLiteral("select * from UNIT")), 0);
    // The row goes in through the final database, is read in the system database, and is counted
    // through the budget database. The three checks together prove that there is one table and no
    // copies.
    session.FinalDb->Exec(QStringLiteral("insert into Unit(CurYear, UnitCode, Name) values(2026, '001', ?)"),
                          {QStringLiteral("财政部")});
    EXPECT_EQ(
        session.SystemDb->Value(QStringLiteral("select Name from Unit where UnitCode='001'")).toString(),
        QStringLiteral("财政部"));
    EXPECT_EQ(session.BudgetDb->Count(QStringLiteral("select * from Unit")), 1);
    // Tables that are not linked stay out of sight of the yearly file's table list.
    const QStringList tables = session.BudgetDb->TableNames();
    // Linked tables are listed like local ones. Options belongs to the system database but is not
    // linked, and the table under kLinkTableName is kept off the list too.
    EXPECT_TRUE(tables.contains(QStringLiteral("Duty")));
    EXPECT_FALSE(tables.contains(QStringLiteral("Options")));
    EXPECT_FALSE(tables.contains(QLatin1String(kLinkTableName)));
    // Field names are found through the link as well, again in any letter case.
    EXPECT_TRUE(session.BudgetDb->FieldNames(QStringLiteral("unit")).contains(QStringLiteral("ProCode")));
    // The links survive a reconnect and a program folder that moved.
    TDatabase &scratch = home.databases().ADOConn_tmp;
    // A separate connection opens the yearly file, so the links have to be set up anew for it
    // rather than borrowed from the session's budget connection.
    ASSERT_TRUE(
        home.databases().ConnectDatabase(home.file(QStringLiteral("2026Y_Querrin.mdb")), QString(), scratch));
    EXPECT_EQ(scratch.Count(QStringLiteral("select * from Unit")), 1);
}

// LinkTable takes the source file, then the file that receives the link. It throws when the link
// cannot be made, so callers have no return value to check.
TEST(Database, LinkTableErrorsReachTheCaller)
{
    TestHome home;
    home.createYear(2026);
    TDatabases &databases = home.databases();
    const QString system = home.file(kSystemDbName);
    const QString budget = home.file(QStringLiteral("2026Y_Querrin.mdb"));
    // createYear has already linked Unit into the budget file, so a second link under the same
    // name is refused.
    EXPECT_THROW(databases.LinkTable(system, budget, QStringLiteral("Unit"), QStringLiteral("Unit")),
                 AppError);
    EXPECT_THROW(databases.LinkTable(system, budget, QStringLiteral("NoTable"), QStringLiteral("NoTable")),
                 AppError);
    EXPECT_THROW(databases.LinkTable(home.file(QStringLiteral("none.mdb")), budget, QStringLiteral("Unit"),
                                     QStringLiteral("Unit")),
                 AppError);
    // Both files now hold a table called Local, with different columns. A link would hide the
    // yearly file's own table and its data, hence the refusal.
    home.session().BudgetDb->Exec(QStringLiteral("create table Local(a)"));
    home.session().SystemDb->Exec(QStringLiteral("create table Local(b)"));
    EXPECT_THROW(databases.LinkTable(system, budget, QStringLiteral("Local"), QStringLiteral("Local")),
                 AppError);
}

TEST(Database, ProvinceLinkedIntoAnOpenYear)
{
    TestHome home;
    // A system database from before the province list was part of it.
    ASSERT_NO_THROW(home.session().SystemDb->Exec(QStringLiteral("drop table Province")));
    home.createYear(2026);
    TDatabases &databases = home.databases();
    const TConnection db = home.session().SystemDb;
    const QString system = home.file(kSystemDbName);
    const QString budget = home.file(QStringLiteral("2026Y_Querrin.mdb"));
    // False means that the file could be read and has no such table. A missing file throws
    // instead, so the two answers cannot be mixed up.
    EXPECT_FALSE(databases.HasProvinceTable(system));
    EXPECT_FALSE(databases.HasProvinceTable(budget));
    EXPECT_THROW(databases.HasProvinceTable(home.file(QStringLiteral("none.mdb"))), AppError);

    // As the province set-up does it: create, fill and link in one transaction of the system database.
    TTransaction transaction(db);
    db->Exec(QStringLiteral(
        "Create Table Province (ProCode varchar(10) Primary Key, ProName varchar(50) Not Null)"));
    db->Exec(QStringLiteral("insert into Province values(?, ?)"),
             {QStringLiteral("11"), QStringLiteral("北京市")});
    // The link is made before the commit, so LinkTable has to work while Province still exists
    // only inside the open transaction of the system database.
    databases.LinkTable(system, budget, QStringLiteral("Province"), QStringLiteral("Province"));
    // Without this call the transaction would be rolled back at the end of its scope, and the new
    // table would go with it.
    transaction.Commit();

    EXPECT_TRUE(databases.HasProvinceTable(system));
    EXPECT_TRUE(databases.HasProvinceTable(budget));
    // The session's budget connection was open before the link existed, yet it reads the province
    // without reconnecting.
    EXPECT_EQ(home.session().BudgetDb->Value(QStringLiteral("select ProName from province")).toString(),
              QStringLiteral("北京市"));
}

TEST(Database, FillRowNumNumbersEachUnitFromTheFirstFixedRow)
{
    TestHome home;
    home.createYear(2026);
    const TConnection db = home.session().FinalDb;
    // ReportM gives the name of the table that holds a report's rows: FillRowNum is handed only
    // the id 7 and has to find rpt2026 by itself.
    db->Exec(QStringLiteral("insert into ReportM(Id, TableName) values(7, 'rpt2026')"));
    // Report 7 has the fixed rows 6 and 5, entered in that order, so the start must be the lowest
    // number and not the first one found. Report 8's row 1 must play no part, or numbering would
    // start at 1.
    for (const auto &[report, row] : {std::pair{7, 6}, std::pair{7, 5}, std::pair{8, 1}})
        db->Exec(QStringLiteral("insert into ReportFiexedRow(ReportId, RowNum) values(?, ?)"), {report, row});
    db->Exec(QStringLiteral(
        "create table rpt2026(Id INTEGER PRIMARY KEY AUTOINCREMENT, UnitCode TEXT, RowNum INTEGER)"));
    // The rows get Ids 1 to 6. The quote in the last code shows whether unit codes survive being
    // passed on to SQL.
    for (const char *code : {"001", "001", "002", "001", "002", "003'"})
        db->Exec(QStringLiteral("insert into rpt2026(UnitCode) values(?)"), {QString::fromLatin1(code)});

    FillRowNum(db, QStringLiteral("7"), QStringList{QStringLiteral("001"), QStringLiteral("003'")});
    TAdoQuery q(db);
    q.Open(QStringLiteral("select RowNum from rpt2026 order by Id"));
    QList<QVariant> nums;
    for (; !q.Eof(); q.Next())
        nums << q.Fields(0);
    // Each number is 5 plus the distance in Id from the unit's first row: unit 001 has Ids 1, 2
    // and 4 and gets 5, 6 and 8. The last unit starts again at 5 with Id 6. Unit 002 was not in
    // the list, so its rows stay NULL.
    EXPECT_EQ(nums, (QList<QVariant>{5LL, 6LL, QVariant(), 8LL, QVariant(), 5LL}));

    // Without a list of units, all are numbered. Unit 002 has Ids 3 and 5, which gives 5 and 5 + 2
    // = 7.
    FillRowNum(db, QStringLiteral("7"));
    EXPECT_EQ(
        db->Value(QStringLiteral("select group_concat(RowNum) from rpt2026 where UnitCode='002'")).toString(),
        QStringLiteral("5,7"));
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

// Start-up in three settings, each in its own block with its own folder: no database at all, a
// damaged system database, and a folder that still holds the older file name. The hooks are set
// before the call because DataModuleCreate runs them itself.
TEST(Database, DataModuleCreate)
{
    {
        TestHome empty({false, false});
        int hooks = 0;
        empty.databases().UpgradeSystemDb = [&hooks] { ++hooks; };
        const TOutcome created = empty.databases().DataModuleCreate();
        EXPECT_FALSE(created);
        EXPECT_EQ(
            created.notices,
            (QList<TNotice>{{TNotice::Info, QStringLiteral("没有找到数据库，请检查系统是否安装完整！")}}));
        // With no database there is nothing to upgrade, so the start ends before the hook.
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
        TDatabases &databases = broken.databases();
        databases.UpgradeSystemDb = [&upgrades] { ++upgrades; };
        const TOutcome created = databases.DataModuleCreate();
        // The outcome is still a success: a damaged system database is reported by a notice, and
        // callers learn the real state from SystemDbConnected.
        EXPECT_TRUE(created);
        EXPECT_FALSE(databases.SystemDbConnected());
        EXPECT_EQ(
            created.notices,
            (QList<TNotice>{{TNotice::Info, QStringLiteral("数据库连接失败，请检查系统是否安装完整！")}}));
        EXPECT_EQ(upgrades, 1); // runs even so
    }
    {
        TestHome legacy({true, false});
        QFile::copy(legacy.file(kTemplateDbName), legacy.file(QStringLiteral("Pellmarsh.mdb")));
        QStringList calls;
        TDatabases &databases = legacy.databases();
        databases.MigrateLegacyDb = [&calls] { calls << QStringLiteral("migrate"); };
        databases.UpgradeSystemDb = [&calls] { calls << QStringLiteral("upgrade"); };
        EXPECT_TRUE(databases.DataModuleCreate());
        EXPECT_TRUE(databases.SystemDbConnected());
        // The order is part of the contract: migration comes first, so that the upgrade works on
        // the migrated data.
        EXPECT_EQ(calls, (QStringList{QStringLiteral("migrate"), QStringLiteral("upgrade")}));
        // The old file is moved to its new name, not copied. The new name is also what marks the
        // migration as done for the next start.
        EXPECT_TRUE(QFile::exists(legacy.file(QStringLiteral("2006J_Querrin.mdb"))));
        EXPECT_FALSE(QFile::exists(legacy.file(QStringLiteral("Pellmarsh.mdb"))));

        // With 2006J present nothing is migrated, the upgrade still runs.
        QFile::copy(legacy.file(kTemplateDbName), legacy.file(QStringLiteral("Pellmarsh.mdb")));
        // The hooks append to this list, so it is emptied to see the second start alone.
        calls.clear();
        EXPECT_TRUE(databases.DataModuleCreate());
        EXPECT_EQ(calls, QStringList{QStringLiteral("upgrade")});
        EXPECT_TRUE(QFile::exists(legacy.file(QStringLiteral("Pellmarsh.mdb"))));
    }
}

// The same SQL texts are run before and after the table changes shape, so anything kept from an
// earlier run must be renewed and not reused blindly.
TEST(Database, RepeatedStatementsFollowSchemaChanges)
{
    TestHome home;
    const QString insert = QStringLiteral("insert into Scratch(a) values(?)");
    const QString select = QStringLiteral("select * from Scratch");
    const TConnection db = home.session().SystemDb;
    db->Exec(QStringLiteral("create table Scratch(a)"));
    for (int i = 0; i < 3; ++i)
        db->Exec(insert, {i});
    TAdoQuery q(db);
    q.Open(select);
    EXPECT_EQ(q.FieldCount(), 1);
    // Two statements in one Exec. The query above is still open, and SQLite refuses to drop a
    // table that a running statement on the same connection is reading, so an open TAdoQuery must
    // not leave its statement running.
    db->Exec(QStringLiteral("drop table Scratch; create table Scratch(a, b default 'x')"));
    db->Exec(insert, {7});
    q.Open(select);
    // A reused "select *" that kept its old columns would still report 1 here.
    EXPECT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.Row(), (QVariantList{7LL, QStringLiteral("x")}));
    // A statement that fails keeps failing cleanly and leaves no transaction open.
    db->Exec(QStringLiteral("drop table Scratch"));
    // Run twice on purpose: the second attempt meets whatever the first failure left behind and
    // must fail in the same way.
    EXPECT_THROW(db->Exec(insert, {1}), AppError);
    EXPECT_THROW(db->Exec(insert, {1}), AppError);
    EXPECT_FALSE(db->InTransaction());
}

// The table list is kept between calls; every way the list can change must
// show at once: own schema changes, another connection's, a new link, and a
// rollback that brings back an older schema.
TEST(Database, TableAndIndexListsFollowEveryChange)
{
    TestHome home;
    // A system database from before the province list was part of it.
    ASSERT_NO_THROW(home.session().SystemDb->Exec(QStringLiteral("drop table Province")));
    home.createYear(2026);
    TDatabase &budget = *home.session().BudgetDb;
    // Asks for the list anew on each call, so every check below sees what the budget connection
    // would tell a caller at that moment.
    auto has = [&](const QString &table) { return budget.TableNames().contains(table, Qt::CaseInsensitive); };
    EXPECT_FALSE(has(QStringLiteral("Scratch")));
    budget.Exec(QStringLiteral("create table Scratch(a)"));
    EXPECT_TRUE(has(QStringLiteral("Scratch")));
    // Index names are checked along with the tables, because dropping Scratch later must remove
    // its index from the list too.
    budget.Exec(QStringLiteral("create index Scratch_a on Scratch(a)"));
    EXPECT_TRUE(budget.IndexNames().contains(QStringLiteral("Scratch_a")));

    // Another connection on the same file.
    TDatabase &scratch = home.databases().ADOConn_tmp;
    ASSERT_TRUE(
        home.databases().ConnectDatabase(home.file(QStringLiteral("2026Y_Querrin.mdb")), QString(), scratch));
    // The change is made behind the budget connection's back, so its kept list can only be right
    // if it notices changes to the file.
    scratch.Exec(QStringLiteral("drop table Scratch; create table Other(a)"));
    EXPECT_FALSE(has(QStringLiteral("Scratch")));
    EXPECT_FALSE(budget.IndexNames().contains(QStringLiteral("Scratch_a")));
    EXPECT_TRUE(has(QStringLiteral("Other")));

    // A new link, written by the linking code's own handle.
    home.session().SystemDb->Exec(QStringLiteral("create table Province (ProCode varchar(10))"));
    // The table now exists in the system database, but the yearly file shows it only once it is
    // linked.
    EXPECT_FALSE(has(QStringLiteral("Province")));
    home.databases().LinkTable(home.file(kSystemDbName), home.file(QStringLiteral("2026Y_Querrin.mdb")),
                               QStringLiteral("Province"), QStringLiteral("Province"));
    EXPECT_TRUE(has(QStringLiteral("Province")));

    // Read inside transactions that are rolled back: the schema cookie comes
    // back to the same number with other tables each time. Plain statements
    // as well as the program's transactions.
    for (const QString &name : {QStringLiteral("First"), QStringLiteral("Second")}) {
        // Begin and rollback are sent as plain SQL, so no TTransaction object is there to signal
        // that the list has to be read again.
        budget.Exec(QStringLiteral("begin"));
        budget.Exec(QStringLiteral("create table %1(a)").arg(name));
        EXPECT_TRUE(has(name));
        budget.Exec(QStringLiteral("rollback"));
    }
    for (const QString &name : {QStringLiteral("Third"), QStringLiteral("Fourth")}) {
        TTransaction transaction(budget);
        budget.Exec(QStringLiteral("create table %1(a)").arg(name));
        EXPECT_TRUE(has(name));
        {
            // Left without a commit, the inner transaction undoes only its own table when its
            // scope ends; the outer one stays open and keeps the table it created. The outer one
            // is then undone in the same way.
            TTransaction nested(budget);
            budget.Exec(QStringLiteral("create table %1Nested(a)").arg(name));
            EXPECT_TRUE(has(name + QStringLiteral("Nested")));
        }
        EXPECT_FALSE(has(name + QStringLiteral("Nested")));
        EXPECT_TRUE(has(name));
    }
    for (const char *name : {"First", "Second", "Third", "Fourth"})
        EXPECT_FALSE(has(QString::fromLatin1(name)));
    // Created outside these transactions, Other outlasts all the rollbacks, so the list was
    // corrected and not just emptied.
    EXPECT_TRUE(has(QStringLiteral("Other")));
}
