#include "ShellFixture.h"

#include "core/AppSvr.h"
#include "core/LoginState.h"
#include "core/Public.h"
#include "core/Years.h"
#include "platform/InstanceLock.h"

#include <QAction>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

TestHome::Options Unconnected()
{
    TestHome::Options options;
    options.connect = false;
    return options;
}

TEST(Startup, MissingFilesEndTheProgramWithoutAWindow)
{
    const struct {
        QString removed;
        QString message;
    } cases[] = {
        {"System_Querrin.mdb", QStringLiteral("没有找到数据库，请检查系统是否安装完整！")},
        {"Pellmarsh.ini", QStringLiteral("界面风格配置文件不存在，请检查系统安装是否完整！")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.removed.toStdString());
        LoginRunnerReset reset;
        TestHome home(Unconnected());
        QTemporaryDir lockDir;
        ASSERT_TRUE(QFile::remove(home.file(c.removed)));
        bool loginShown = false;
        TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
        EXPECT_EQ(result.MainWindow, nullptr);
        EXPECT_FALSE(loginShown);
        EXPECT_TRUE(home.messages().contains(c.message)) << home.messages().texts().join("|").toStdString();
    }
}

TEST(Startup, SecondInstanceEndsSilently)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    InstanceLock first(QStringLiteral("QDTarnwell"), lockDir.path());
    ASSERT_TRUE(first.tryLock());
    bool loginShown = false;
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
    EXPECT_EQ(result.MainWindow, nullptr);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_FALSE(loginShown);
    EXPECT_TRUE(home.messages().messages().isEmpty());
}

TEST(Startup, FirstStartCreatesNextYearAndAdminGetsTheAdministratorProfile)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    const int next = QDate::currentDate().year() + 1;
    const QString nextText = QString::number(next);
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &dialog) {
        // Opening the dialog made the coming year: files, rows, links, ini key.
        EXPECT_TRUE(QFile::exists(home.file(nextText + "Y_Querrin.mdb")));
        EXPECT_TRUE(QFile::exists(home.file(nextText + "J_Querrin.mdb")));
        EXPECT_EQ(AppSvr.OpenCount("select * from Years where CurYear=?", QVariantList{next}, kSysConn), 1);
        EXPECT_EQ(
            AppSvr.OpenCount("select * from OperationDatabase where CurYear=?", QVariantList{next}, kSysConn),
            2);
        EXPECT_EQ(ReadIniString("LastLoadMess", "LastYear"), nextText);
        EXPECT_FALSE(dialog.YearPanelOpen());
        EXPECT_EQ(dialog.CBYear->findText(nextText), 0);
        return LogIn(dialog, "admin", nextText);
    });
    ASSERT_NE(result.MainWindow, nullptr);
    TFrmMain &main = *result.MainWindow;
    EXPECT_TRUE(main.Action("MeuReportTemplate")->isVisible());
    EXPECT_FALSE(main.Action("MeuUnit")->isVisible());
    EXPECT_EQ(gUserIdentity, "ADMIN");
    EXPECT_EQ(gCurYear, next);
    EXPECT_EQ(main.StatusText(2), YearStatusText(next));
    for (const QString &file : {nextText + "Y_Querrin.mdb", nextText + "J_Querrin.mdb"}) {
        ASSERT_TRUE(AppSvr.ConnectDatabase(home.file(file), "admin", AppSvr.ADOConn_tmp));
        for (const QString &table : SharedLinkedTables())
            EXPECT_TRUE(AppSvr.ADOConn_tmp.HasTable(table)) << table.toStdString();
        AppSvr.ADOConn_tmp.Close();
    }
    main.hide();
}

TEST(Startup, CancellingTheFirstLoginEndsTheProgram)
{
    LoginRunnerReset reset;
    TestHome home(Unconnected());
    QTemporaryDir lockDir;
    TStartupResult result = StartProgram(home, lockDir, [](TFrmLogin &dialog) {
        dialog.BBtnCancel->click();
        EXPECT_TRUE(dialog.TerminateRequested());
        return dialog.result() == QDialog::Accepted;
    });
    EXPECT_EQ(result.MainWindow, nullptr);
}

} // namespace
