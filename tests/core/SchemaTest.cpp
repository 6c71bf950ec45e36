#include "core/Schema.h"
#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "core/Years.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

TEST(Schema, SeededSystemDatabaseHoldsTheDefaultData)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    EXPECT_EQ(system.Value(QStringLiteral("select Sys_Value from Options where Sys_Code='01'")).toString(),
              QStringLiteral("3333333"));
    TAdoQuery q(system);
    q.Open(QStringLiteral("select UT_Code || UT_Name from UnitType"));
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.Fields(0).toString(), QStringLiteral("01行政单位"));
    q.Next();
    EXPECT_EQ(q.Fields(0).toString(), QStringLiteral("02事业单位"));
    q.Open(QStringLiteral("select Name, User_identity, Pass from Users order by ID"));
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.Row(), (QVariantList{QStringLiteral("admin"), QStringLiteral("ADMIN"), QString()}));
    q.Next();
    EXPECT_EQ(q.Row(), (QVariantList{QStringLiteral("user"), QStringLiteral("USER"), QString()}));
    for (const TableDef &t : SystemSchema().tables)
        EXPECT_TRUE(system.HasTable(t.name)) << t.name.toStdString();
    // Counters are never reused.
    system.Exec(QStringLiteral("insert into Duty(D_Name) values('a')"));
    // The id is noted before the table is emptied. With a plain rowid SQLite would start again at
    // 1 in an empty table, which could not exceed this value, so the check below needs a counter
    // that outlives its rows.
    const qint64 first = system.LastInsertId();
    system.Exec(QStringLiteral("delete from Duty"));
    system.Exec(QStringLiteral("insert into Duty(D_Name) values('b')"));
    EXPECT_GT(system.LastInsertId(), first);
}

TEST(Schema, UpgradeAddsMissingTablesAndColumns)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    ASSERT_NO_THROW(system.Exec(QStringLiteral("drop table UnitType")));
    // UnitType goes as a whole table and ProCode as a single column, so that both kinds of gap are
    // repaired by the same upgrade.
    ASSERT_NO_THROW(system.Exec(QStringLiteral("alter table Unit drop column ProCode")));
    // A file of a release before this schema version.
    ASSERT_NO_THROW(system.Exec(QStringLiteral("PRAGMA user_version=0")));
    EXPECT_TRUE(UpgradeToSchema(system, SystemSchema()));
    EXPECT_TRUE(system.FieldNames(QStringLiteral("Unit")).contains(QStringLiteral("ProCode")));
    // The recreated table must come with its two default rows, not merely exist. The same count
    // after the second call shows that the rows are not inserted twice.
    EXPECT_EQ(system.Count(QStringLiteral("select * from UnitType")), 2);
    EXPECT_EQ(StoredSchemaVersion(system), SystemSchema().version);
    EXPECT_FALSE(UpgradeToSchema(system, SystemSchema())); // nothing left to do
    EXPECT_EQ(system.Count(QStringLiteral("select * from UnitType")), 2);
    // The file is already there, so creating it again has to throw instead of replacing the data
    // in it.
    EXPECT_THROW(CreateDatabaseFile(SystemSchema(), home.file(kSystemDbName)), AppError);
}

TEST(ProgramFolder, NewFolderIsCreatedPrivateAndSeeded)
{
    QTemporaryDir dir;
    // SetUpProgramFolder changes what HomeFolder returns, and later tests in this process would
    // otherwise inherit a folder that is deleted together with dir.
    const QString previous = HomeFolder();
    const QString folder = dir.filePath(QStringLiteral("home"));
    QString error;
    ASSERT_TRUE(SetUpProgramFolder({QStringLiteral("pellmarsh"), QStringLiteral("--home"), folder}, &error))
        << error.toStdString();
    EXPECT_EQ(HomeFolder(), folder + QLatin1Char('/'));
    // The mask keeps just the two read bits for group and others. An empty result means that
    // neither is set, whatever the owner may do.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    for (const QString &name : {kSystemDbName, kTemplateDbName, QStringLiteral("Pellmarsh.ini")})
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();

    // An existing folder is used as it stands: a missing database stays missing.
    QFile::remove(folder + QLatin1Char('/') + kSystemDbName);
    // The arguments are the same as before and the call still succeeds, but the folder now exists,
    // so the seeding is not repeated for the file removed above.
    ASSERT_TRUE(SetUpProgramFolder({QStringLiteral("pellmarsh"), QStringLiteral("--home"), folder}, &error));
    EXPECT_FALSE(QFileInfo::exists(folder + QLatin1Char('/') + kSystemDbName));
    SetHomeFolder(previous);
}

