#include "core/Schema.h"
#include "core/AppSvr.h"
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

#include <algorithm>
#include <csignal>
#include <limits>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

TEST(Schema, SeededSystemDatabaseHoldsTheDefaultData)
{
    TestHome home;
    EXPECT_EQ(
        AppSvr.GetValue(QStringLiteral("select Sys_Value from Options where Sys_Code='01'"), {}, kSysConn)
            .toString(),
        QStringLiteral("3333333"));
    TAdoQuery q(kSysConn);
    AppSvr.OpenQuery(QStringLiteral("select UT_Code || UT_Name from UnitType"), q);
    EXPECT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.Fields(0).toString(), QStringLiteral("01行政单位"));
    q.Next();
    EXPECT_EQ(q.Fields(0).toString(), QStringLiteral("02事业单位"));
    AppSvr.OpenQuery(QStringLiteral("select Name, User_identity, Pass from Users order by ID"), q);
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.Row(), (QVariantList{QStringLiteral("admin"), QStringLiteral("ADMIN"), QString()}));
    q.Next();
    EXPECT_EQ(q.Row(), (QVariantList{QStringLiteral("user"), QStringLiteral("USER"), QString()}));
    for (const TableDef &t : SystemSchema().tables)
        EXPECT_TRUE(AppSvr.ADOConn.HasTable(t.name)) << t.name.toStdString();
    // Counters are never reused.
    AppSvr.ExecSQL(QStringLiteral("insert into Duty(D_Name) values('a')"), kSysConn);
    const qint64 first = AppSvr.LastInsertId(kSysConn);
    AppSvr.ExecSQL(QStringLiteral("delete from Duty"), kSysConn);
    AppSvr.ExecSQL(QStringLiteral("insert into Duty(D_Name) values('b')"), kSysConn);
    EXPECT_GT(AppSvr.LastInsertId(kSysConn), first);
}

TEST(Schema, UpgradeAddsMissingTablesAndColumns)
{
    TestHome home;
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("drop table UnitType"), kSysConn));
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("alter table Unit drop column ProCode"), kSysConn));
    // A file of a release before this schema version.
    ASSERT_TRUE(AppSvr.ExecSQL(QStringLiteral("PRAGMA user_version=0"), kSysConn));
    EXPECT_TRUE(UpgradeToSchema(AppSvr.ADOConn, SystemSchema()));
    EXPECT_TRUE(AppSvr.ADOConn.FieldNames(QStringLiteral("Unit")).contains(QStringLiteral("ProCode")));
    EXPECT_EQ(AppSvr.OpenCount(QStringLiteral("select * from UnitType"), {}, kSysConn), 2);
    EXPECT_EQ(StoredSchemaVersion(AppSvr.ADOConn), SystemSchema().version);
    EXPECT_FALSE(UpgradeToSchema(AppSvr.ADOConn, SystemSchema())); // nothing left to do
    EXPECT_EQ(AppSvr.OpenCount(QStringLiteral("select * from UnitType"), {}, kSysConn), 2);
    EXPECT_THROW(CreateDatabaseFile(SystemSchema(), home.file(kSystemDbName)), AppError);
}

TEST(ProgramFolder, NewFolderIsCreatedPrivateAndSeeded)
{
    QTemporaryDir dir;
    const QString previous = HomeFolder();
    const QString folder = dir.filePath(QStringLiteral("home"));
    QString error;
    ASSERT_TRUE(SetUpProgramFolder({QStringLiteral("pellmarsh"), QStringLiteral("--home"), folder}, &error))
        << error.toStdString();
    EXPECT_EQ(HomeFolder(), folder + QLatin1Char('/'));
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    for (const QString &name : {kSystemDbName, kTemplateDbName, QStringLiteral("Pellmarsh.ini")})
        EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + name)) << name.toStdString();

    // An existing folder is used as it stands: a missing database stays missing.
    QFile::remove(folder + QLatin1Char('/') + kSystemDbName);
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
    DatabaseSchema next = SystemSchema();
    next.version = SystemSchema().version + 1;
    next.tables << TableDef{QStringLiteral("Notices"),
                            {{QStringLiteral("ID"), QStringLiteral("INTEGER PRIMARY KEY")}}};
    for (TableDef &t : next.tables)
        if (t.name == QLatin1String("Unit")) {
            t.columns << ColumnDef{QStringLiteral("Homepage"), QStringLiteral("TEXT"), next.version};
            t.indexes << QStringLiteral("CREATE INDEX UnitNameIndex ON Unit(Name)");
            if (!badIndex.isEmpty())
                t.indexes << badIndex;
        }
    return next;
}

bool HasIndex(const QString &name)
{
    return AppSvr.OpenCount("select * from sqlite_master where type='index' and name=?", {name}, kSysConn) ==
           1;
}
} // namespace

TEST(Schema, NewerVersionReachesExistingFilesWithTablesColumnsAndIndexes)
{
    TestHome home;
    const DatabaseSchema next = NextSystemSchema();
    EXPECT_TRUE(UpgradeToSchema(AppSvr.ADOConn, next));
    EXPECT_EQ(StoredSchemaVersion(AppSvr.ADOConn), next.version);
    EXPECT_TRUE(AppSvr.ADOConn.HasTable("Notices"));
    EXPECT_TRUE(AppSvr.ADOConn.FieldNames("Unit").contains("Homepage"));
    EXPECT_TRUE(HasIndex("UnitNameIndex"));
    // Read back: the next start finds the version and does nothing.
    EXPECT_FALSE(UpgradeToSchema(AppSvr.ADOConn, next));
    EXPECT_FALSE(UpgradeToSchema(AppSvr.ADOConn, SystemSchema())); // an older program leaves it alone
}

