// Creating a business year, bringing an older system database up to date,
// filling the province list and changing a password, with each of their statements made to fail in
// turn: no yearly file, pending file, folder, row or table of the change
// remains, and the user learns why.
#include "tests/support/FailureLoop.h"
#include "core/FaultInjection.h"
#include "core/Login.h"
#include "core/Passwords.h"
#include "core/Schema.h"
#include "core/UntChangePW.h"
#include "core/Upgrade.h"
#include "core/Years.h"
#include "tests/support/TestHome.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

TEST(YearFailureLoop, CreatingAYearsFilesLinksAndRows)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    const auto report = failureloop::Run(home.path(), home.messages(), [&] {
        CreateYearFiles(home.databases(), 2031, true);
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_TRUE(YearExists(sys, 2031));
    EXPECT_TRUE(QFile::exists(home.file("2031Y_Querrin.mdb")));
    EXPECT_TRUE(QFile::exists(home.file("2031J_Querrin.mdb")));
    EXPECT_EQ(sys->Count("select * from OperationDatabase where CurYear=2031"), 2);
}

TEST(UpgradeFailureLoop, BringingAnOlderSystemDatabaseUpToDate)
{
    TestHome home;
    const TConnection sys = home.session().SystemDb;
    // A system database of the first release that had no saved queries yet.
    for (const char *table : {"SelCondition", "SelCon_rel", "SelCon_Con"})
        sys->Exec(QStringLiteral("drop table ") + table);
    sys->Exec("PRAGMA user_version=1");
    const auto report = failureloop::Run(home.path(), home.messages(), [&] {
        UpgradeSystemDb(home.databases());
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(StoredSchemaVersion(home.databases().ADOConn), SystemSchema().version);
    EXPECT_TRUE(sys->HasTable("SelCon_Con"));

    // The loop ended at the schema's commit; what every start enforces after
    // it (the code rule, the departments) is looped on its own.
    sys->Exec("delete from Dept");
    const auto enforced = failureloop::Run(home.path(), home.messages(), [&] {
        UpgradeSystemDb(home.databases());
        return failureloop::Outcome{true, QString()};
    });
    EXPECT_LOOP_CLEAN(enforced);
    EXPECT_GT(sys->Count("select * from Dept"), 0);
}

TEST(PasswordFailureLoop, ChangingTheLoginsPassword)
{
    TestHome home;
    home.loginAs("admin");
    const QString userId = home.session().User.Id;
    ASSERT_TRUE(SetUserPassword(home.session().SystemDb, userId, "Old1"));
    TFrmChangePW dialog(home.session().SystemDb, userId);
    failureloop::Options options;
    options.clicks = true;
    const auto report = failureloop::Run(
        home.path(), home.messages(),
        [&] {
            dialog.show();
            dialog.EdtOld->setText("Old1");
            dialog.EdtNew->setText("New2");
            dialog.EdtSure->setText("New2");
            QTest::mouseClick(dialog.BBtnOk, Qt::LeftButton);
            return failureloop::Outcome{home.messages().lastText() == QStringLiteral("口令修改成功！"),
                                        QString()};
        },
        options);
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(CheckUserPassword(home.session().SystemDb, userId, "New2"), PasswordOk);
}

TEST(ProvinceFailureLoop, TheListIsFilledWholeOrNotAtAllAndTheNextLoginFillsIt)
{
    TestHome home;
    home.createYear(2026, 1);
    const TConnection sys = home.session().SystemDb;
    const auto provinces = [&] { return sys->Count("select * from Province"); };
    ASSERT_TRUE(EnsureProvinceTable(home.databases(), 2026));
    const int shipped = provinces();
    ASSERT_GT(shipped, 2);
    sys->Exec("delete from Province");

    // A disk error on the third province.
    {
        TStatementFault fault(3, sys, "insert");
        const TOutcome filled = EnsureProvinceTable(home.databases(), 2026);
        ASSERT_TRUE(fault.Fired());
        EXPECT_FALSE(filled);
        EXPECT_EQ(filled.texts(), QStringList{QStringLiteral("添加省份失败！")});
    }
    EXPECT_EQ(provinces(), 0);
    const TLoginOutcome login = PerformLogin(home.databases(), {"user", "", "2026", false});
    EXPECT_TRUE(login) << login.texts().join("|").toStdString();
    EXPECT_EQ(provinces(), shipped);

    sys->Exec("delete from Province");
    const auto report = failureloop::Run(home.path(), home.messages(), [&] {
        const TOutcome filled = EnsureProvinceTable(home.databases(), 2026);
        return failureloop::Outcome{filled.ok, filled.texts().join("|")};
    });
    EXPECT_LOOP_CLEAN(report);
    EXPECT_EQ(provinces(), shipped);
}
