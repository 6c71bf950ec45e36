#include "ShellFixture.h"

#include "core/AppSvr.h"
#include "platform/FolderLock.h"
#include "platform/InstanceLock.h"

#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

TestHome::Options EmptyFolder()
{
    TestHome::Options options;
    options.seed = false;
    options.connect = false;
    return options;
}

QString NextYear()
{
    return QString::number(QDate::currentDate().year() + 1);
}

QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Records every message together with whether the start-up picture was on
// the screen when the box came up.
struct SplashWatch : ScriptedAnswerer {
    QStringList underSplash;
    void information(const QString &caption, const QString &text) override
    {
        note(text);
        ScriptedAnswerer::information(caption, text);
    }
    void error(const QString &caption, const QString &text) override
    {
        note(text);
        ScriptedAnswerer::error(caption, text);
    }
    void note(const QString &text)
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "frmSplash" && widget->isVisible())
                underSplash << text;
    }
};

TEST(ProgramFolderStart, AnEmptyFolderIsSeededAndTheStartReachesTheLogin)
{
    LoginRunnerReset reset;
    TestHome home(EmptyFolder());
    ASSERT_TRUE(Entries(home.path()).isEmpty());
    QTemporaryDir lockDir;
    bool loginShown = false;
    TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &dialog) {
        loginShown = true;
        return LogIn(dialog, "admin", NextYear());
    });
    EXPECT_TRUE(loginShown) << home.messages().texts().join("|").toStdString();
    ASSERT_NE(result.MainWindow, nullptr);
    for (const char *name : {"System_Querrin.mdb", "Tem_Querrin.mdb", "Pellmarsh.ini"})
        EXPECT_TRUE(QFile::exists(home.file(name))) << name;
    EXPECT_TRUE(home.messages().texts().isEmpty()) << home.messages().texts().join("|").toStdString();
    // Nothing of the staging is left beside the folder.
    const QDir parent = QFileInfo(QDir::cleanPath(home.path())).dir();
    EXPECT_TRUE(parent.entryList({"*.seeding-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    result.MainWindow->hide();
}

TEST(ProgramFolderStart, AFolderOfOtherFilesIsRefusedByNameAndLeftAsItWas)
{
    for (const char *foreign : {"notes.txt", ".profile", "photos"}) {
        SCOPED_TRACE(foreign);
        LoginRunnerReset reset;
        TestHome home(EmptyFolder());
        if (QByteArray(foreign) == "photos") {
            ASSERT_TRUE(QDir(home.path()).mkdir("photos"));
        } else {
            QFile file(home.file(foreign));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("someone else's\n");
        }
        const QStringList before = Entries(home.path());
        QTemporaryDir lockDir;
        bool loginShown = false;
        TStartupResult result = StartProgram(home, lockDir, [&](TFrmLogin &) { return loginShown = true; });
        EXPECT_EQ(result.MainWindow, nullptr);
        EXPECT_FALSE(loginShown);
        ASSERT_EQ(home.messages().texts().size(), 1);
        EXPECT_TRUE(home.messages().lastText().contains(QDir::cleanPath(home.path())))
            << home.messages().lastText().toStdString();
        EXPECT_EQ(Entries(home.path()), before);
    }
}

TEST(ProgramFolderStart, NoMessageOfTheStartSitsUnderTheSplash)
{
    LoginRunnerReset reset;
    TestHome home(TestHome::Options{true, false});
    ASSERT_TRUE(QFile::remove(home.file("System_Querrin.mdb")));
    SplashWatch watch;
    QTemporaryDir lockDir;
    TFrmMain::LoginRunner = [](TFrmLogin &) { return false; };
    TStartupOptions options;
    options.Arguments = {"pellmarsh", "--home", home.path()};
    options.SplashMs = 30;
    options.LockFolder = lockDir.path();
    TStartupResult result = RunStartup(options);
    EXPECT_EQ(result.MainWindow, nullptr);
    EXPECT_EQ(watch.texts(), QStringList{QStringLiteral("没有找到数据库，请检查系统是否安装完整！")});
    EXPECT_TRUE(watch.underSplash.isEmpty());
}

TEST(ProgramFolderStart, ASecondUserOnAFolderInUseIsToldWhoUsesItAndTheFirstGoesOn)
{
    LoginRunnerReset reset;
    TestHome home(TestHome::Options{true, false});
    QTemporaryDir firstUser;
    TStartupResult first =
        StartProgram(home, firstUser, [&](TFrmLogin &dialog) { return LogIn(dialog, "admin", NextYear()); });
    ASSERT_NE(first.MainWindow, nullptr);
    ASSERT_TRUE(first.HomeLock && first.HomeLock->isLocked());
    home.messages().clear();

    // Another user: a lock folder of their own, the same program folder.
    QTemporaryDir secondUser;
    bool secondLogin = false;
    TStartupResult second = StartProgram(home, secondUser, [&](TFrmLogin &) { return secondLogin = true; });
    EXPECT_EQ(second.MainWindow, nullptr);
    EXPECT_FALSE(secondLogin);
    EXPECT_NE(second.ExitCode, 0);
    ASSERT_EQ(home.messages().texts().size(), 1);
    const QString message = home.messages().lastText();
    EXPECT_TRUE(message.contains(QDir::cleanPath(home.path()))) << message.toStdString();
    EXPECT_TRUE(message.contains(FolderLock::CurrentUserName())) << message.toStdString();

    // The first copy keeps its folder, its connections and its work.
    EXPECT_TRUE(first.HomeLock->isLocked());
    EXPECT_EQ(AppSvr.OpenCount("select * from Years", QVariantList(), kSysConn), 1);
    QTest::mouseClick(first.MainWindow->ToolButton("tBtnReportTemplate"), Qt::LeftButton);
    EXPECT_NE(CurrentChildForm(), nullptr);
    first.MainWindow->CloseCurrentChild();
    first.MainWindow->hide();

    // Once the first copy has ended the folder is free again.
    first = TStartupResult();
    FolderLock again(home.path());
    EXPECT_TRUE(again.tryLock());
}

TEST(ProgramFolderStart, TheSameUserStartingAgainEndsAndBringsTheRunningWindowForward)
{
    LoginRunnerReset reset;
    TestHome home(TestHome::Options{true, false});
    QTemporaryDir lockDir;
    TStartupResult first =
        StartProgram(home, lockDir, [&](TFrmLogin &dialog) { return LogIn(dialog, "admin", NextYear()); });
    ASSERT_NE(first.MainWindow, nullptr);
    home.messages().clear();
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), &other, 2000);

    TStartupResult second = StartProgram(home, lockDir, [&](TFrmLogin &) { return true; });
    EXPECT_EQ(second.MainWindow, nullptr);
    EXPECT_EQ(second.ExitCode, 0);
    EXPECT_TRUE(home.messages().texts().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), static_cast<QWidget *>(first.MainWindow.get()),
                              2000);
    first.MainWindow->hide();
}

TEST(FolderLock, TheFileNamesItsHolderAndIsFreedWhenTheHolderEnds)
{
    QTemporaryDir folder;
    auto holder = std::make_unique<FolderLock>(folder.path());
    ASSERT_TRUE(holder->tryLock());
    FolderLock next(folder.path());
    EXPECT_FALSE(next.tryLock());
    EXPECT_EQ(next.holder(), FolderLock::CurrentUserName());
    EXPECT_TRUE(next.error().isEmpty());
    holder.reset();
    EXPECT_TRUE(next.tryLock());
}

} // namespace