namespace
{
// The system schema of a later release: one more table, a column and an
// index on a table that files have already.
DatabaseSchema NextSystemSchema(const QString &badIndex = QString())
{
    // This is a copy, so the additions below leave the shared SystemSchema untouched for the tests
    // that compare against it.
    DatabaseSchema next = SystemSchema();
    next.version = SystemSchema().version + 1;
    // The new step reuses AddDefinitionOf, which works from the version marks in the definitions.
    // Each addition below therefore carries next.version as its last field, and without that mark
    // the step would not know it as new.
    next.steps << SchemaStep{next.version, AddDefinitionOf};
    next.tables << TableDef{QStringLiteral("Notices"),
                            {{QStringLiteral("ID"), QStringLiteral("INTEGER PRIMARY KEY")}},
                            {},
                            {},
                            {},
                            {},
                            next.version};
    // The loop takes a non-const reference because the column and indexes have to be added to the
    // table inside next, not to a copy of it.
    for (TableDef &t : next.tables)
        if (t.name == QLatin1String("Unit")) {
            t.columns << ColumnDef{QStringLiteral("Homepage"), QStringLiteral("TEXT"), next.version};
            t.indexes << IndexDef{QStringLiteral("CREATE INDEX UnitNameIndex ON Unit(Name)"), next.version};
            // A bad index is listed behind the good one and carries the same version, so a failure
            // in it has valid work of the same step to undo.
            if (!badIndex.isEmpty())
                t.indexes << IndexDef{badIndex, next.version};
        }
    return next;
}

bool HasIndex(TDatabase &db, const QString &name)
{
    // Index names are unique within a database file, so the count is 1 when the index is there and
    // 0 when it is not.
    return db.Count("select * from sqlite_master where type='index' and name=?", {name}) == 1;
}
} // namespace

TEST(Schema, NewerVersionReachesExistingFilesWithTablesColumnsAndIndexes)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    const DatabaseSchema next = NextSystemSchema();
    EXPECT_TRUE(UpgradeToSchema(system, next));
    EXPECT_EQ(StoredSchemaVersion(system), next.version);
    EXPECT_TRUE(system.HasTable("Notices"));
    EXPECT_TRUE(system.FieldNames("Unit").contains("Homepage"));
    EXPECT_TRUE(HasIndex(system, "UnitNameIndex"));
    // Read back: the next start finds the version and does nothing.
    EXPECT_FALSE(UpgradeToSchema(system, next));
    // An older program refuses it, naming the file.
    try {
        // The older program is played by passing the current definitions, whose version is one
        // below the version just stored in the file.
        UpgradeToSchema(system, SystemSchema());
        FAIL() << "an older program took a newer file";
    } catch (const AppError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("数据库文件System_Querrin.mdb的版本比本程序新，请使用新版程序打开！"));
    }
    // The refusal must not lower the stored version. If it did, the older definitions would be
    // accepted at the next try.
    EXPECT_EQ(StoredSchemaVersion(system), next.version);
}