TEST(Schema, FailedUpgradeSaysWhyAndChangesNothing)
{
    TestHome home;
    const DatabaseSchema broken =
        NextSystemSchema(QStringLiteral("CREATE INDEX BadIndex ON Unit(NoSuchColumn)"));
    try {
        UpgradeToSchema(AppSvr.ADOConn, broken);
        FAIL() << "upgrade did not fail";
    } catch (const AppError &e) {
        EXPECT_TRUE(e.message().contains("System_Querrin.mdb")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains("NoSuchColumn")) << e.message().toStdString();
    }
    EXPECT_EQ(StoredSchemaVersion(AppSvr.ADOConn), SystemSchema().version);
    EXPECT_FALSE(AppSvr.ADOConn.HasTable("Notices"));
    EXPECT_FALSE(AppSvr.ADOConn.FieldNames("Unit").contains("Homepage"));
    EXPECT_FALSE(HasIndex("UnitNameIndex"));
    EXPECT_FALSE(AppSvr.ADOConn.InTransaction());
    // The connection works on: a later statement commits on its own.
    EXPECT_TRUE(AppSvr.ExecSQL("insert into Duty(D_Name) values('x')", kSysConn));
}

TEST(Schema, EmptyOrForeignFileIsNotTakenForOurs)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.mdb");
    QFile(empty).open(QIODevice::WriteOnly);
    TAdoConnection conn(-1);
    EXPECT_FALSE(conn.Open(empty));
    EXPECT_FALSE(IsOurDatabase(conn, SystemSchema()));
    EXPECT_THROW(UpgradeToSchema(conn, SystemSchema()), AppError);
    conn.Close();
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
    AppSvr.ADOConn_Yu.Close();
    AppSvr.ADOConn_Jue.Close();
    for (const QString &name : {QStringLiteral("2026Y_Querrin.mdb"), QStringLiteral("2026J_Querrin.mdb")}) {
        TAdoConnection conn(-1);
        ASSERT_TRUE(conn.Open(home.file(name)));
        conn.Execute("drop index ReportM_YearIndex; PRAGMA user_version=0");
    }
    const TOutcome opened = OpenYearDatabases(2026);
    ASSERT_TRUE(opened) << opened.texts().join("|").toStdString();
    for (TAdoConnection *conn : {&AppSvr.ADOConn_Yu, &AppSvr.ADOConn_Jue}) {
        EXPECT_EQ(StoredSchemaVersion(*conn), YearlySchema().version);
        EXPECT_EQ(
            AppSvr.OpenCount("select * from sqlite_master where name='ReportM_YearIndex'", {}, conn->index()),
            1);
    }
}

TEST(ProgramFolder, FirstStartKilledAnywhereLeavesNoFolderOrAWholeOne)
{
    QTemporaryDir dir;
    const QString previous = HomeFolder();
    ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", dir.filePath("reference")}));
    const QStringList expected = QDir(dir.filePath("reference")).entryList(QDir::Files, QDir::Name);
    ASSERT_TRUE(expected.contains(kSystemDbName) && expected.contains("Pellmarsh.ini"));

    // The kill window is how long a forked child takes to seed a folder on this machine, measured
    // here rather than in this process: a cold first seed can take twice as long as a child does.
    const auto seedInChild = [](const QString &folder) {
        const pid_t child = fork();
        if (child == 0) {
            SetUpProgramFolder({"pellmarsh", "--home", folder});
            _exit(0);
        }
        return child;
    };
    qint64 window = std::numeric_limits<qint64>::max();
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer timer;
        timer.start();
        const pid_t child = seedInChild(dir.filePath(QStringLiteral("timing%1").arg(i)));
        ASSERT_GE(child, 0);
        waitpid(child, nullptr, 0);
        window = std::min(window, timer.nsecsElapsed());
    }

    std::mt19937 random(20261217);
    int killedHalfWay = 0;
    for (int run = 0; run < 60; ++run) {
        const QString folder = dir.filePath(QStringLiteral("home%1").arg(run));
        const pid_t child = seedInChild(folder);
        ASSERT_GE(child, 0);
        std::uniform_int_distribution<qint64> at(0, window);
        const qint64 wait = at(random);
        timespec pause{time_t(wait / 1000000000), long(wait % 1000000000)};
        nanosleep(&pause, nullptr);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status))
            ++killedHalfWay;
        else
            window = window * 3 / 4; // the machine got faster: keep the kills inside the work

        // Nothing or everything: a folder never stands there half seeded.
        if (QFileInfo(folder).exists()) {
            EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected) << "run " << run;
        }
        // The next start completes whatever the kill left.
        ASSERT_TRUE(SetUpProgramFolder({"pellmarsh", "--home", folder}));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name), expected) << "run " << run;
        for (const auto &[name, schema] :
             {std::pair{kSystemDbName, &SystemSchema()}, std::pair{kTemplateDbName, &YearlySchema()}}) {
            TAdoConnection conn(-1);
            ASSERT_TRUE(conn.Open(folder + "/" + name));
            EXPECT_EQ(StoredSchemaVersion(conn), schema->version) << "run " << run;
            EXPECT_TRUE(conn.HasTable(schema->tables.last().name)) << "run " << run;
        }
        EXPECT_TRUE(QDir(dir.path()).entryList({".home*"}, QDir::Dirs | QDir::Hidden).isEmpty())
            << "staging folder left beside run " << run;
    }
    EXPECT_GT(killedHalfWay, 10) << "the kills came too late to test anything";
    SetHomeFolder(previous);
}
