#include "core/Schema.h"
#include "core/AppSvr.h"
#include "core/ProgramFolder.h"
#include "platform/AppError.h"
#include "platform/HomeFolder.h"
#include "tests/support/TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
    UpgradeToSchema(AppSvr.ADOConn, SystemSchema());
    EXPECT_TRUE(AppSvr.ADOConn.FieldNames(QStringLiteral("Unit")).contains(QStringLiteral("ProCode")));
    EXPECT_EQ(AppSvr.OpenCount(QStringLiteral("select * from UnitType"), {}, kSysConn), 2);
    UpgradeToSchema(AppSvr.ADOConn, SystemSchema()); // nothing left to do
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