TEST(Schema, FailedUpgradeSaysWhyAndChangesNothing)
{
    TestHome home;
    TDatabase &system = home.databases().ADOConn;
    // Unit has no column of this name, so SQLite rejects the CREATE INDEX while the step is
    // running. The name later serves to recognise SQLite's own reason in the message.
    const DatabaseSchema broken =
        NextSystemSchema(QStringLiteral("CREATE INDEX BadIndex ON Unit(NoSuchColumn)"));
    try {
        UpgradeToSchema(system, broken);
        FAIL() << "upgrade did not fail";
    } catch (const AppError &e) {
        // The message has to carry both the file name and the cause, since a user may have several
        // database files and needs to know which one failed and why.
        EXPECT_TRUE(e.message().contains("System_Querrin.mdb")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("NoSuchColumn")) << e.message().toStdString();
    }
    // Version, table, column and index are checked one by one because all four belong to one
    // transaction. A single leftover would mean that part of the step had been committed on its
    // own.
    EXPECT_EQ(StoredSchemaVersion(system), SystemSchema().version);
    EXPECT_FALSE(system.HasTable("Notices"));
    EXPECT_FALSE(system.FieldNames("Unit").contains("Homepage"));
    EXPECT_FALSE(HasIndex(system, "UnitNameIndex"));
    // A transaction left open would swallow the following insert: it would seem to work and then
    // be lost when the connection closes.
    EXPECT_FALSE(system.InTransaction());
    // The connection works on: a later statement commits on its own.
    EXPECT_NO_THROW(system.Exec("insert into Duty(D_Name) values('x')"));
}

TEST(Schema, EmptyOrForeignFileIsNotTakenForOurs)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.mdb");
    // Opening for writing creates the file with zero bytes, and the temporary QFile closes it
    // again at the end of this statement.
    QFile(empty).open(QIODevice::WriteOnly);
    TDatabase conn;
    EXPECT_FALSE(conn.Open(empty));
    EXPECT_FALSE(IsOurDatabase(conn, SystemSchema()));
    // An empty file has version 0, just like a very old one. The version alone is therefore no
    // proof, and the upgrade has to refuse the file instead of filling it with tables.
    EXPECT_THROW(UpgradeToSchema(conn, SystemSchema()), AppError);
    conn.Close();
    // The size is read after Close and is still 0, so neither the failed open nor the refused
    // upgrade wrote anything.
    EXPECT_EQ(QFileInfo(empty).size(), 0);

    const QString ours = dir.filePath("ours.mdb");
    CreateDatabaseFile(YearlySchema(), ours);
    ASSERT_TRUE(conn.Open(ours));
    EXPECT_TRUE(IsOurDatabase(conn, YearlySchema()));
    EXPECT_FALSE(IsOurDatabase(conn, SystemSchema())) << "a yearly file is not a system database";
}

TEST(Schema, YearlyDatabasesAreUpgradedWhenTheYearIsOpened)
{
    TestHome home;
    home.createYear(2026);
    // Both year connections are closed first, so that the files are altered through a separate
    // connection and OpenYearDatabases has to open them anew.
    home.databases().ADOConn_Yu.Close();
    home.databases().ADOConn_Jue.Close();
    for (const QString &name : {QStringLiteral("2026Y_Querrin.mdb"), QStringLiteral("2026J_Querrin.mdb")}) {
        TDatabase conn;
        ASSERT_TRUE(conn.Open(home.file(name)));
        // Dropping the index alone would not be enough: with the current version still stored, the
        // upgrade would find nothing to do. Setting it to 0 makes the steps run.
        conn.Exec("drop index ReportM_YearIndex; PRAGMA user_version=0");
    }
    const TOutcome opened = OpenYearDatabases(home.databases(), 2026);
    ASSERT_TRUE(opened) << opened.texts().join("|").toStdString();
    // Both connections are checked because one call opens the budget and the final accounts file,
    // and each of them needs its own upgrade.
    for (TDatabase *conn : {&home.databases().ADOConn_Yu, &home.databases().ADOConn_Jue}) {
        EXPECT_EQ(StoredSchemaVersion(*conn), YearlySchema().version);
        EXPECT_EQ(conn->Count("select * from sqlite_master where name='ReportM_YearIndex'"), 1);
    }
}

