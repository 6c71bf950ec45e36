/*
 * Runs the whole program start on folders in different states and checks whether it reaches the
 * login and a main window or ends with a message. A start hands back a TStartupResult: MainWindow
 * is null when it ended early, and HomeLock keeps the folder taken while the result lives. The
 * race between two first starts needs real processes, so that test launches FolderRaceChild twice,
 * releases both with a file named go, lets the winner past the login with one named end, and
 * judges them by the lines they print.
 */
#include "ShellFixture.h"

#include "core/Database.h"
#include "core/ProgramFolder.h"
#include "platform/FolderLock.h"
#include "platform/InstanceLock.h"
#include "tests/support/KillChild.h"

#include <QApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdio>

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

// Hidden entries count too, so a leftover such as .profile shows up. Sorting by name lets two
// listings be compared directly.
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
        // The splash is looked up by object name among the top-level windows. If it is absent or
        // hidden the text is not added, so an empty underSplash is the good result.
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
    // An ordinary file, a hidden one and a directory: each alone must be enough to have the folder
    // refused.
    for (const char *foreign : {"notes.txt", ".profile", "photos"}) {
        SCOPED_TRACE(foreign);
        LoginRunnerReset reset;
        TestHome home(EmptyFolder());
        // QByteArray compares the characters; == on two char pointers would compare addresses.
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
    // With the system database gone the start has to fail with a message, and the 30 ms splash set
    // below gives that message something to sit under.
    ASSERT_TRUE(QFile::remove(home.file("System_Querrin.mdb")));
    // Made after home, so it takes the messages in place of home's own answerer; they are read
    // from watch below.
    SplashWatch watch;
    QTemporaryDir lockDir;
    TFrmMain::LoginRunner = [](TFrmLogin &) { return false; };
    TStartupOptions options;
    options.Arguments = {"pellmarsh", "--home", home.path()};
    options.SplashMs = 30;
    options.LockFolder = lockDir.path();
    TStartupResult result = RunStartup(options, home.databases());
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
    // A refusal counts as a failure, unlike the second start by the same user in the next test,
    // which ends with 0.
    EXPECT_NE(second.ExitCode, 0);
    ASSERT_EQ(home.messages().texts().size(), 1);
    const QString message = home.messages().lastText();
    EXPECT_TRUE(message.contains(QDir::cleanPath(home.path()))) << message.toStdString();
    // Both starts run in this process under one account, so the holder's name is the current
    // user's.
    EXPECT_TRUE(message.contains(FolderLock::CurrentUserName())) << message.toStdString();

    // The first copy keeps its folder, its connections and its work.
    EXPECT_TRUE(first.HomeLock->isLocked());
    EXPECT_EQ(first.MainWindow->FSession.SystemDb->Count("select * from Years"), 1);
    QTest::mouseClick(first.MainWindow->ToolButton("tBtnReportTemplate"), Qt::LeftButton);
    EXPECT_NE(CurrentChildForm(), nullptr);
    first.MainWindow->CloseCurrentChild();
    first.MainWindow->hide();

    // Once the first copy has ended the folder is free again.
    first = TStartupResult();
    // Clearing the result gave up HomeLock; a fresh lock object succeeds only if that released the
    // folder.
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
    // Takes the activation away from the first window, so its return below has to come from the
    // second start. Activation arrives asynchronously, hence the polling for up to two seconds.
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

void SayLine(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    // Flushed line by line because stdout into a pipe is buffered, and the parent waits for these
    // lines while the child is still running.
    std::fflush(stdout);
}

bool WaitForFile(const QString &file, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The file is looked for before the deadline is tested, so one that is already there succeeds
    // even with no time left. Sleeping only 200 microseconds keeps the two released starts close
    // together.
    while (!QFileInfo::exists(file))
        if (deadline.hasExpired())
            return false;
        else
            QThread::usleep(200);
    return true;
}

void Touch(const QString &file)
{
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
}

// One of two starts on one new folder. Both are released at the same moment;
// the one that reaches the login waits there until the other has ended, and
// then logs in.
TEST(FolderRaceChild, StartsTheProgram)
{
    if (!killtest::InChild())
        GTEST_SKIP() << "started by ProgramFolderStart.TwoFirstStartsOnANewFolder only";
    const QString home = qEnvironmentVariable("PM_RACE_HOME");
    const QString cues = qEnvironmentVariable("PM_RACE_SIGNALS");
    ScriptedAnswerer messages;
    LoginRunnerReset reset;
    // Waiting inside the login keeps the folder taken while the other start runs into it. Up to
    // two minutes are allowed, since the parent creates end only after the other process has
    // ended.
    TFrmMain::LoginRunner = [&](TFrmLogin &dialog) {
        SayLine("PM-LOGIN");
        EXPECT_TRUE(WaitForFile(cues + "/end", 120000));
        return LogIn(dialog, "admin", NextYear());
    };
    // Said before waiting for go, so that the time needed to launch the process stays out of the
    // race.
    killtest::SayReady();
    ASSERT_TRUE(WaitForFile(cues + "/go", 60000));
    TStartupOptions options;
    options.Arguments = {"pellmarsh", "--home", home};
    options.SplashMs = 0;
    TDatabases databases;
    TStartupResult result = RunStartup(options, databases);
    // simplified() folds line breaks into blanks, as the parent takes each line of output as one
    // message.
    for (const QString &text : messages.texts())
        SayLine("PM-MESSAGE " + text.simplified().toUtf8());
    SayLine(result.MainWindow ? "PM-MAIN" : "PM-ENDED");
    if (result.MainWindow)
        result.MainWindow->hide();
}

TEST(ProgramFolderStart, TwoFirstStartsOnANewFolderLeaveItWholeAndTheLaterOneIsToldItIsInUse)
{
    QTemporaryDir dir;
    killtest::Rounds(killtest::Runs(30, 8), [&](int run, QStringList &problems) {
        // The folder is only named here, not created, so each round begins with one that does not
        // exist yet. The path is cleaned because it is later compared with the text of the
        // message.
        const QString home = QDir::cleanPath(dir.filePath(QStringLiteral("home%1").arg(run)));
        const QString cues = dir.filePath(QStringLiteral("cues%1").arg(run));
        ASSERT_TRUE(QDir().mkpath(cues));
        // Two users, or two sessions of one: each start has a runtime folder
        // of its own, so only the folder's lock stands between them.
        QTemporaryDir runtimeA;
        QTemporaryDir runtimeB;
        killtest::Child a(
            "FolderRaceChild.StartsTheProgram",
            {{"PM_RACE_HOME", home}, {"PM_RACE_SIGNALS", cues}, {"XDG_RUNTIME_DIR", runtimeA.path()}});
        killtest::Child b(
            "FolderRaceChild.StartsTheProgram",
            {{"PM_RACE_HOME", home}, {"PM_RACE_SIGNALS", cues}, {"XDG_RUNTIME_DIR", runtimeB.path()}});
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(b.Start());
        Touch(cues + "/go");
        // Each start reaches the login, where it waits, or ends.
        const bool aLogin = a.WaitFor("PM-LOGIN", 120000);
        const bool bLogin = b.WaitFor("PM-LOGIN", 120000);
        // Exactly one may reach the login. If both or neither did, end is still created, so that a
        // child waiting at the login can finish before its output is reported.
        if (aLogin == bLogin) {
            Touch(cues + "/end");
            a.WaitForEnd();
            b.WaitForEnd();
            problems << QStringLiteral("%1 of the starts reached the login:\n%2\n%3")
                            .arg(aLogin ? 2 : 0)
                            .arg(a.Report(), b.Report());
            return;
        }
        killtest::Child &first = aLogin ? a : b;
        killtest::Child &later = aLogin ? b : a;
        // This wait comes before end is created: the first start is still held at its login and so
        // still has the folder.
        if (!later.WaitForEnd())
            problems << QStringLiteral("the later start did not end");
        Touch(cues + "/end");
        if (!first.WaitForEnd())
            problems << QStringLiteral("the first start did not end");

        const QStringList laterSaid = QString::fromUtf8(later.Output()).split('\n').filter("PM-MESSAGE ");
        const QString inUse = QStringLiteral("PM-MESSAGE 程序目录") + home + QStringLiteral("正在被用户");
        // Only the text around the user's name is compared; the name itself is left open.
        if (laterSaid.size() != 1 || !laterSaid.first().startsWith(inUse) ||
            !laterSaid.first().endsWith(QStringLiteral("使用，不能同时再运行一个本系统！")))
            problems << QStringLiteral("the later start was not told that the folder is in use:\n") +
                            later.Report();
        if (!first.Output().contains("PM-MAIN") || first.Output().contains("PM-MESSAGE"))
            problems << QStringLiteral("the first start did not get through:\n") + first.Report();
        // A whole folder, and nothing of the seeding beside it.
        problems << killtest::IntegrityProblems(home, {kSystemDbName, kTemplateDbName});
        // The dot after the folder's name keeps the rounds apart: .home1.* does not match
        // .home10.x. QDir::Hidden is needed to see names with a leading dot.
        const QStringList beside =
            QDir(dir.path())
                .entryList({"." + QFileInfo(home).fileName() + ".*"}, QDir::AllEntries | QDir::Hidden);
        if (!beside.isEmpty())
            problems << QStringLiteral("left beside the folder: ") + beside.join(", ");
    });
}

TEST(FolderLock, TheFileNamesItsHolderAndIsFreedWhenTheHolderEnds)
{
    QTemporaryDir folder;
    auto holder = std::make_unique<FolderLock>(folder.path());
    ASSERT_TRUE(holder->tryLock());
    FolderLock next(folder.path());
    // The lock excludes a second holder even within one process. Being refused is not an error, so
    // error() stays empty, and the same object can try again later.
    EXPECT_FALSE(next.tryLock());
    EXPECT_EQ(next.holder(), FolderLock::CurrentUserName());
    EXPECT_TRUE(next.error().isEmpty());
    holder.reset();
    EXPECT_TRUE(next.tryLock());
}

} // namespace