TEST(ProgramFolder, FirstStartKilledAnywhereLeavesAFolderTheNextStartCompletes)
{
    QTemporaryDir dir;
    const QString previous = HomeFolder();
    ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", dir.filePath("reference")}));
    // An undisturbed first start supplies the list of files that a whole folder holds. It is
    // sorted by name so that it can be compared directly with the lists taken after the kills.
    const QStringList expected = QDir(dir.filePath("reference")).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(expected.contains(kSystemDbName) && expected.contains("Pellmarsh.ini"));

    // The kill window is how long a forked child takes to seed a folder on this machine, measured
    // here rather than in this process: a cold first seed can take twice as long as a child does.
    const auto seedInChild = [](const QString &folder) {
        const pid_t child = fork();
        if (child == 0) {
            SetUpProgramFolder({"pellmarsh", "--home", folder});
            // The child must leave here without returning into the test. Otherwise it would run
            // the parent's remaining checks and the destructor of its copy of dir, which deletes
            // the folder the parent still uses.
            _exit(0);
        }
        return child;
    };
    // Starting from the largest value lets the first measurement replace it. The shortest of three
    // runs is kept, since a window that is too long would put many kills after the work is done.
    qint64 window = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        const pid_t child = seedInChild(dir.filePath(QStringLiteral("timing%1").arg(i)));
        ASSERT_GE(child, 0);
        waitpid(child, nullptr, 0);
        window = std::min(window, timer.nsecsElapsed());
    }

    // The fixed seed repeats the same random sequence in each test run. The moments of the kills
    // still vary, as they are scaled to the measured window.
    std::mt19937 random(20261217);
    int killedHalfWay = 0;
    for (int run = 0; run < 60; ++run) {
        const QString folder = dir.filePath(QStringLiteral("home%1").arg(run));
        const pid_t child = seedInChild(folder);
        ASSERT_GE(child, 0);
        // The distribution is built anew in each run because window may have shrunk since the last
        // one.
        std::uniform_int_distribution<qint64> at(0, window);
        const qint64 wait = at(random);
        // timespec wants whole seconds and the remaining nanoseconds apart: a wait of
        // 1,500,000,000 becomes 1 second and 500,000,000 nanoseconds.
        timespec pause{time_t(wait / 1000000000), long(wait % 1000000000)};
        nanosleep(&pause, nullptr);
        // The child may have finished by now. It is not reaped until the waitpid below, so its
        // process id cannot have passed to another process and the signal does no harm.
        kill(child, SIGKILL);
        int status = 0;
        // Waiting here also makes sure that the child has stopped writing before the folder is
        // looked at.
        waitpid(child, &status, 0);
        // A child ended by the signal counts as cut. One that exited by itself was faster than the
        // window, which then shrinks by a quarter, for example from 80 ms to 60 ms.
        if (WIFSIGNALED(status))
            ++killedHalfWay;
        else
            window = window * 3 / 4; // the machine got faster: keep the kills inside the work

        // A folder with its system database is whole: no start takes a
        // half seeded folder for one of ours.
        if (QFileInfo::exists(folder + "/" + kSystemDbName)) {
            // The system database serves as the sign of a finished folder, so wherever it is found
            // the complete list of files has to be there too.
            EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected) << "run " << run;
        }
        // The next start completes whatever the kill left.
        ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", folder}));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected) << "run " << run;
        // File names alone would not show a half written database, so each one is opened and
        // checked for its version and for the last table of its definitions.
        for (const auto &[name, schema] :
             {std::pair{kSystemDbName, &SystemSchema()}, std::pair{kTemplateDbName, &YearlySchema()}}) {
            TDatabase conn;
            ASSERT_TRUE(conn.Open(folder + "/" + name));
            EXPECT_EQ(StoredSchemaVersion(conn), schema->version) << "run " << run;
            EXPECT_TRUE(conn.HasTable(schema->tables.last().name)) << "run " << run;
        }
        // Names with a leading dot are listed only with QDir::Hidden. Without that flag a leftover
        // staging folder would go unnoticed.
        EXPECT_TRUE(QDir(dir.path()).entryList({".home*"}, QDir::Dirs | QDir::Hidden).isEmpty())
            << "staging folder left beside run " << run;
    }
    // Of the 60 runs more than 10 must have been cut by the signal, or the checks above would
    // mostly have looked at undisturbed folders.
    EXPECT_GT(killedHalfWay, 10) << "the kills came too late to test anything";
    SetHomeFolder(previous);
}

namespace
{
QStringList Rows(TDatabase &conn, const QString &sql, const QVariantList &params = {})
{
    // Each row becomes one string with its fields joined by a bar, such as table|Unit|Unit, so
    // that whole results can be compared as lists.
    QStringList rows;
    conn.ForEachRow(sql, params, [&rows](sqlite3_stmt *st) {
        QStringList fields;
        for (int i = 0; i < sqlite3_column_count(st); ++i)
            fields << ColumnValue(st, i).toString();
        rows << fields.join(u'|');
    });
    return rows;
}

// What a file holds as the program sees it: every table with its columns in
// order (type, not null, default, key) and default rows, every index with
// its columns, every trigger, and the version.
QStringList Shape(const QString &file, const DatabaseSchema &schema)
{
    TDatabase conn;
    // A file that cannot be opened yields a line with its own path, which makes it differ from the
    // shape of any other file instead of looking like an empty one.
    if (!conn.Open(file))
        return {QStringLiteral("cannot open ") + file};
    QStringList shape = Rows(conn, "PRAGMA user_version");
    // Sorting by type and name takes the order of creation out of the comparison, as an upgraded
    // file gets its objects in another order than a new one. SQLite's internal objects are left
    // out.
    for (const QString &object :
         Rows(conn, "select type || '|' || name || '|' || tbl_name from sqlite_master "
                    "where name not like 'sqlite_%' order by type, name")) {
        shape << object;
        // The line was built as type, name and table, so the first part selects the branch and the
        // second is the name to ask about.
        const QStringList parts = object.split(u'|');
        if (parts[0] == u"table") {
            shape << Rows(conn, "select name, type, \"notnull\", dflt_value, pk from pragma_table_info(?)",
                          {parts[1]});
            // Rows are compared just for tables whose definition has default rows. A table unknown
            // to the schema gives a null pointer here and contributes only its columns.
            if (const TableDef *t = schema.table(parts[1]); t && !t->rows.isEmpty())
                shape << Rows(conn, "select * from " + QuoteIdentifier(parts[1]) + " order by rowid");
        } else if (parts[0] == u"index") {
            shape << Rows(conn, "select name from pragma_index_info(?)", {parts[1]});
        }
    }
    return shape;
}

QByteArray Bytes(const QString &file)
{
    QFile f(file);
    // An unreadable file gives an empty array, so callers compare contents taken before and after,
    // not a result of success.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString RevisionTriggerDrops()
{
    // The triggers of ReportRevision are kept in its list of indexes. The third word of their SQL
    // is the name: CREATE TRIGGER Abc gives "drop trigger Abc; ". The trailing blank lets more
    // statements follow.
    QString sql;
    for (const TableDef &t : YearlySchema().tables)
        if (t.name == u"ReportRevision")
            for (const IndexDef &trigger : t.indexes)
                sql += QStringLiteral("drop trigger %1; ").arg(trigger.sql.section(u' ', 2, 2));
    return sql;
}
} // namespace

TEST(Schema, StepsRunInVersionOrderAndEveryVersionOfTheDefinitionsHasOne)
{
    for (const DatabaseSchema *schema : {&SystemSchema(), &YearlySchema()}) {
        const QString name = schema->fileName;
        ASSERT_FALSE(schema->steps.isEmpty()) << name.toStdString();
        EXPECT_EQ(schema->steps.first().version, 1) << name.toStdString();
        EXPECT_EQ(schema->steps.last().version, schema->version) << name.toStdString();
        QList<int> versions;
        for (const SchemaStep &step : schema->steps) {
            // The first step has nothing to be compared with. From then on each version must be
            // greater than the one before, so 1, 2, 2 fails at the third step.
            if (!versions.isEmpty()) {
                EXPECT_GT(step.version, versions.last()) << name.toStdString();
            }
            versions << step.version;
        }
        // Whatever the definition dates to a version is added by that version's step.
        for (const TableDef &t : schema->tables) {
            // A mark without a step of that version would reach new files but no existing ones, as
            // no upgrade would ever add the object.
            EXPECT_TRUE(versions.contains(t.since)) << t.name.toStdString();
            for (const ColumnDef &c : t.columns)
                EXPECT_TRUE(versions.contains(c.since))
                    << t.name.toStdString() << "." << c.name.toStdString();
            for (const IndexDef &i : t.indexes)
                EXPECT_TRUE(versions.contains(i.since)) << i.sql.toStdString();
        }
    }
}

TEST(Schema, AFileOfEveryEarlierVersionEndsAsANewOne)
{
    // What the files of each earlier version lacked.
    const QString thirdRelease = "drop table Province; ";
    // The strings build on each other from the newest gap back to the oldest, because a file of an
    // early version lacks everything that came later as well.
    const QString secondRelease = thirdRelease +
                                  "drop index SelConditionNameIndex; drop index SelConRelSearchIndex; drop "
                                  "index SelConConSearchIndex; ";
    // Index drops stand before table drops: SQLite removes a table's indexes with it, and a later
    // drop of such an index would fail.
    const QString firstRelease = secondRelease + "drop table TotalAnalyse; drop table TotalAnalyse_rel; "
                                                 "alter table TotalAnalyse_Con drop column RelationNext; ";
    const struct {
        const DatabaseSchema *schema;
        int version;
        QString lacks;
    } cases[] = {
        {&SystemSchema(), 0,
         firstRelease +
             "drop table UnitType; alter table Unit drop column ProCode; drop index DeptCodeIndex; "},
        {&SystemSchema(), 1, firstRelease},
        {&SystemSchema(), 1,
         firstRelease + "drop table SelCon_Con; drop table SelCon_rel; drop table SelCondition; "},
        {&SystemSchema(), 2, secondRelease},
        {&SystemSchema(), 3, thirdRelease},
        {&YearlySchema(), 0,
         RevisionTriggerDrops() + "drop table ReportRevision; drop index ReportM_YearIndex; "
                                  "alter table ReportCol drop column ColNum; "},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const auto &c : cases) {
        const std::string label = c.schema->fileName.toStdString() + " version " + std::to_string(c.version);
        const QString fresh = dir.filePath(QStringLiteral("fresh%1.mdb").arg(n));
        // The counter moves on only here, so both files of a case share a number: fresh0 and old0,
        // then fresh1 and old1.
        const QString old = dir.filePath(QStringLiteral("old%1.mdb").arg(n++));
        CreateDatabaseFile(*c.schema, fresh);
        CreateDatabaseFile(*c.schema, old);
        {
            TDatabase conn;
            ASSERT_TRUE(conn.Open(old));
            // Both files were created alike. The drops and the lowered version turn this one into
            // a file of the earlier release.
            conn.Exec(c.lacks + QStringLiteral("PRAGMA user_version=%1").arg(c.version));
            // Shape reads through a connection of its own, so a difference also shows that the
            // changes have been committed before the upgrade starts.
            ASSERT_NE(Shape(old, *c.schema), Shape(fresh, *c.schema)) << label;
            EXPECT_TRUE(UpgradeToSchema(conn, *c.schema)) << label;
        }
        // Comparing whole shapes catches what single checks would miss, such as a column added in
        // another place, with another default, or without its table's default rows.
        EXPECT_EQ(Shape(old, *c.schema), Shape(fresh, *c.schema)) << label;
    }
}

TEST(Schema, ANewerFileIsRefusedByNameAndLeftAsItIs)
{
    QTemporaryDir dir;
    for (const DatabaseSchema *schema : {&SystemSchema(), &YearlySchema()}) {
        // The file bears the name given in the schema, because the expected message below is put
        // together from that same name.
        const QString file = dir.filePath(schema->fileName);
        CreateDatabaseFile(*schema, file);
        {
            TDatabase conn;
            ASSERT_TRUE(conn.Open(file));
            conn.Exec(QStringLiteral("PRAGMA user_version=%1").arg(schema->version + 1));
        }
        // The bytes are taken after the version was raised and before the file is opened again, so
        // that any write during the refused upgrade would show.
        const QByteArray before = Bytes(file);
        TDatabase conn;
        ASSERT_TRUE(conn.Open(file));
        try {
            UpgradeToSchema(conn, *schema);
            // ADD_FAILURE does not leave the test, unlike FAIL, so the bytes are still compared
            // and the other schema still gets its turn.
            ADD_FAILURE() << "a newer file was taken: " << file.toStdString();
        } catch (const AppError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("数据库文件") + schema->fileName +
                                       QStringLiteral("的版本比本程序新，请使用新版程序打开！"));
        }
        conn.Close();
        EXPECT_EQ(Bytes(file), before) << file.toStdString();
    }
}

TEST(Schema, AFailedStepTakesTheEarlierStepsBackWithIt)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("System_Querrin.mdb"));
    CreateDatabaseFile(SystemSchema(), file);
    {
        TDatabase conn;
        ASSERT_TRUE(conn.Open(file));
        // With version 1 and these three gaps the regular steps have real work to do before the
        // failing one is reached. Otherwise there would be nothing to take back.
        conn.Exec("drop table TotalAnalyse; alter table TotalAnalyse_Con drop column RelationNext; "
                  "drop index SelConditionNameIndex; PRAGMA user_version=1");
    }
    DatabaseSchema next = SystemSchema();
    next.version = SystemSchema().version + 1;
    // The added step changes the file and then throws, so its own half finished work has to vanish
    // along with that of the steps before it.
    next.steps << SchemaStep{next.version, [](TDatabase &conn, const DatabaseSchema &, int) {
                                 conn.Exec("create table HalfDone (x)");
                                 throw AppError(QStringLiteral("磁盘已满"));
                             }};
    const QByteArray before = Bytes(file);
    TDatabase conn;
    ASSERT_TRUE(conn.Open(file));
    try {
        UpgradeToSchema(conn, next);
        ADD_FAILURE() << "the failed step was not reported";
    } catch (const AppError &e) {
        // The message joins a fixed opening, the file name and the text thrown by the step, so the
        // cause reaches the user unchanged.
        EXPECT_EQ(e.message(), QStringLiteral("数据库升级失败！System_Querrin.mdb：磁盘已满"));
    }
    EXPECT_FALSE(conn.InTransaction());
    conn.Close();
    EXPECT_EQ(Bytes(file), before);
}

// The final-accounts file of 2006 came from the earlier release; its step
// gives it what the legacy file lacked, once, and leaves every other file
// as it is.
TEST(Schema, TheFinalAccountsFileOf2006IsMendedOnceByItsStep)
{
    QTemporaryDir dir;
    const QString legacy = dir.filePath(QStringLiteral("2006J_Querrin.mdb"));
    const QString other = dir.filePath(QStringLiteral("2007J_Querrin.mdb"));
    // Both files get exactly the same tables and rows. Only their names differ, so a different
    // outcome can come from nothing but the year in the name.
    for (const QString &file : {legacy, other}) {
        CreateDatabaseFile(YearlySchema(), file);
        TDatabase conn;
        ASSERT_TRUE(conn.Open(file));
        conn.Exec(QStringLiteral(
            "insert into ReportM(Id, YearId, RepType, TableName) values(1, 1, 0, 'List2006');"
            "insert into ReportFiexedRow(ColId, ReportId, ShowStr, RowNum) values(1, 1, 'a', 5);"
            "create table List2006(Id integer primary key, UnitCode text);"
            "insert into List2006(Id, UnitCode) values(10, '001'), (11, '001'), (12, '002');"
            "create table fujianTwoJ2006(id integer, unitid int, unitcode text, cc text, dd text, ee text);"
            "insert into fujianTwoJ2006 values(1, 7, '001', '', 'x1', '');"
            "insert into ReportForm(Id, ReportId, EditType, IsCanculate) values(1, 1, 0, 1), (2, 1, 0, 0), "
            "(3, 1, 1, 1);"
            "PRAGMA user_version=1"));
        // Both calls return true, since each file moves up from version 1, even though the mending
        // itself concerns just one of them.
        EXPECT_TRUE(UpgradeToSchema(conn, YearlySchema()));
    }
    // The lambda returns a value, and gtest's ASSERT macros work only in functions returning void.
    // A failed open is therefore recorded with EXPECT.
    const auto read = [](const QString &file, const QString &sql) {
        TDatabase conn;
        EXPECT_TRUE(conn.Open(file));
        QStringList rows;
        conn.ForEachRow(sql, {}, [&rows](sqlite3_stmt *row) {
            QStringList fields;
            for (int i = 0; i < sqlite3_column_count(row); ++i)
                fields << ColumnValue(row, i).toString();
            rows << fields.join(QLatin1Char(','));
        });
        return rows;
    };
    const QString editTypes = QStringLiteral("select EditType from ReportForm order by Id");
    const QString annexIndexes = QStringLiteral(
        "select name from sqlite_master where type='index' and tbl_name='fujianTwoJ2006' order by name");
    const QString hidden = QStringLiteral("select ReportId, FieldType, Remark from ReportHiddenField where "
                                          "FName='RowNum'");
    // Only the first row had EditType 0 together with IsCanculate 1, and it becomes 4. The second
    // lacks the flag and the third has another type, so both stay.
    EXPECT_EQ(read(legacy, editTypes), (QStringList{"4", "0", "1"}));
    EXPECT_EQ(
        read(legacy, annexIndexes),
        (QStringList{"fujiantwoJ2006_DutyIndex", "fujiantwoJ2006_IdCardIndex", "fujiantwoJ2006_SDutyIndex",
                     "fujiantwoJ2006_id", "fujiantwoJ2006_unitcodeIndex", "fujiantwoJ2006_unitidIndex"}));
    // List2006 was created without RowNum, so the column itself comes from the step. Numbers start
    // at the 5 of the fixed row and begin again for each unit: 001 gets 5 and 6, 002 gets 5.
    EXPECT_EQ(read(legacy, QStringLiteral("select RowNum from List2006 order by Id")),
              (QStringList{"5", "6", "5"}));
    EXPECT_EQ(read(legacy, hidden), QStringList{QStringLiteral("1,1,行号")});

    EXPECT_EQ(read(other, editTypes), (QStringList{"0", "0", "1"}));
    EXPECT_EQ(read(other, annexIndexes), QStringList());
    EXPECT_EQ(read(other, hidden), QStringList());
    // The column list is queried instead of the column, because selecting a RowNum that does not
    // exist would be an SQL error.
    EXPECT_FALSE(
        read(other, QStringLiteral("select name from pragma_table_info('List2006')")).contains("RowNum"));

    // Once: a cell set that way again later is the user's.
    {
        TDatabase conn;
        ASSERT_TRUE(conn.Open(legacy));
        // This restores the very combination the step had changed to 4. The stored version is now
        // current, so the step does not run again and the 0 stays.
        conn.Exec(QStringLiteral("update ReportForm set EditType=0 where Id=1"));
        EXPECT_FALSE(UpgradeToSchema(conn, YearlySchema()));
    }
    EXPECT_EQ(read(legacy, editTypes), (QStringList{"0", "0", "1"}));
}
